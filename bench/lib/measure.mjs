// What the benchmarks measure: when a log line appears, and the memory of a process and of its
// whole tree, read from /proc (kB).
import fs from 'node:fs';
import { matches, readLog } from '../../tests/e2e/lib/log.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The time from t0 (process.hrtime.bigint()) to the first log line after index `after` that
// matches want. Polls the log often: its own times have whole seconds only.
export async function timeToLog(p, want, { after = -1, t0, limitMs }) {
  const until = Date.now() + limitMs;
  let size = -1;
  for (;;) {
    const stamp = process.hrtime.bigint();
    let st = null;
    try { st = fs.statSync(p.logPath); } catch { /* not yet written */ }
    if (st && st.size !== size) {
      size = st.size;
      const hit = readLog(p.logPath).find((e) => e.index > after && matches(e, want));
      if (hit) return { ms: Number(stamp - t0) / 1e6, entry: hit };
    }
    if (!p.running) throw new Error(`the program ended: ${JSON.stringify(p.status)}\n${p.describe()}`);
    if (Date.now() > until) throw new Error(`no log line ${want.tag} within ${limitMs} ms\n${p.describe()}`);
    await sleep(2);
  }
}

export function statusKb(pid, name) {
  try {
    const m = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;  // gone, or a kernel thread
  }
}

export function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The pid and all its descendants, through the parent links in /proc.
export function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* ended meanwhile */ }
  }
  const tree = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    tree.push(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return tree;
}

export function treeMemory(root) {
  const tree = processTree(root);
  return {
    rss: tree.reduce((s, pid) => s + statusKb(pid, 'VmRSS'), 0),
    pss: tree.reduce((s, pid) => s + pssKb(pid), 0),
    processes: tree.length,
  };
}
