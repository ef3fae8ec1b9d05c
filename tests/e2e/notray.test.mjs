// A desktop without a tray (stock GNOME, and any X11 desktop without a panel that hosts one): the
// program stays wholly reachable through its desktop entry's actions, handed to the running
// program as a second launch with "--action=NAME", and through the shortcuts inside its windows
// where the desktop keeps them; a close minimises, and a second launch only brings the window
// back; an end by SIGTERM is logged as what it was. This world runs no tray host.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { KEYCODE, holdKey, xdotool } from './lib/desktop.mjs';
import { Program, inWorld } from './lib/program.mjs';
import { COMPANY_HOST, LOGIN_TITLE, chip, chips, sleep, startMain, waitFor, waitForChips } from './lib/session.mjs';
import { said, texts } from './lib/texts.mjs';
import { closeByWindowManager, findWindows, screenshot, waitForWindow } from './lib/x11.mjs';

const run = promisify(execFile);
const MINIMISES = 'إغلاق النافذة → تصغير: لا يظهر رمز البرنامج في شريط المهام ليعيدها';
const SETTINGS_TITLE = 'إعدادات QEL Desktop';
const STILL_RUNNING = 'أُعلم المستخدم أن البرنامج باقٍ بعد إغلاق النافذة (مرة واحدة)';

// A launch of the same profile with these arguments, which hands them over and ends.
async function launchWith(t, profile, args, env = {}) {
  const q = Program.launch(profile, { args, env });
  t.after(() => q.stop());
  assert.deepEqual(await q.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, q.describe());
}

// Whether the window manager holds the window iconified (minimised).
async function isMinimised(win) {
  const { stdout } = await run('xprop', ['-id', win, 'WM_STATE'], { timeout: 5000 });
  return /window state: Iconic/.test(stdout);
}

