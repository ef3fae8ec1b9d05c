#!/usr/bin/env node
// Start-up trace benchmark: where the time from exec to the first company page title goes, for
// this program next to the bare floor (bench/floor_webview.c). Both run with QEL_TRACE set and
// write their steps on standard error with the monotonic clock, which is the clock this script
// reads at exec; the end is the first window titled with the page, seen from outside (xdotool).
// Prints the median time after exec of every step; asserts nothing.
//
//   bench/startup_trace.mjs [RUNS] [BIN...]   (RUNS default 7; each BIN a build of the program,
//                                              default QEL_BIN; as root; enters tools/world itself)
//
// Several builds side by side compare a change: runs rotate which subject goes first.
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Program, QEL_BIN, enterWorld, makeProfile, repo } from './lib/program.mjs';

const self = fileURLToPath(import.meta.url);

const runs = Number(process.argv[2] ?? 7);
const bins = process.argv.slice(3).length ? process.argv.slice(3) : [QEL_BIN];
if (!Number.isInteger(runs) || runs < 1 || !bins.every((b) => fs.existsSync(b))) {
  console.error('usage: bench/startup_trace.mjs [RUNS] [BIN...]');
  process.exit(2);
}

enterWorld(self);

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const COMPANY_HOST = (process.env.WORLD_HOSTS ?? 'erp.qelvora-group.test').split(' ')[0];
const START_URL = `https://${COMPANY_HOST}/web/login?redirect=%2Fqel%2Fcheckin`;
const PAGE_TITLE = 'Login | QEL';
const LIMIT_MS = 30000;
const TITLE_SEEN = 'window titled with the page (seen)';

const escapeRegex = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

async function titled(pid, title) {
  try {
    await run('xdotool', ['search', '--onlyvisible', '--all', '--pid', String(pid), '--name', title], { timeout: 5000 });
    return true;
  } catch (e) {
    if (e.code === 1) return false;
    throw e;
  }
}

async function waitTitled(pid, title, t0, alive) {
  const until = Date.now() + LIMIT_MS;
  for (;;) {
    if (await titled(pid, title)) return Number(process.hrtime.bigint() - t0) / 1e6;
    if (!alive()) throw new Error('ended before its page title');
    if (Date.now() > until) throw new Error(`no page title within ${LIMIT_MS} ms`);
  }
}

// The first time of each step, in ms after t0; a web view's own label is kept apart.
function steps(stderrText, t0) {
  const out = new Map();
  for (const line of stderrText.split('\n')) {
    const m = /^trace (\d+) (.+)$/.exec(line);
    if (!m) continue;
    const step = m[2].replace(/ tab-\d+$/, ' (tab)');
    if (!out.has(step)) out.set(step, (Number(m[1]) * 1000 - Number(t0)) / 1e6);
  }
  return out;
}

async function programRun(bin) {
  const profile = makeProfile();
  const p = Program.launch(profile, { bin, env: { QEL_TRACE: '1' } });
  try {
    const seen = await waitTitled(p.pid, `^${escapeRegex(PAGE_TITLE)} `, p.startedAt, () => p.running);
    await sleep(300);
    const out = steps(fs.readFileSync(p.stderrPath, 'utf8'), p.startedAt);
    out.set(TITLE_SEEN, seen);
    return out;
  } finally {
    await p.stop();
    profile.cleanup();
  }
}

async function floorRun(floorBin) {
  const profile = makeProfile();
  const errPath = path.join(profile.root, 'floor.err');
  const err = fs.openSync(errPath, 'w');
  const t0 = process.hrtime.bigint();
  const child = spawn(floorBin, [START_URL], {
    env: { ...process.env, HOME: profile.home, XDG_RUNTIME_DIR: profile.runtimeDir, QEL_TRACE: '1' },
    stdio: ['ignore', 'ignore', err], detached: true,
  });
  fs.closeSync(err);
  let alive = true;
  child.on('exit', () => { alive = false; });
  try {
    const seen = await waitTitled(child.pid, `^${escapeRegex(PAGE_TITLE)}$`, t0, () => alive);
    await sleep(300);
    const out = steps(fs.readFileSync(errPath, 'utf8'), t0);
    out.set(TITLE_SEEN, seen);
    return out;
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    await sleep(200);
    profile.cleanup();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

const floorBin = path.join(process.env.WORLD_TMP, 'floor_webview');
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' });
execFileSync('cc', ['-O2', '-o', floorBin, path.join(repo, 'bench/floor_webview.c'), ...flags.trim().split(/\s+/)],
  { stdio: 'inherit' });

const subjects = [...bins.map((b, i) => ({ name: `program${bins.length > 1 ? i + 1 : ''}`, go: () => programRun(b) })),
  { name: 'floor', go: () => floorRun(floorBin) }];
for (const s of subjects.slice(0, -1)) console.log(`${s.name}: ${bins[subjects.indexOf(s)]}`);
console.log(`floor: ${floorBin}`);
console.log(`page: ${START_URL}\nruns: ${runs}, load average at start ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}\n`);

const results = new Map(subjects.map((s) => [s.name, []]));
for (let i = 0; i < runs; i++) {
  for (let k = 0; k < subjects.length; k++) {
    const s = subjects[(k + i) % subjects.length];
    results.get(s.name).push(await s.go());
  }
  const seen = (name) => results.get(name)[i].get(TITLE_SEEN);
  const ratios = subjects.slice(0, -1).map((s) => `${s.name} ${(seen(s.name) / seen('floor')).toFixed(2)}x`).join(', ');
  console.log(`run ${i + 1}: ${subjects.map((s) => `${s.name} ${seen(s.name).toFixed(0)} ms`).join(', ')}; ` +
    `to the floor ${ratios}; load ${os.loadavg()[0].toFixed(1)}`);
}

// Every step of any subject, in the order of its median time.
const table = new Map();
for (const [name, rs] of results) {
  const all = new Set(rs.flatMap((r) => [...r.keys()]));
  for (const step of all) {
    const times = rs.map((r) => r.get(step)).filter((v) => v !== undefined);
    if (!table.has(step)) table.set(step, {});
    table.get(step)[name] = median(times);
  }
}
const names = subjects.map((s) => s.name);
const order = [...table.entries()].sort(([, a], [, b]) => Math.min(...Object.values(a)) - Math.min(...Object.values(b)));
console.log(`\nmedian ms after exec${' '.repeat(26)}${names.map((n) => n.padStart(10)).join('')}`);
for (const [step, row] of order) {
  console.log(`${step.padEnd(46)}${names.map((n) => (row[n] === undefined ? '–' : row[n].toFixed(1)).padStart(10)).join('')}`);
}
const firsts = names.map((n) => median(results.get(n).map((r) => r.get(TITLE_SEEN))));
console.log(`\nto the page title, ratio to the floor: ${names.slice(0, -1).map((n, i) => `${n} ${(firsts[i] / firsts.at(-1)).toFixed(2)}x`).join(', ')}`);
const runRatios = (n) => median(results.get(n).map((r, i) => r.get(TITLE_SEEN) / results.get('floor')[i].get(TITLE_SEEN)));
console.log(`median of the runs' ratios: ${names.slice(0, -1).map((n) => `${n} ${runRatios(n).toFixed(2)}x`).join(', ')}`);
console.log(`load average at end ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`);
