#!/usr/bin/env node
// What a tab that runs a long script costs the rest of the window, in the real program in the
// test world: three tabs on the company's login page, the first of them runs a script that holds
// its page for BUSY_MS; meanwhile a 16 ms timer in the tab bar and in the other two tabs records
// the longest gap between its ticks (how long that page could not run anything, so could not
// answer a click or a key). Prints the gaps, and how many web processes the tabs had; asserts
// nothing.
//
//   bench/busy_tab.mjs [RUNS]        (default 3; as root; enters tools/world by itself)
//
// QEL_BIN names the program (default: the first of build/release, build, build/debug that holds
// one).
import { fileURLToPath } from 'node:url';
import { processKind, processTree, timeToLog } from './lib/measure.mjs';
import { Program, QEL_BIN, enterWorld, makeProfile } from './lib/program.mjs';

const self = fileURLToPath(import.meta.url);
const { InspectorSession, freePort, inspectorEnv, listTargets } = await import('../tests/e2e/lib/inspector.mjs');
const { texts } = await import('../tests/e2e/lib/texts.mjs');

const runs = Number(process.argv[2] ?? 3);
if (!Number.isInteger(runs) || runs < 1) {
  console.error('usage: bench/busy_tab.mjs [RUNS]');
  process.exit(2);
}

enterWorld(self, { nodeArgs: ['--experimental-websocket'], args: [String(runs)] });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const COMPANY_HOST = (process.env.WORLD_HOSTS ?? 'erp.qelvora-group.test').split(' ')[0];
const START_URL = `https://${COMPANY_HOST}/web/login?redirect=%2Fqel%2Fcheckin`;
const TABS = 3;
const BUSY_MS = 3000;
const LIMIT_MS = 30000;

const LAG_PROBE = `(() => { const lag = { max: 0, last: performance.now() };
  window.__benchLag = lag;
  setInterval(() => { const t = performance.now(); lag.max = Math.max(lag.max, t - lag.last); lag.last = t; }, 16);
  return true; })()`;
const BUSY = `setTimeout(() => { const end = Date.now() + ${BUSY_MS}; while (Date.now() < end); }, 0)`;

// The inspector lists pages in the order they were made: the tab bar, then the tabs.
const targetOrder = (t) => Number(/\/socket\/\d+\/(\d+)\//.exec(t.socket)?.[1] ?? 0);

async function oneRun() {
  const profile = makeProfile();
  const port = await freePort();
  const env = inspectorEnv(port);
  const p = Program.launch(profile, { env });
  const sessions = [];
  try {
    await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: LIMIT_MS });
    for (let n = 2; n <= TABS; n++) {
      const after = p.log().length - 1;
      const second = Program.launch(profile, { env });
      await timeToLog(p, { tag: 'tab', message: texts.tabOpened(`tab-${n}`, 'main') }, { after, t0: second.startedAt, limitMs: LIMIT_MS });
      await second.waitExit({ timeoutMs: LIMIT_MS });
    }
    let targets = [];
    const until = Date.now() + LIMIT_MS;
    while (targets.filter((t) => t.url === START_URL).length < TABS) {
      if (Date.now() > until) throw new Error(`the tabs did not load: ${JSON.stringify(targets)}`);
      await sleep(200);
      targets = await listTargets(port);
    }
    const bar = targets.find((t) => t.url.endsWith('/tabs.html'));
    const tabs = targets.filter((t) => t.url === START_URL).sort((a, b) => targetOrder(a) - targetOrder(b));
    const [busy, ...others] = await Promise.all([tabs[0], bar, ...tabs.slice(1)].map((t) => InspectorSession.open(port, t)));
    sessions.push(busy, ...others);
    await sleep(1000);
    for (const s of others) await s.evaluate(LAG_PROBE);
    await sleep(500);
    for (const s of others) await s.evaluate('window.__benchLag.max = 0');
    await busy.evaluate(BUSY);
    await sleep(BUSY_MS + 1000);
    const gaps = [];
    for (const s of others) gaps.push(await s.evaluate('window.__benchLag.max'));
    const webProcesses = processTree(p.pid).filter((pid) => processKind(pid, p.pid) === 'WebKitWebProcess').length;
    return { bar: gaps[0], neighbours: gaps.slice(1), webProcesses };
  } finally {
    for (const s of sessions) s.close();
    if (p.running) {
      p.signal('SIGTERM');
      try { await p.waitExit({ timeoutMs: 10000 }); } catch { /* stop() below */ }
    }
    await p.stop();
    profile.cleanup();
  }
}

console.log(`program: ${QEL_BIN}`);
console.log(`${TABS} tabs on ${START_URL}; the first runs a ${BUSY_MS} ms script\n`);
console.log('run  web_processes  tab_bar_gap_ms  neighbour_gaps_ms');
const results = [];
for (let i = 1; i <= runs; i++) {
  const r = await oneRun();
  results.push(r);
  console.log(`${String(i).padStart(3)}  ${String(r.webProcesses).padStart(13)}  ${r.bar.toFixed(0).padStart(14)}  ` +
    `${r.neighbours.map((g) => g.toFixed(0)).join(', ').padStart(17)}`);
}
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};
console.log(`\nmedian gap: tab bar ${median(results.map((r) => r.bar)).toFixed(0)} ms, ` +
  `other tabs ${median(results.flatMap((r) => r.neighbours)).toFixed(0)} ms (a frozen page shows about ${BUSY_MS} ms)`);
