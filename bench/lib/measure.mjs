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

// Processes whose command line mentions this text (a profile folder): helpers that a program
// double-forks, such as Chromium's crash handler, leave its tree but are still its cost.
export function processesMentioning(text) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(text)) found.push(Number(name));
    } catch { /* ended meanwhile */ }
  }
  return found;
}

// What a process is, for a breakdown: its program's name, with Chromium's role (Chromium
// rewrites its command line, so the role is read from the switches that are left).
export function processKind(pid, root) {
  let args;
  try {
    args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  } catch {
    return '?';
  }
  const name = args[0].split('/').at(-1);
  if (!/chrom/.test(name) && !args.some((a) => a.startsWith('--change-stack-guard-on-fork'))) return name;
  if (name === 'chrome_crashpad_handler') return name;
  if (pid === root) return 'chromium browser';
  if (args.some((a) => a.startsWith('--renderer-client-id'))) return 'chromium renderer';
  if (args.some((a) => a.startsWith('--gpu-preferences'))) return 'chromium gpu';
  if (args.some((a) => a.startsWith('--shared-files'))) return 'chromium utility';
  return 'chromium zygote';
}

// RSS, PSS and unique memory of the whole tree of root (kB), plus any extra pids outside it;
// `kinds` sums the PSS by process kind.
export function treeMemory(root, { extra = [] } = {}) {
  const pids = [...new Set([...processTree(root), ...extra])];
  const kinds = {};
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    const p = pssKb(pid);
    rss += statusKb(pid, 'VmRSS');
    pss += p;
    const k = processKind(pid, root);
    kinds[k] ??= { count: 0, pss: 0 };
    kinds[k].count += 1;
    kinds[k].pss += p;
  }
  return { rss, pss, unique: uniqueKb(pids), processes: pids.length, kinds };
}

// CPU time (user + system, ms) spent so far by the tree of root and the extra pids, children
// already reaped included: a start-up figure that a busy machine disturbs less than wall time.
export function treeCpuMs(root, { extra = [] } = {}) {
  let ticks = 0;
  for (const pid of new Set([...processTree(root), ...extra])) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(f[11]) + Number(f[12]) + Number(f[13]) + Number(f[14]);
    } catch { /* ended meanwhile */ }
  }
  return ticks * 10;  // USER_HZ is 100 on Linux
}

// The memory the tree holds, each physical page counted once however many of its processes map
// it (pages from /proc/PID/pagemap; needs root). Unlike PSS it does not depend on what else runs
// on the machine: a library page that another program also maps still counts in full here.
export function uniqueKb(pids) {
  const frames = new Set();
  const entry = Buffer.alloc(8 * 4096);
  for (const pid of pids) {
    let smaps;
    let fd;
    try {
      smaps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
      fd = fs.openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;  // gone
    }
    try {
      let range = null;
      for (const line of smaps.split('\n')) {
        const m = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
        if (m) { range = [parseInt(m[1], 16), parseInt(m[2], 16)]; continue; }
        const rss = /^Rss:\s+(\d+) kB/.exec(line);
        if (!rss || !range || rss[1] === '0') continue;
        for (let page = range[0] / 4096; page < range[1] / 4096;) {
          const count = Math.min(4096, range[1] / 4096 - page);
          const got = fs.readSync(fd, entry, 0, count * 8, page * 8);
          for (let i = 0; i < got / 8; i++) {
            const high = entry.readUInt32LE(i * 8 + 4);
            if (!(high & 0x80000000)) continue;  // not present
            frames.add((high & 0x7fffff) * 2 ** 32 + entry.readUInt32LE(i * 8));
          }
          page += count;
        }
        range = null;
      }
    } catch { /* ended meanwhile */ } finally {
      fs.closeSync(fd);
    }
  }
  return frames.size * 4;
}
