#!/usr/bin/env node
// Tab benchmark, over N runs of the real program in the test world; prints figures, asserts
// nothing.
//   - first page: the time from exec to the window title that reports the start page's title,
//     next to the floor (bench/floor_webview.c: one GTK window with one WebKitGTK web view on
//     the same page, seen the same way), and their ratio;
//   - page command to tab: the time from a tab navigating to the command path (tab_new) to the
//     program's `tab` line for the new tab (written once the tab is laid out), and to the window
//     title of the new tab's page;
//   - memory: RSS and PSS of the whole process tree (the program and its web processes) with
//     1, 5 and 10 tabs open, each tab on the start page; the floor's tree with its one page.
//
//   bench/tabs.mjs [RUNS]        (default 5; as root; enters tools/world by itself)
//
// QEL_BIN names the program (default: the first of build/release, build, build/debug that holds
// one). Each run is a first start on a fresh profile.
import { execFile, execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { timeToLog, treeMemory } from './lib/measure.mjs';

const self = fileURLToPath(import.meta.url);
const repo = path.resolve(path.dirname(self), '..');
process.env.QEL_BIN ??= ['build/release', 'build', 'build/debug'].map((d) => path.join(repo, d, 'qel-desktop'))
  .find((f) => fs.existsSync(f)) ?? path.join(repo, 'build/qel-desktop');
const { Program, QEL_BIN, makeProfile } = await import('../tests/e2e/lib/program.mjs');
const { InspectorSession, freePort, inspectorEnv, waitForTarget } = await import('../tests/e2e/lib/inspector.mjs');
const { texts } = await import('../tests/e2e/lib/texts.mjs');

const runs = Number(process.argv[2] ?? 5);
if (!Number.isInteger(runs) || runs < 1) {
  console.error('usage: bench/tabs.mjs [RUNS]');
  process.exit(2);
}

if (!process.env.WORLD_TMP) {
  const world = path.join(repo, 'tools/world');
  const r = spawnSync(world, ['run', '--', process.execPath, '--experimental-websocket', self, String(runs)],
    { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => process.hrtime.bigint();
const msSince = (t0) => Number(now() - t0) / 1e6;

const COMPANY_HOST = (process.env.WORLD_HOSTS ?? 'erp.qelvora-group.test').split(' ')[0];
const START_URL = `https://${COMPANY_HOST}/web/login?redirect=%2Fqel%2Fcheckin`;
const PAGE_TITLE = 'Login | QEL';
const PRODUCT = 'QEL Desktop 0.5.6';
const MEMORY_AT = [1, 5, 10];
const LIMIT_MS = 30000;

// --- the floor program -------------------------------------------------------------------

function buildFloor() {
  const out = path.join(process.env.WORLD_TMP, 'floor_webview');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' });
  execFileSync('cc', ['-O2', '-o', out, path.join(repo, 'bench/floor_webview.c'), ...flags.trim().split(/\s+/)],
    { stdio: 'inherit' });
  return out;
}

// --- processes and memory ----------------------------------------------------------------

// --- watching the display and the log ---------------------------------------------------

// Polls until a visible window of the pid has exactly this title; the time since t0.
async function timeToWindowTitle(pid, title, t0, alive) {
  const until = Date.now() + LIMIT_MS;
  for (;;) {
    try {
      await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid), '--name', `^${escapeRegex(title)}$`],
        { timeout: 5000 });
      return msSince(t0);
    } catch (e) {
      if (e.code !== 1) throw e;  // 1: no such window yet
    }
    if (!alive()) throw new Error(`pid ${pid} ended before the title ${JSON.stringify(title)}`);
    if (Date.now() > until) throw new Error(`no window titled ${JSON.stringify(title)} within ${LIMIT_MS} ms`);
  }
}

const escapeRegex = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// --- one run of each ---------------------------------------------------------------------

async function floorRun(floorBin) {
  const profile = makeProfile();
  const t0 = now();
  const child = spawn(floorBin, [START_URL], {
    env: { ...process.env, HOME: profile.home, XDG_RUNTIME_DIR: profile.runtimeDir },
    stdio: 'ignore', detached: true,
  });
  let alive = true;
  child.on('exit', () => { alive = false; });
  try {
    const ms = await timeToWindowTitle(child.pid, PAGE_TITLE, t0, () => alive);
    await sleep(1000);
    return { ms, memory: treeMemory(child.pid) };
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    await sleep(200);
    profile.cleanup();
  }
}

async function programRun() {
  const profile = makeProfile();
  const port = await freePort();
  const p = Program.launch(profile, { env: inspectorEnv(port) });
  let session = null;
  try {
    const firstMs = await timeToWindowTitle(p.pid, `${PAGE_TITLE} — ${PRODUCT}`, p.startedAt, () => p.running);
    session = await InspectorSession.open(port, await waitForTarget(port, (v) => v.url === START_URL, { timeoutMs: LIMIT_MS }));
    const payload = Buffer.from(JSON.stringify({ c: 'tab_new' }), 'utf8').toString('base64url');
    const memory = {};
    const toTab = [];
    const toTitle = [];
    await sleep(1000);
    memory[1] = treeMemory(p.pid);
    for (let n = 2; n <= Math.max(...MEMORY_AT); n++) {
      const after = p.log().length - 1;
      const t0 = now();
      await session.evaluate(`location.href = '/__qelcmd__?d=${payload}'`);
      const { ms } = await timeToLog(p, { tag: 'tab', message: texts.tabOpened(`tab-${n}`, 'main') }, { after, t0, limitMs: LIMIT_MS });
      toTab.push(ms);
      toTitle.push(await newTabTitleTime(p, port, n, t0));
      if (MEMORY_AT.includes(n)) {
        await sleep(1000);
        memory[n] = treeMemory(p.pid);
      }
    }
    return { firstMs, toTab, toTitle, memory };
  } finally {
    session?.close();
    if (p.running) {
      p.signal('SIGTERM');
      try { await p.waitExit({ timeoutMs: 10000 }); } catch { /* stop() below */ }
    }
    await p.stop();
    profile.cleanup();
  }
}

// The new tab's page has reported its title once the tab bar's active chip shows it: the
// window title is the same text for every tab on the start page, so it cannot tell them apart.
async function newTabTitleTime(p, port, n, t0) {
  const bar = await barSession(port);
  const until = Date.now() + LIMIT_MS;
  for (;;) {
    const state = await bar.evaluate(`(() => { const c = document.querySelectorAll('#htabs .htab');
      const on = document.querySelector('#htabs .htab.on .ht');
      return c.length + ' ' + (on ? on.textContent : ''); })()`);
    if (state === `${n} ${PAGE_TITLE}`) return msSince(t0);
    if (!p.running || Date.now() > until) throw new Error(`tab ${n} did not show its title: ${state}`);
    await sleep(2);
  }
}

let barCache = null;
async function barSession(port) {
  if (barCache?.port !== port) {
    barCache?.session.close();
    const target = await waitForTarget(port, (v) => v.url.endsWith('/tabs.html'), { timeoutMs: LIMIT_MS });
    barCache = { port, session: await InspectorSession.open(port, target) };
  }
  return barCache.session;
}

// --- the runs and the figures -------------------------------------------------------------

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return { min: s[0], median: s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2, max: s.at(-1) };
};
const fmt = (v, digits) => v.toFixed(digits).padStart(10);
const row = (label, xs, digits = 1) => {
  const { min, median, max } = stats(xs);
  console.log(`${label.padEnd(30)} ${fmt(min, digits)} ${fmt(median, digits)} ${fmt(max, digits)}`);
};