describe('without a tray', () => {
  beforeEach(() => inWorld());
  test('a close minimises and says once that the program goes on; a second launch brings the window back and opens no tab', async (t) => {
    const { p, win, bar, profile } = await startMain(t);
    await waitForChips(bar, [chip(LOGIN_TITLE, true)]);
    const mark = p.log().length - 1;
    await closeByWindowManager(win);
    await p.waitForLog({ tag: 'hide', message: MINIMISES }, { after: mark });
    await waitFor('the window minimised', async () => ((await isMinimised(win)) ? true : undefined));
    await p.waitForLog({ tag: 'window', message: STILL_RUNNING }, { after: mark });

    await launchWith(t, profile, []);
    await p.waitForLog({ tag: 'single', message: texts.secondHidden }, { after: mark });
    await waitFor('the window back', async () => ((await isMinimised(win)) ? undefined : true));
    await sleep(500);
    assert.deepEqual(await chips(bar), [chip(LOGIN_TITLE, true)], 'no new tab');
    assert.ok(!p.log().some((e) => e.index > mark && e.message === texts.secondVisible), p.describe());

    // Said once: not at the next close.
    await closeByWindowManager(win);
    await waitFor('the window minimised again', async () => ((await isMinimised(win)) ? true : undefined));
    await sleep(500);
    assert.equal(p.log().filter((e) => e.message === STILL_RUNNING).length, 1, p.describe());
  });

  test('the desktop entry\'s actions reach the running program with the launcher\'s startup id; an unknown one does nothing; quit ends it', async (t) => {
    const { p, win, bar, profile } = await startMain(t);
    await waitForChips(bar, [chip(LOGIN_TITLE, true)]);
    let mark = p.log().length - 1;
    // The launcher's startup id goes with the launch to the window that comes forward for it.
    const startupId = `e2e-launcher-${process.pid}-qel-desktop-0_TIME${Date.now() % 100000}`;
    await launchWith(t, profile, ['--action=newtab'], { DESKTOP_STARTUP_ID: startupId });
    await p.waitForLog({ tag: 'single', message: texts.secondAction('newtab') }, { after: mark });
    await waitFor('two tabs', async () => ((await chips(bar)).length === 2 ? true : undefined));
    const { stdout } = await run('xprop', ['-id', win, '_NET_STARTUP_ID'], { timeout: 5000 });
    assert.ok(stdout.includes(`"${startupId}"`), stdout);

    mark = p.log().length - 1;
    await launchWith(t, profile, ['--action', 'settings']);
    await p.waitForLog({ tag: 'single', message: texts.secondAction('settings') }, { after: mark });
    const settings = await waitForWindow({ name: `^${SETTINGS_TITLE}$` }, { timeoutMs: 15000 });
    await screenshot(`${profile.root}/settings.png`, settings);

    mark = p.log().length - 1;
    await launchWith(t, profile, ['--action=rm -rf ~']);
    await p.waitForLog({ tag: 'single', message: texts.secondUnknownAction }, { after: mark });
    await sleep(500);
    assert.equal((await chips(bar)).length, 2, 'nothing happened');

    mark = p.log().length - 1;
    await launchWith(t, profile, ['--action=quit']);
    await p.waitForLog({ tag: 'quit', message: texts.quitByLaunch }, { after: mark });
    await p.waitForLog({ tag: 'exit', message: texts.exitIntended }, { after: mark });
    assert.deepEqual(await p.waitExit({ timeoutMs: 10000 }), { code: 0, signal: null }, p.describe());
  });

  test('the shortcuts the desktop keeps work inside the program\'s windows, and the settings window says so', async (t) => {
    // The desktop's own daemon holds the five at the start, then lets them go: from then on the
    // keys reach whichever window has the focus, ours included.
    const holders = [];
    for (const k of ['S', 'D', 'E', 'A', 'H']) holders.push(await holdKey(t, KEYCODE[k]));
    const { p, win, port, localPage, profile } = await startMain(t);
    const err = fs.readFileSync(p.stderrPath, 'utf8');
    for (const k of ['S', 'D', 'E', 'A', 'H']) assert.match(err, new RegExp(`^تعذّر تسجيل Ctrl\\+Shift\\+${k}\\b`, 'm'), err);
    for (const h of holders) h.kill('SIGKILL');
    await sleep(500);

    await xdotool('windowactivate', '--sync', win);
    await xdotool('key', `ctrl+shift+${KEYCODE.H}`);
    const { waitForTarget } = await import('./lib/inspector.mjs');
    await waitForTarget(port, (v) => v.url === `https://${COMPANY_HOST}/qel/checkin`, { timeoutMs: 20000 });
    await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') });

    await launchWith(t, profile, ['--action=settings']);
    const settings = await waitForWindow({ name: `^${SETTINGS_TITLE}$` }, { timeoutMs: 15000 });
    const page = await localPage('/settings.html');
    const note = await waitFor('the shortcuts row', async () => {
      const v = await page.evaluate(`[document.getElementById('st_keys_row').hidden, document.getElementById('st_keys').textContent]`);
      return v && v[0] === false && v[1] ? v[1] : undefined;
    });
    assert.equal(note, said('app::tray_texts::kShortcutsInWindowsOnly', 'Ctrl+Shift+S، Ctrl+Shift+D، Ctrl+Shift+E، Ctrl+Shift+A، Ctrl+Shift+H'));
    await page.evaluate(`document.getElementById('st_keys_row').scrollIntoView({ block: 'center' })`);
    await sleep(300);
    await screenshot(`${profile.root}/settings-keys.png`, settings);

    // In the settings window too: Ctrl+Shift+H there opens the check-in page in the main window.
    await xdotool('windowactivate', '--sync', settings);
    const mark = p.log().length - 1;
    await xdotool('key', `ctrl+shift+${KEYCODE.H}`);
    await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-3', 'main') }, { after: mark });
    assert.ok((await findWindows({ pid: p.pid })).length > 0);
  });

  test('SIGTERM is logged as the signal it was, not as the tray\'s quit', async (t) => {
    const { p } = await startMain(t);
    const mark = p.log().length - 1;
    p.signal('SIGTERM');
    assert.deepEqual(await p.waitExit({ timeoutMs: 10000 }), { code: 0, signal: null }, p.describe());
    const quit = p.log().filter((e) => e.index > mark && e.tag === 'quit').map((e) => e.message);
    assert.deepEqual(quit, [texts.quitBySignal('SIGTERM')]);
  });
});
