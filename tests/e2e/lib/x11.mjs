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