const floorBin = buildFloor();
console.log(`program: ${QEL_BIN}`);
console.log(`floor:   ${floorBin} (${path.join(repo, 'bench/floor_webview.c')})`);
console.log(`page:    ${START_URL}\n`);
console.log('run  first_page_ms  floor_ms  ratio  cmd_to_tab_ms(median)  cmd_to_title_ms(median)');

const floors = [];
const programs = [];
for (let i = 1; i <= runs; i++) {
  // Alternating which goes first keeps a warm cache from favouring one of them.
  let f;
  let q;
  if (i % 2) {
    f = await floorRun(floorBin);
    q = await programRun();
  } else {
    q = await programRun();
    f = await floorRun(floorBin);
  }
  floors.push(f);
  programs.push(q);
  console.log(`${String(i).padStart(3)}  ${q.firstMs.toFixed(1).padStart(13)}  ${f.ms.toFixed(1).padStart(8)}  ` +
    `${(q.firstMs / f.ms).toFixed(2).padStart(5)}  ${stats(q.toTab).median.toFixed(1).padStart(21)}  ` +
    `${stats(q.toTitle).median.toFixed(1).padStart(23)}`);
}

console.log(`\n${''.padEnd(30)} ${'min'.padStart(10)} ${'median'.padStart(10)} ${'max'.padStart(10)}`);
row('first_page_ms (program)', programs.map((q) => q.firstMs));
row('first_page_ms (floor)', floors.map((f) => f.ms));
row('ratio program/floor (per run)', programs.map((q, i) => q.firstMs / floors[i].ms), 2);
row('cmd_to_tab_line_ms', programs.flatMap((q) => q.toTab));
row('cmd_to_tab_title_ms', programs.flatMap((q) => q.toTitle));
for (const n of MEMORY_AT) {
  row(`tree_rss_kB (${n} tab${n > 1 ? 's' : ''})`, programs.map((q) => q.memory[n].rss), 0);
  row(`tree_pss_kB (${n} tab${n > 1 ? 's' : ''})`, programs.map((q) => q.memory[n].pss), 0);
  row(`processes (${n} tab${n > 1 ? 's' : ''})`, programs.map((q) => q.memory[n].processes), 0);
}
row('tree_rss_kB (floor, 1 page)', floors.map((f) => f.memory.rss), 0);
row('tree_pss_kB (floor, 1 page)', floors.map((f) => f.memory.pss), 0);
row('processes (floor)', floors.map((f) => f.memory.processes), 0);
barCache?.session.close();
