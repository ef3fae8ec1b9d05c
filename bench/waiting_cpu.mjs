#!/usr/bin/env node
// What a tab whose page waits for the server costs, against the same tab idle, in the real program
// in the test world: the company's login page, with a long table of the kind a company page shows
// (so that a picture of it costs what it does there), left alone for IDLE_S seconds, then a link
// to an address that the fake server never answers, followed for WAIT_S seconds. Prints, side by side,
// the share of a core that each process of the program used in each phase (the pictures of the
// waiting page are taken in the UI process and painted in the tab's web process) and the UI
// process's resident memory; asserts nothing.
//
//   bench/waiting_cpu.mjs [WAIT_S] [IDLE_S]     (defaults 60 and 20; as root; enters tools/world)
//
// QEL_BIN names the program (default: the first of build/release, build, build/debug that holds
// one).
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { processTree, statusKb } from './lib/measure.mjs';
import { Program, QEL_BIN, enterWorld, makeProfile } from './lib/program.mjs';

const self = fileURLToPath(import.meta.url);
const waitS = Number(process.argv[2] ?? 60);
const idleS = Number(process.argv[3] ?? 20);
if (!(waitS > 0) || !(idleS > 0)) {
  console.error('usage: bench/waiting_cpu.mjs [WAIT_S] [IDLE_S]');
  process.exit(2);
}

enterWorld(self, { nodeArgs: ['--experimental-websocket'], args: [String(waitS), String(idleS)] });

const { InspectorSession, freePort, inspectorEnv, waitForTarget } = await import('../tests/e2e/lib/inspector.mjs');
const { texts } = await import('../tests/e2e/lib/texts.mjs');
const { fakeServer } = await import('../tests/e2e/lib/fake_server.mjs');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const COMPANY_HOST = (process.env.WORLD_HOSTS ?? 'erp.qelvora-group.test').split(' ')[0];
const HELD = '/test/held';
const LIMIT_MS = 30000;
const TABLE = `(() => {
  const t = document.createElement('table');
  t.style.cssText = 'position:fixed;inset:0;z-index:1;width:100%;border-collapse:collapse;background:#fff;font:13px sans-serif';
  for (let i = 0; i < 200; i++) {
    const r = t.insertRow();
    for (let j = 0; j < 8; j++) {
      const c = r.insertCell();
      c.textContent = 'فاتورة ' + i + ' — Invoice ' + j;
      c.style.cssText = 'border:1px solid #cde3d6;padding:4px 8px;border-radius:4px;box-shadow:0 1px 2px rgba(0,0,0,.1);' +
        'background:linear-gradient(#fff,#f4f9f6)';
    }
  }
  document.body.append(t);
  return true;
})()`;

// CPU ticks (user + system) of each process of the tree, by pid, with its program's name.
function ticks(root) {
  const out = new Map();
  for (const pid of processTree(root)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(pid, { name, ticks: Number(f[11]) + Number(f[12]) });
    } catch { /* ended meanwhile */ }
  }
  return out;
}

// Per process: per cent of one core over the phase.
async function phase(root, seconds) {
  const a = ticks(root);
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const b = ticks(root);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const out = new Map();
  for (const [pid, { name, ticks: t }] of b) out.set(pid, { name, pct: ((t - (a.get(pid)?.ticks ?? 0)) / 100 / wall) * 100 });
  return { cpu: out, rssKb: statusKb(root, 'VmRSS') };
}

await fakeServer.reset();
await fakeServer.script({ method: 'GET', path: HELD, hang: true });
const profile = makeProfile();
const port = await freePort();
const p = Program.launch(profile, { env: inspectorEnv(port) });
let tab;
try {
  await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: LIMIT_MS });
  tab = await InspectorSession.open(port, await waitForTarget(port, (v) => v.url.startsWith(`https://${COMPANY_HOST}/web/login`),
    { timeoutMs: LIMIT_MS }));
  const until = Date.now() + LIMIT_MS;
  while ((await tab.evaluate('document.readyState')) !== 'complete') {
    if (Date.now() > until) throw new Error('the login page did not load');
    await sleep(200);
  }
  await tab.evaluate(TABLE);
  await sleep(3000);  // the page layer's start-up work
  const idle = await phase(p.pid, idleS);
  await tab.evaluate(`location.href = ${JSON.stringify(HELD)}; true`);
  await fakeServer.waitForRequests(HELD, 1);
  await sleep(1000);
  const waiting = await phase(p.pid, waitS);
  const stillWaiting = (await fakeServer.requests(HELD)).length === 1;

  console.log(`program: ${QEL_BIN}`);
  console.log(`the login page idle for ${idleS} s, then a link that the server holds, for ${waitS} s` +
    `${stillWaiting ? '' : ' (WARNING: asked for more than once)'}\n`);
  console.log('process                   pid    idle %core  waiting %core');
  const pids = [...new Set([...idle.cpu.keys(), ...waiting.cpu.keys()])].sort((x, y) => x - y);
  let sumIdle = 0, sumWait = 0;
  for (const pid of pids) {
    const i = idle.cpu.get(pid)?.pct ?? 0, w = waiting.cpu.get(pid)?.pct ?? 0;
    sumIdle += i;
    sumWait += w;
    const name = pid === p.pid ? 'qel-desktop (UI)' : (waiting.cpu.get(pid) ?? idle.cpu.get(pid)).name;
    console.log(`${name.padEnd(24)} ${String(pid).padStart(5)}  ${i.toFixed(1).padStart(11)}  ${w.toFixed(1).padStart(13)}`);
  }
  console.log(`${'all'.padEnd(30)}  ${sumIdle.toFixed(1).padStart(11)}  ${sumWait.toFixed(1).padStart(13)}`);
  console.log(`\nUI process resident memory: idle ${(idle.rssKb / 1024).toFixed(1)} MB, waiting ${(waiting.rssKb / 1024).toFixed(1)} MB`);
} finally {
  tab?.close();
  if (p.running) {
    p.signal('SIGTERM');
    try { await p.waitExit({ timeoutMs: 10000 }); } catch { /* stop() below */ }
  }
  await p.stop();
  profile.cleanup();
}
