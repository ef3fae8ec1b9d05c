#!/usr/bin/env node
// Tab benchmark: this program next to the bare floor (bench/floor_webview.c: one GTK window with
// one WebKitGTK web view) and Debian's Chromium in --app mode, over N runs in the test world, all
// on the company's login page. Prints figures with their ratios; asserts nothing.
//   - first page: exec to the first window titled with the page's title;
//   - memory: of the whole process tree, after the first page (for us: the tab bar and one tab),
//     and with 10 pages: for us 10 tabs, each opened by a second launch of the program;
//     for Chromium 10 app windows, each opened by a second launch with the same profile;
//     PSS as the system counts it (it shares a library page among all processes that map it, so it
//     falls while other programs on the machine use WebKit or Chromium too), unique memory (each
//     page the tree maps counted once: the same whatever else runs), and RSS;
//   - second launch to page: exec of a second launch to the new tab's page title in the window
//     title (for us), to the new app window's title (Chromium).
//
//   bench/tabs.mjs [RUNS] [SUBJECTS]   (RUNS default 5; SUBJECTS a comma list of program, floor,
//                                       chromium, default all; as root; enters tools/world itself)
//
// QEL_BIN names the program (default: the first of build/release, build, build/debug that holds
// one). Each run is a first start on a fresh profile; runs rotate which subject goes first.
import { execFile, execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { processesMentioning, timeToLog, treeCpuMs, treeMemory } from './lib/measure.mjs';
import { Program, QEL_BIN, enterWorld, makeProfile, repo } from './lib/program.mjs';
import { VERSION } from '../tests/version.mjs';

const self = fileURLToPath(import.meta.url);
const { texts } = await import('../tests/e2e/lib/texts.mjs');

const SUBJECTS = ['program', 'floor', 'chromium'];
const runs = Number(process.argv[2] ?? 5);
const chosen = (process.argv[3] ?? SUBJECTS.join(',')).split(',');
if (!Number.isInteger(runs) || runs < 1 || !chosen.every((s) => SUBJECTS.includes(s))) {
  console.error('usage: bench/tabs.mjs [RUNS] [program,floor,chromium]');
  process.exit(2);
}

enterWorld(self);

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => process.hrtime.bigint();
const msSince = (t0) => Number(now() - t0) / 1e6;

const COMPANY_HOST = (process.env.WORLD_HOSTS ?? 'erp.qelvora-group.test').split(' ')[0];
const START_URL = `https://${COMPANY_HOST}/web/login?redirect=%2Fqel%2Fcheckin`;
const PAGE_TITLE = 'Login | QEL';
const PRODUCT = `QEL Desktop ${VERSION}`;
const PAGES = 10;
const LIMIT_MS = 30000;
// Memory is read this long after the last page arrived, so that late work (a spare process,
// a first collection) is counted.
const SETTLE_MS = 2000;

const CHROMIUM = '/usr/bin/chromium';
// The test CA is in the system bundle, which Chromium does not read (it has its own store).
const CHROMIUM_FLAGS = ['--no-sandbox', '--disable-background-networking', '--disable-component-update',
  '--no-first-run', '--ignore-certificate-errors'];

// --- the floor program -------------------------------------------------------------------

function buildFloor() {
  const out = path.join(process.env.WORLD_TMP, 'floor_webview');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0', 'webkit2gtk-4.1'], { encoding: 'utf8' });
  execFileSync('cc', ['-O2', '-o', out, path.join(repo, 'bench/floor_webview.c'), ...flags.trim().split(/\s+/)],
    { stdio: 'inherit' });
  return out;
}

// --- watching the display and the server ---------------------------------------------------

const escapeRegex = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The visible windows matching xdotool search arguments.
async function windows(args) {
  try {
    const { stdout } = await run('xdotool', ['search', '--onlyvisible', ...args], { timeout: 5000 });
    return stdout.split('\n').filter(Boolean);
  } catch (e) {
    if (e.code === 1) return [];  // none
    throw e;
  }
}

// Polls until at least `count` windows match; the time since t0.
async function timeToWindows(args, count, t0, alive, what) {
  const until = Date.now() + LIMIT_MS;
  for (;;) {
    if ((await windows(args)).length >= count) return msSince(t0);
    if (!alive()) throw new Error(`ended before ${what}`);
    if (Date.now() > until) throw new Error(`no ${what} within ${LIMIT_MS} ms`);
  }
}

// The windows of a process (by _NET_WM_PID) with exactly this title.
const ofPid = (pid, title) => ['--all', '--pid', String(pid), '--name', `^${escapeRegex(title)}$`];

// Every change of a window's title, stamped as it arrives: [{ at, title }].
function spyTitles(window) {
  const child = spawn('stdbuf', ['-oL', 'xprop', '-spy', '-id', window, '_NET_WM_NAME'], {
    stdio: ['ignore', 'pipe', 'ignore'], env: { ...process.env, LC_ALL: 'C.UTF-8' },
  });
  const seen = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const m = /= "(.*)"$/.exec(line);
    if (m) seen.push({ at: now(), title: m[1].replace(/\\(.)/g, '$1') });
  });
  return { seen, stop: () => child.kill('SIGKILL') };
}

