// Parts of a desktop that the scenarios put around the program: an XEmbed tray host (trayer), a
// StatusNotifierItem host on the session bus, another program's window, another program that
// holds a key combination. Everything started here is ended by t.after.
import { execFile, spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { findWindows, windowGeometry } from './x11.mjs';

const run = promisify(execFile);
const here = path.dirname(fileURLToPath(import.meta.url));
// Debian's own interpreter, which has the GObject bindings (a python3 earlier on PATH may not).
const PYTHON = '/usr/bin/python3';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function started(t, child) {
  t.after(() => { try { child.kill('SIGKILL'); } catch { /* gone */ } });
  return child;
}

// An XEmbed system tray docked at the top right, as a panel is: windows are kept below it.
export async function startTrayer(t) {
  const child = started(t, spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'pixel', '--width', '64',
    '--heighttype', 'pixel', '--height', '32', '--transparent', 'false', '--SetDockType', 'true',
    '--SetPartialStrut', 'true'], { stdio: 'ignore' }));
  const until = Date.now() + 10000;
  while (!(await findWindows({ name: '^panel$' })).length) {
    if (Date.now() > until) throw new Error('trayer did not show its panel');
    await sleep(100);
  }
  return child;
}

// A panel along the whole bottom edge that keeps `height` pixels for itself, as a desktop's task
// bar does: the work area ends above it. Waits until the window manager says so.
export async function startBottomPanel(t, height) {
  const child = started(t, spawn('trayer', ['--edge', 'bottom', '--align', 'center', '--widthtype', 'percent', '--width', '100',
    '--heighttype', 'pixel', '--height', String(height), '--transparent', 'false', '--SetDockType', 'true',
    '--SetPartialStrut', 'true'], { stdio: 'ignore' }));
  const screen = await screenSize();
  const until = Date.now() + 10000;
  for (;;) {
    const area = await workArea();
    if (area.height > 0 && area.y + area.height <= screen.height - height) return { child, area, screen };
    if (Date.now() > until) throw new Error(`the work area did not shrink for the panel: ${JSON.stringify(area)}`);
    await sleep(100);
  }
}

// The screen's size: { width, height }.
export async function screenSize() {
  const { stdout } = await run('xwininfo', ['-root'], { timeout: 5000 });
  const num = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(stdout)?.[1]);
  return { width: num('Width'), height: num('Height') };
}

// The window manager's work area of the first desktop: { x, y, width, height }.
export async function workArea() {
  const { stdout } = await run('xprop', ['-root', '_NET_WORKAREA'], { timeout: 5000 });
  const [x, y, width, height] = (/= (.*)$/m.exec(stdout)?.[1] ?? '0, 0, 0, 0').split(',').map(Number);
  return { x, y, width, height };
}

// The geometry of a window: { x, y, width, height } on the screen.
export const geometry = windowGeometry;

// The window manager's frame around a window, from the extents it announces.
export async function frameGeometry(id) {
  const g = await geometry(id);
  const { stdout } = await run('xprop', ['-id', id, '_NET_FRAME_EXTENTS'], { timeout: 5000 });
  const [left, right, top, bottom] = (/= (.*)$/m.exec(stdout)?.[1] ?? '0, 0, 0, 0').split(',').map(Number);
  return { x: g.x - left, y: g.y - top, width: g.width + left + right, height: g.height + top + bottom };
}

// The program's icon in the XEmbed tray: its small window named "QEL Desktop"; null when none shows.
export async function findTrayIcon(pid) {
  for (const id of await findWindows({ pid, name: '^QEL Desktop$' })) {
    const g = await geometry(id);
    if (g.width <= 64 && g.height <= 64 && g.x >= 0) return { id, ...g };
  }
  return null;
}

// The program's popup windows on screen (menus): [{ id, x, y, width, height }].
export async function popups(pid) {
  const out = [];
  for (const id of await findWindows({ pid })) {
    const { stdout } = await run('xwininfo', ['-id', id], { timeout: 5000 });
    if (!/Override Redirect State: yes/.test(stdout)) continue;
    const g = await geometry(id);
    if (g.x >= 0 && g.y >= 0 && g.width > 100 && g.height > 100) out.push({ id, ...g });
  }
  return out;
}

// A StatusNotifierItem host: owns the watcher's name on the session bus, as a panel does, and
// answers to JSON commands (see sni_host.py).
export async function startNotifierHost(t) {
  const child = started(t, spawn(PYTHON, [path.join(here, 'sni_host.py')], { stdio: ['pipe', 'pipe', 'inherit'] }));
  const events = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if ('reply' in msg || 'error' in msg) {
      const w = waiting.shift();
      if (w) (msg.error ? w.reject(new Error(msg.error)) : w.resolve(msg.reply));
    } else {
      events.push(msg);
    }
  });
  const host = {
    events,
    async waitFor(kind, { timeoutMs = 20000 } = {}) {
      const until = Date.now() + timeoutMs;
      for (;;) {
        const e = events.find((x) => x.event === kind);
        if (e) return e;
        if (Date.now() > until) throw new Error(`the host saw no ${kind} within ${timeoutMs} ms: ${JSON.stringify(events)}`);
        await sleep(50);
      }
    },
    command(cmd) {
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(`${JSON.stringify(cmd)}\n`);
      });
    },
  };
  await host.waitFor('ready', { timeoutMs: 10000 });
  return host;
}

// A notification daemon on the session bus: every notification shown, as
// { summary, body }, in the returned list (see notify_host.py). `caps`: what it says it can do.
export async function startNotificationHost(t, { caps = [] } = {}) {
  const child = started(t, spawn(PYTHON, [path.join(here, 'notify_host.py'), ...caps], { stdio: ['ignore', 'pipe', 'inherit'] }));
  const shown = [];
  let ready = false;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if (msg.event === 'ready') ready = true;
    else if (msg.event === 'notify') shown.push({ summary: msg.summary, body: msg.body });
  });
  const until = Date.now() + 10000;
  while (!ready) {
    if (Date.now() > until) throw new Error('the notification host did not start');
    await sleep(50);
  }
  return shown;
}

// A plain window of another program (xev), with the keyboard focus: { id, child }.
export async function otherWindow(t, title) {
  const child = started(t, spawn('xev', ['-name', title], { stdio: 'ignore' }));
  const until = Date.now() + 10000;
  for (;;) {
    const [id] = await findWindows({ pid: child.pid, name: `^${title}$` });
    if (id) {
      await run('xdotool', ['windowactivate', '--sync', id], { timeout: 5000 });
      return { id, child };
    }
    if (Date.now() > until) throw new Error('xev did not show its window');
    await sleep(100);
  }
}

// Another client that holds Control+Shift and this physical key, as a desktop's shortcut daemon may.
export async function holdKey(t, keycode) {
  const child = started(t, spawn(PYTHON, [path.join(here, 'grab_key.py'), String(keycode)], { stdio: ['pipe', 'pipe', 'pipe'] }));
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const until = Date.now() + 10000;
  while (!out.includes('grabbed')) {
    if (child.exitCode !== null || Date.now() > until) throw new Error(`grab_key.py: ${err || 'no answer'}`);
    await sleep(50);
  }
  return child;
}

// Keycodes of the physical keys on a pc105 keyboard, so a key means the same key whatever the layout.
export const KEYCODE = { S: 39, D: 40, E: 26, A: 38, H: 43 };

export const xdotool = (...args) => run('xdotool', args, { timeout: 10000 });
export const setLayout = (layout) => run('setxkbmap', ['-layout', layout], { timeout: 5000 });
