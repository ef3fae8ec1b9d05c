#!/usr/bin/env node
// Start-up benchmark: over N launches of the real program in the test world, the time from
// exec to the `ready` log line, and the resident memory at that moment (the program alone, and
// its whole process tree with the web processes). Prints figures; asserts nothing.
//
//   bench/startup.mjs [RUNS]        (default 10; as root; enters tools/world by itself)
//
// QEL_BIN names the program (default: the first of build/release, build, build/debug that holds
// one). Each run is a first start on a fresh profile; the program is ended with SIGTERM afterwards.
import { fileURLToPath } from 'node:url';
import { processTree, pssKb, statusKb, timeToLog } from './lib/measure.mjs';
import { Program, QEL_BIN, enterWorld, makeProfile } from './lib/program.mjs';

const self = fileURLToPath(import.meta.url);
const { texts } = await import('../tests/e2e/lib/texts.mjs');

const runs = Number(process.argv[2] ?? 10);
if (!Number.isInteger(runs) || runs < 1) {
  console.error('usage: bench/startup.mjs [RUNS]');
  process.exit(2);
}

enterWorld(self, { args: [String(runs)] });


const rows = [];
console.log(`program: ${QEL_BIN}`);
console.log('run  ready_ms  rss_kB  tree_rss_kB  tree_pss_kB  processes');
for (let i = 1; i <= runs; i++) {
  const profile = makeProfile();
  const p = Program.launch(profile);
  try {
    const { ms } = await timeToLog(p, { tag: 'ready', message: texts.ready }, { t0: p.startedAt, limitMs: 30000 });
    const tree = processTree(p.pid);
    const row = {
      ms, rss: statusKb(p.pid, 'VmRSS'),
      treeRss: tree.reduce((s, pid) => s + statusKb(pid, 'VmRSS'), 0),
      treePss: tree.reduce((s, pid) => s + pssKb(pid), 0),
      processes: tree.length,
    };
    rows.push(row);
    console.log(`${String(i).padStart(3)}  ${ms.toFixed(1).padStart(8)}  ${String(row.rss).padStart(6)}  ` +
      `${String(row.treeRss).padStart(11)}  ${String(row.treePss).padStart(11)}  ${String(row.processes).padStart(9)}`);
  } finally {
    if (p.running) {
      p.signal('SIGTERM');
      try { await p.waitExit({ timeoutMs: 10000 }); } catch { /* stop() below */ }
    }
    await p.stop();
    profile.cleanup();
  }
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return { min: s[0], median: s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2, max: s.at(-1) };
};
console.log('\n             min     median        max');
for (const [label, key, digits] of [['ready_ms', 'ms', 1], ['rss_kB', 'rss', 0], ['tree_rss_kB', 'treeRss', 0],
  ['tree_pss_kB', 'treePss', 0]]) {
  const { min, median, max } = stats(rows.map((r) => r[key]));
  console.log(`${label.padEnd(11)} ${min.toFixed(digits).padStart(8)} ${median.toFixed(digits).padStart(10)} ${max.toFixed(digits).padStart(10)}`);
}