async function serverRequests(pathname) {
  const res = await fetch(`${process.env.WORLD_CONTROL_URL}/__fake/requests?path=${encodeURIComponent(pathname)}`,
    { signal: AbortSignal.timeout(5000) });
  return (await res.json()).length;
}

async function resetServer() {
  await fetch(`${process.env.WORLD_CONTROL_URL}/__fake/reset`, { method: 'POST', signal: AbortSignal.timeout(5000) });
}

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
    const firstMs = await timeToWindows(ofPid(child.pid, PAGE_TITLE), 1, t0, () => alive, 'the floor\'s page title');
    const cpuMs = treeCpuMs(child.pid);
    await sleep(SETTLE_MS);
    return { firstMs, cpuMs, memory: { 1: treeMemory(child.pid) } };
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    await sleep(200);
    profile.cleanup();
  }
}

async function programRun() {
  await resetServer();
  const profile = makeProfile();
  const p = Program.launch(profile);
  let spy = null;
  const seconds = [];
  try {
    const title = `${PAGE_TITLE} \u2014 ${PRODUCT}`;
    const firstMs = await timeToWindows(ofPid(p.pid, title), 1, p.startedAt, () => p.running, 'the program\'s page title');
    const cpuMs = treeCpuMs(p.pid);
    const [window] = await windows(ofPid(p.pid, title));
    spy = spyTitles(window);
    const memory = {};
    await sleep(SETTLE_MS);
    memory[1] = treeMemory(p.pid);
    const toTab = [];
    const toTitle = [];
    for (let n = 2; n <= PAGES; n++) {
      const after = p.log().length - 1;
      const second = Program.launch(profile);
      seconds.push(second);
      const t0 = second.startedAt;
      const { ms } = await timeToLog(p, { tag: 'tab', message: texts.tabOpened(`tab-${n}`, 'main') }, { after, t0, limitMs: LIMIT_MS });
      toTab.push(ms);
      toTitle.push(await newTabTitle(spy, t0 + BigInt(Math.round(ms * 1e6)), t0, p));
      await second.waitExit({ timeoutMs: LIMIT_MS });
    }
    await waitForRequests('/web/login', PAGES, () => p.running);
    await sleep(SETTLE_MS);
    memory[PAGES] = treeMemory(p.pid);
    return { firstMs, cpuMs, toTab, toTitle, memory };
  } finally {
    spy?.stop();
    for (const s of seconds) await s.stop();
    if (p.running) {
      p.signal('SIGTERM');
      try { await p.waitExit({ timeoutMs: 10000 }); } catch { /* stop() below */ }
    }
    await p.stop();
    profile.cleanup();
  }
}

