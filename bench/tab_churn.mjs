#!/usr/bin/env node
// Tab churn soak: a company page opens tabs one after the other through the navigation channel,
// each of which closes itself once its page has loaded; the memory of the program's process tree
// is read, by process, after a few tabs and after many. A closed tab should leave nothing behind,
// so the second reading should be close to the first. One or more builds run one after the other
// in the same world and are printed side by side (the build before a change next to the one
// after it). Asserts nothing.
//
//   bench/tab_churn.mjs [TABS] [BIN...]   (TABS default 500, QUICK=1 for 60; the first reading is
//                                         after 10 tabs; BIN default QEL_BIN; as root; enters
//                                         tools/world itself)
//
// Memory is read 4 s after the last tab of a count closed (the engine's collections run on timers):
// PSS as the system counts it, and private memory, which other programs on the machine do not
// change. Neither depends on the machine's load; the times printed do.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { pssKb, processTree } from './lib/measure.mjs';
import { matches, readLog } from '../tests/e2e/lib/log.mjs';
import { Program, QEL_BIN, enterWorld, makeProfile } from './lib/program.mjs';

const self = fileURLToPath(import.meta.url);
const { texts } = await import('../tests/e2e/lib/texts.mjs');

const tabs = Number(process.argv[2] ?? (process.env.QUICK ? 60 : 500));
const bins = process.argv.slice(3).length ? process.argv.slice(3).map((b) => path.resolve(b)) : [QEL_BIN];
const FIRST = 10;
if (!Number.isInteger(tabs) || tabs <= FIRST) {
  console.error(`usage: bench/tab_churn.mjs [TABS > ${FIRST}] [BIN...]`);
  process.exit(2);
}

enterWorld(self);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const COMPANY_HOST = (process.env.WORLD_HOSTS ?? 'erp.qelvora-group.test').split(' ')[0];
const SETTLE_MS = 4000;
// The churn page waits this long at each reading, long enough for it on a loaded machine.
const HOLD_MS = SETTLE_MS + 6000;
const TAB_LIMIT_MS = 30000;

// Private memory (kB): the pages a process alone maps, which do not depend on what else runs
// on the machine, unlike PSS (a library page's share falls while other programs use WebKit too).
function privateKb(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return kb('Private_Clean') + kb('Private_Dirty');
  } catch {
    return 0;
  }
}

// The tree's PSS and private memory by process (kB), the web processes numbered in the order
// they started.
function reading(root) {
  const pss = {};
  const own = {};
  let web = 0;
  for (const pid of processTree(root).sort((a, b) => a - b)) {
    let exe;
    try {
      exe = path.basename(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]);
    } catch {
      continue;  // ended meanwhile
    }
    const key = pid === root ? 'UI process'
      : exe === 'WebKitNetworkProcess' ? 'network process'
        : exe === 'WebKitWebProcess' ? `web process ${++web}` : exe;
    for (const [into, kb] of [[pss, pssKb(pid)], [own, privateKb(pid)]]) {
      into[key] = (into[key] ?? 0) + kb;
      into.total = (into.total ?? 0) + kb;
    }
  }
  return { pss, own };
}

// The first entry matching want in the log and the copy it rotated into (each tab's lines name
// it alone, so which file holds them does not matter; a run of 500 tabs rotates the log).
async function waitForEntry(p, want, limitMs) {
  const until = Date.now() + limitMs;
  for (;;) {
    const gone = !p.running;
    const hit = [...readLog(`${p.logPath}.1`), ...readLog(p.logPath)].find((e) => matches(e, want));
    if (hit) return hit;
    if (gone || Date.now() > until) throw new Error(`no log line ${want.message}\n${p.describe()}`);
    await sleep(50);
  }
}

// Each tab's close is waited for in the log: a tab that did not close (a close that reached the
// wrong tab) would change what is measured, so it ends the run.
async function churn(bin) {
  const query = new URLSearchParams({ tabs: String(tabs), at: `${FIRST},${tabs}`, hold: String(HOLD_MS) });
  // The company tab (tab-1) starts on the churn page; the churn tabs are tab-2 onwards.
  const p = Program.launch(makeProfile(),
    { bin, env: { QEL_NO_ONBOARD: '', QEL_URL: `https://${COMPANY_HOST}/test/churn?${query}` } });
  try {
    await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
    const readings = {};
    const t0 = Date.now();
    for (let n = 1; n <= tabs; n++) {
      const label = `tab-${n + 1}`;
      await waitForEntry(p, { tag: 'tab', message: texts.tabClosed(label, 1, 0) }, TAB_LIMIT_MS).catch((e) => {
        throw new Error(`${label} (churn tab ${n}) did not close as the only other tab: ${e.message.split('\n')[0]}`);
      });
      if (n === FIRST || n === tabs) {
        await sleep(SETTLE_MS);
        readings[n] = reading(p.pid);
        if (n !== tabs && p.log().some((e) => matches(e, { tag: 'tab', message: texts.tabOpened(`tab-${n + 2}`, 'main') })))
          console.error(`note: the reading after ${n} tabs ended after the next tab opened`);
        console.error(`${path.basename(path.dirname(bin))}: ${n} tabs in ${((Date.now() - t0) / 1000).toFixed(0)} s, ${(readings[n].pss.total / 1024).toFixed(0)} MB PSS`);
      }
    }
    return readings;
  } finally {
    await p.stop();
  }
}

const results = [];
for (const bin of bins) results.push({ bin, readings: await churn(bin) });

const mb = (kb) => (kb === undefined ? '-' : (kb / 1024).toFixed(1));
// A build by its folder (build/before, build/release).
const name = (bin) => path.basename(path.dirname(bin));
function table(title, field) {
  const keys = [...new Set(results.flatMap((r) => Object.values(r.readings).flatMap((x) => Object.keys(x[field]))))]
    .sort((a, b) => (a === 'total') - (b === 'total') || a.localeCompare(b, 'en', { numeric: true }));
  console.log(`${title} (MB) of the process tree after ${FIRST} and after ${tabs} tabs that opened and closed`);
  console.log(''.padEnd(18) + results.map((r) => name(r.bin).padStart(22) + ''.padStart(16)).join(''));
  console.log(''.padEnd(18) + results.map(() => `${FIRST}`.padStart(12) + `${tabs}`.padStart(10) + 'growth'.padStart(16)).join(''));
  for (const k of keys) {
    let line = k.padEnd(18);
    for (const r of results) {
      const a = r.readings[FIRST]?.[field][k];
      const b = r.readings[tabs]?.[field][k];
      const per = a !== undefined && b !== undefined ? `${((b - a) / (tabs - FIRST)).toFixed(0)} kB/tab` : '-';
      line += mb(a).padStart(12) + mb(b).padStart(10) + per.padStart(16);
    }
    console.log(line);
  }
}
table('PSS', 'pss');
console.log('');
table('Private memory', 'own');
