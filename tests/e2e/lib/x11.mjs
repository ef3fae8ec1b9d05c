// Windows and screenshots on the world's display, through xdotool and ImageMagick.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Window ids that xdotool finds; [] when there are none. opts: { pid, name (regex text), visible }.
export async function findWindows({ pid, name, visible = true } = {}) {
  const args = ['search'];
  if (visible) args.push('--onlyvisible');
  if (pid !== undefined) args.push('--pid', String(pid));
  args.push('--name', name ?? '.');
  try {
    const { stdout } = await run('xdotool', args, { timeout: 5000 });
    return stdout.split('\n').filter(Boolean);
  } catch (e) {
    if (e.code === 1) return [];  // xdotool's answer for "no window"
    throw e;
  }
}

export async function waitForWindow(opts, { timeoutMs = 10000 } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const ids = await findWindows(opts);
    if (ids.length) return ids[0];
    if (Date.now() > until) throw new Error(`no window matching ${JSON.stringify(opts)} within ${timeoutMs} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

export async function windowName(id) {
  const { stdout } = await run('xdotool', ['getwindowname', id], { timeout: 5000 });
  return stdout.replace(/\n$/, '');
}

// A PNG of one window, or of the whole screen when no id is given.
export async function screenshot(file, id = 'root') {
  await run('import', ['-window', id, file], { timeout: 10000 });
  return file;
}

// The inner size of a window, from xwininfo: { width, height }.
export async function windowSize(id) {
  const { stdout } = await run('xwininfo', ['-id', id], { timeout: 5000 });
  const num = (name) => Number(new RegExp(`${name}: (\\d+)`).exec(stdout)?.[1]);
  return { width: num('Width'), height: num('Height') };
}

// The colour of one pixel of a PNG, as "#rrggbb".
export async function pixel(file, x, y) {
  const { stdout } = await run('convert', [file, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'], { timeout: 10000 });
  const m = /#([0-9A-Fa-f]{6})/.exec(stdout);
  if (!m) throw new Error(`no pixel at ${x},${y} of ${file}: ${stdout}`);
  return `#${m[1].toLowerCase()}`;
}

// Asks the window manager to close a window as the user does: the window gets the focus and
// Alt+F4 is typed (openbox's close key), through XTEST so that the manager's key grab sees it.
export async function closeByWindowManager(id) {
  await run('xdotool', ['windowactivate', '--sync', id], { timeout: 5000 });
  await run('xdotool', ['key', '--clearmodifiers', 'alt+F4'], { timeout: 5000 });
}

const xdo = (...args) => run('xdotool', args.map(String), { timeout: 10000 });

// The place of a window's inside on the screen and its size: { x, y, width, height }.
export async function windowGeometry(id) {
  const { stdout } = await run('xwininfo', ['-id', id], { timeout: 5000 });
  const num = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

// A real click (XTEST) at a point of the screen, with these keys held (xdotool's names: ctrl,
// shift, ...); button 1 is the left one, 2 the middle one, 3 the right one.
export async function clickAt({ x, y }, { button = 1, keys = [] } = {}) {
  // One xdotool run, so that the move, the keys and the click reach the server in this order.
  const down = keys.flatMap((k) => ['keydown', k]);
  const up = [...keys].reverse().flatMap((k) => ['keyup', k]);
  await xdo('mousemove', Math.round(x), Math.round(y), 'sleep', '0.05', ...down, 'click', button, ...up);
}

// Real keys: xdotool's names, each pressed and let go ("ctrl+t", "Tab", "Return").
export const pressKeys = (...keys) => xdo('key', '--clearmodifiers', ...keys);

// Text typed key by key, as the user types it.
export const typeText = (text) => xdo('type', '--delay', 30, '--', text);