// The new tab is active from the start, so the window title follows its page: the first title
// naming the page after the tab's log line (its page cannot have loaded before the tab exists).
async function newTabTitle(spy, tabSeen, t0, p) {
  const until = Date.now() + LIMIT_MS;
  for (;;) {
    const hit = spy.seen.find((e) => e.at > tabSeen && e.title.startsWith(PAGE_TITLE));
    if (hit) return Number(hit.at - t0) / 1e6;
    if (!p.running || Date.now() > until) throw new Error(`no page title for a new tab: ${JSON.stringify(spy.seen.map((e) => e.title))}`);
    await sleep(5);
  }
}

async function waitForRequests(pathname, count, alive) {
  const until = Date.now() + LIMIT_MS;
  while ((await serverRequests(pathname)) < count) {
    if (!alive() || Date.now() > until) throw new Error(`the server did not see ${count} requests for ${pathname}`);
    await sleep(50);
  }
}

async function chromiumRun() {
  const profile = makeProfile();
  const dataDir = path.join(profile.root, 'chromium');
  const args = [...CHROMIUM_FLAGS, `--user-data-dir=${dataDir}`, `--app=${START_URL}`];
  const env = { ...process.env, HOME: profile.home, XDG_RUNTIME_DIR: profile.runtimeDir };
  const launch = () => spawn(CHROMIUM, args, { env, stdio: 'ignore', detached: true });
  const t0 = now();
  const child = launch();
  let alive = true;
  child.on('exit', () => { alive = false; });
  const memoryNow = () => treeMemory(child.pid, { extra: processesMentioning(profile.root) });
  try {
    const firstMs = await timeToWindows(ofPid(child.pid, PAGE_TITLE), 1, t0, () => alive, 'Chromium\'s page title');
    const cpuMs = treeCpuMs(child.pid, { extra: processesMentioning(profile.root) });
    const memory = {};
    await sleep(SETTLE_MS);
    memory[1] = memoryNow();
    const toTitle = [];
    for (let n = 2; n <= PAGES; n++) {
      const t1 = now();
      const second = launch();
      const ended = new Promise((r) => second.on('exit', r));
      toTitle.push(await timeToWindows(ofPid(child.pid, PAGE_TITLE), n, t1, () => alive, `Chromium window ${n}`));
      await ended;
    }
    await sleep(SETTLE_MS);
    memory[PAGES] = memoryNow();
    return { firstMs, cpuMs, toTitle, memory };
  } finally {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
    for (const pid of processesMentioning(profile.root)) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    await sleep(300);
    profile.cleanup();
  }
}

// --- the runs and the figures -------------------------------------------------------------

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};
const cell = (v, digits = 0, width = 12) => (v === undefined ? '–' : v.toFixed(digits)).padStart(width);
const ratio = (a, b) => (a === undefined || b === undefined ? undefined : a / b);

const floorBin = chosen.includes('floor') ? buildFloor() : null;
console.log(`program:  ${QEL_BIN}`);
if (floorBin) console.log(`floor:    ${floorBin} (${path.join(repo, 'bench/floor_webview.c')})`);
if (chosen.includes('chromium')) {
  const version = execFileSync(CHROMIUM, ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  console.log(`chromium: ${version.trim()} ${CHROMIUM_FLAGS.join(' ')} --user-data-dir=(fresh) --app=URL`);
}
console.log(`page:     ${START_URL}`);
console.log(`runs:     ${runs}, medians below; memory ${SETTLE_MS} ms after the last page\n`);

const results = { program: [], floor: [], chromium: [] };
const runOne = { program: programRun, floor: () => floorRun(floorBin), chromium: chromiumRun };
console.log(`run  ${chosen.map((s) => `${s}_first_ms`.padStart(18)).join('')}`);
for (let i = 0; i < runs; i++) {
  // Rotating which goes first keeps a warm cache from favouring one of them.
  const order = chosen.map((_, k) => chosen[(k + i) % chosen.length]);
  for (const s of order) results[s].push(await runOne[s]());
  console.log(`${String(i + 1).padStart(3)}  ${chosen.map((s) => cell(results[s][i].firstMs, 1, 18)).join('')}`);
}

const med = (s, f) => (results[s].length ? median(results[s].map(f)) : undefined);
const figures = {};
for (const s of SUBJECTS) {
  figures[s] = {
    first: med(s, (r) => r.firstMs),
    cpu: med(s, (r) => r.cpuMs),
    pss1: med(s, (r) => r.memory[1].pss / 1024),
    rss1: med(s, (r) => r.memory[1].rss / 1024),
    uniq1: med(s, (r) => r.memory[1].unique / 1024),
    procs1: med(s, (r) => r.memory[1].processes),
    pss10: s === 'floor' ? undefined : med(s, (r) => r.memory[PAGES].pss / 1024),
    rss10: s === 'floor' ? undefined : med(s, (r) => r.memory[PAGES].rss / 1024),
    uniq10: s === 'floor' ? undefined : med(s, (r) => r.memory[PAGES].unique / 1024),
    procs10: s === 'floor' ? undefined : med(s, (r) => r.memory[PAGES].processes),
    second: s === 'floor' ? undefined : med(s, (r) => median(r.toTitle)),
  };
}
const { program: q, floor: f, chromium: c } = figures;
console.log(`\n${'median'.padEnd(34)}${'program'.padStart(12)}${'floor'.padStart(12)}${'chromium'.padStart(12)}` +
  `${'prog/floor'.padStart(12)}${'prog/chrom'.padStart(12)}`);
const line = (label, key, digits = 0) => console.log(`${label.padEnd(34)}${cell(q[key], digits)}${cell(f[key], digits)}` +
  `${cell(c[key], digits)}${cell(ratio(q[key], f[key]), 2)}${cell(ratio(q[key], c[key]), 2)}`);
line('exec -> first page title (ms)', 'first', 1);
line('  CPU time until then (ms)', 'cpu');
line('PSS, 1 page (MB)', 'pss1', 1);
line('unique, 1 page (MB)', 'uniq1', 1);
line('RSS, 1 page (MB)', 'rss1', 1);
line('processes, 1 page', 'procs1');
line(`PSS, ${PAGES} pages (MB)`, 'pss10', 1);
line(`unique, ${PAGES} pages (MB)`, 'uniq10', 1);
line(`RSS, ${PAGES} pages (MB)`, 'rss10', 1);
line(`processes, ${PAGES} pages`, 'procs10');
line('second launch -> page title (ms)', 'second', 1);
if (results.program.length) {
  console.log(`${'second launch -> tab line (ms)'.padEnd(34)}${cell(median(results.program.flatMap((r) => r.toTab)), 1)}`);
  // Runs side by side see the same load: the median of per-run ratios.
  const perRun = (s) => (results[s].length ? median(results.program.map((r, i) => r.firstMs / results[s][i].firstMs)) : undefined);
  console.log(`${'first page, median of run ratios'.padEnd(34)}${''.padStart(36)}${cell(perRun('floor'), 2)}${cell(perRun('chromium'), 2)}`);
}

// Where the memory goes, in the run with the median PSS at 10 pages (1 page for the floor).
for (const s of chosen) {
  const n = s === 'floor' ? 1 : PAGES;
  const sorted = [...results[s]].sort((a, b) => a.memory[n].pss - b.memory[n].pss);
  const { kinds } = sorted[(sorted.length - 1) >> 1].memory[n];
  console.log(`\n${s}, ${n} page${n > 1 ? 's' : ''}: PSS by process kind (MB)`);
  for (const [kind, { count, pss }] of Object.entries(kinds).sort((a, b) => b[1].pss - a[1].pss)) {
    console.log(`  ${kind.padEnd(44)} ${String(count).padStart(3)} x ${(pss / 1024 / count).toFixed(1).padStart(7)} = ${(pss / 1024).toFixed(1).padStart(7)}`);
  }
}
