// Where the keys go in the real program, with real X key events and no click into the page first:
// the page on screen has them after the start, after every road that changes the active tab and
// after every road that brings a window forward; the tool windows' pages have them too (Escape
// closes the settings window and hides the registration window); F5 reloads the page once a press.
// The test page names each load anew (p1, p2, ...) and puts what is typed into its title, so the
// tab bar's chips show which page got the keys, and sends it to the fake server.
import assert from 'node:assert/strict';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { startNotifierHost, xdotool } from './lib/desktop.mjs';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld } from './lib/program.mjs';
import { COMPANY_HOST, PRODUCT, chips, sleep, startMain, waitFor, waitForChips } from './lib/session.mjs';
import { texts } from './lib/texts.mjs';
import { closeByWindowManager, findWindows, windowName } from './lib/x11.mjs';

// Physical keys of a pc105 keyboard.
const KEY = { T: 28, W: 25, 2: 11 };
// The tray menu's item ids as the StatusNotifierItem exports them (separators count).
const TRAY = { open: 1, newtab: 3, enroll: 8, settings: 9 };
const MAIN_TITLE = new RegExp(`(^| — )${PRODUCT.replaceAll('.', '\\.')}$`);
const SETTINGS_TITLE = 'إعدادات QEL Desktop';
const REGISTER_TITLE = 'تسجيل الجهاز — QEL Desktop';

const onTypingPage = (c) => /^p\d+(:|$)/.test(c.title) && !c.loading;

// Types `word` and waits until it shows in the active tab's title and only there, and until the
// page sent it to the server.
async function typeIntoActiveTab(bar, word) {
  const before = await waitFor('the active tab on its page', async () => {
    const now = await chips(bar);
    return now.some((c) => c.on && onTypingPage(c)) ? now : undefined;
  });
  // A window just shown has the keys once the window manager has given it the focus, as a user
  // sees; a key typed before that goes to no window of ours.
  await waitFor('the main window active', async () => (MAIN_TITLE.test(await activeWindow()) ? true : undefined));
  const title = before.find((c) => c.on).title;
  // ... and once the page has them: the engine tells the page a moment after the window has
  // the focus (the caret shows then).
  const page = title.split(':')[0];
  await waitFor(`${page} has the keys`, async () => {
    const reports = (await fakeServer.requests('/test/typed')).map((r) => new URLSearchParams(r.query))
      .filter((q) => q.get('name') === page && q.has('focus'));
    const last = reports.sort((a, b) => Number(a.get('seq')) - Number(b.get('seq'))).at(-1);
    return last?.get('focus') === '1' ? true : undefined;
  });
  await xdotool('type', '--delay', '40', word);
  const typed = title.includes(':') ? title + word : `${title}:${word}`;
  await waitForChips(bar, before.map((c) => (c.on ? { ...c, title: typed } : c)), `"${word}" typed into the active tab only`)
    .catch(async (e) => { throw new Error(`${e.message}; it shows ${JSON.stringify(await chips(bar))}; the active window: ${await activeWindow()}`); });
  const [name, value] = typed.split(':');
  await waitFor(`the server told of ${JSON.stringify(typed)}`, async () =>
    ((await fakeServer.requests('/test/typed')).some((r) => {
      const q = new URLSearchParams(r.query);
      return q.get('name') === name && q.get('v') === value;
    }) ? true : undefined));
}

async function waitForTabCount(bar, n) {
  return waitFor(`${n} tabs`, async () => {
    const now = await chips(bar);
    return now.length === n && now.some((c) => c.on && onTypingPage(c)) ? now : undefined;
  });
}

// The program's window on screen whose title passes `test` (xdotool's own patterns do not take
// Arabic), or none.
async function windowTitled(pid, test) {
  for (const id of await findWindows({ pid })) {
    if (test(await windowName(id).catch(() => ''))) return id;
  }
  return undefined;
}

async function waitForWindowShown(pid, title, shown) {
  const test = typeof title === 'string' ? (t) => t === title : (t) => title.test(t);
  return waitFor(`${title} ${shown ? 'shown' : 'gone'}`, async () => {
    const id = await windowTitled(pid, test);
    return (id !== undefined) === shown ? id ?? true : undefined;
  });
}

const activeWindow = async () => (await xdotool('getactivewindow', 'getwindowname').catch(() => ({ stdout: '?' }))).stdout.trim();
const typingLoads = async () => (await fakeServer.requests('/test/typing')).length;

describe('the keys go to the page on screen', () => {
  beforeEach(() => inWorld());
  test('at start, after every change of tab and every way back to a window; tool windows; F5', async (t) => {
    const host = await startNotifierHost(t);
    const { p, win, bar, localPage, launchAgain } = await startMain(t, { env: { QEL_URL: `https://${COMPANY_HOST}/test/typing`, QEL_TRACE: '1' } });
    await host.waitFor('registered');
    const tray = (id) => host.command({ cmd: 'click', id });
    const key = (...keys) => xdotool('key', '--clearmodifiers', ...keys);

    await t.test('at start', () => typeIntoActiveTab(bar, 'start'));

    await t.test('Ctrl+T', async () => {
      await key(`ctrl+${KEY.T}`);
      await waitForTabCount(bar, 2);
      await typeIntoActiveTab(bar, 'ctrlt');
    });

    await t.test('the tab bar\'s new-tab button clicked', async () => {
      const add = JSON.parse(await bar.evaluate(`JSON.stringify((({ x, y, width, height }) => ({ x, y, width, height }))(document.getElementById('hadd').getBoundingClientRect()))`));
      await xdotool('mousemove', '--window', win, String(Math.round(add.x + add.width / 2)), String(Math.round(add.y + add.height / 2)));
      await xdotool('click', '1');
      await waitForTabCount(bar, 3);
      await typeIntoActiveTab(bar, 'plus');
    });

    await t.test('Ctrl+Tab and Ctrl+digit', async () => {
      await key('ctrl+Tab');
      await waitFor('the first tab active', async () => ((await chips(bar))[0].on ? true : undefined));
      await typeIntoActiveTab(bar, 'cycle');
      await key(`ctrl+${KEY[2]}`);
      await waitFor('the second tab active', async () => ((await chips(bar))[1].on ? true : undefined));
      await typeIntoActiveTab(bar, 'digit');
    });

    await t.test('the active tab closed', async () => {
      await key(`ctrl+${KEY.W}`);
      await waitForTabCount(bar, 2);
      await typeIntoActiveTab(bar, 'closed');
    });

    await t.test('a closed tab reopened', async () => {
      await key(`ctrl+shift+${KEY.T}`);
      await waitForTabCount(bar, 3);
      await typeIntoActiveTab(bar, 'reopened');
    });

    await t.test('the tray\'s new tab', async () => {
      await tray(TRAY.newtab);
      await waitForTabCount(bar, 4);
      await typeIntoActiveTab(bar, 'tray');
    });

    await t.test('a second launch while the window is shown', async () => {
      const mark = p.log().length - 1;
      launchAgain();
      await p.waitForLog({ tag: 'single', message: texts.secondVisible }, { after: mark });
      await waitForTabCount(bar, 5);
      await typeIntoActiveTab(bar, 'second');
    });

    await t.test('closed to the tray, then shown by the tray and by a second launch', async () => {
      let mark = p.log().length - 1;
      await closeByWindowManager(win);
      await p.waitForLog({ tag: 'hide', message: texts.closeHides }, { after: mark });
      await waitForWindowShown(p.pid, MAIN_TITLE, false);
      await tray(TRAY.open);
      await waitForWindowShown(p.pid, MAIN_TITLE, true);
      await typeIntoActiveTab(bar, 'open');

      mark = p.log().length - 1;
      await closeByWindowManager(win);
      await p.waitForLog({ tag: 'hide', message: texts.closeHides }, { after: mark });
      launchAgain();
      await p.waitForLog({ tag: 'single', message: texts.secondHidden }, { after: mark });
      await waitForWindowShown(p.pid, MAIN_TITLE, true);
      await typeIntoActiveTab(bar, 'back');
    });

    await t.test('a click into the tab bar, then minimised and restored', async () => {
      // The forward button, with nothing to go forward to: the bar takes the keys for the click.
      const spot = JSON.parse(await bar.evaluate(`(() => {
        const r = [...document.querySelectorAll('#hnav .hnb')].find((b) => b.title === 'تقدّم').getBoundingClientRect();
        return JSON.stringify({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
      })()`));
      await xdotool('mousemove', '--window', win, String(spot.x), String(spot.y));
      await xdotool('click', '1');
      await xdotool('windowminimize', '--sync', win);
      await xdotool('windowactivate', '--sync', win);
      await typeIntoActiveTab(bar, 'restored');
    });

    // The tool windows' pages close or hide their window on Escape.
    const escape = async (title, page, { minimise = false } = {}) => {
      const id = await waitForWindowShown(p.pid, title, true);
      await waitFor(`${page} loaded`, async () => ((await page.evaluate('document.readyState')) === 'complete' ? true : undefined));
      if (minimise) {
        await xdotool('windowminimize', '--sync', id);
        await xdotool('windowactivate', '--sync', id);
      }
      await key('Escape');
      await waitForWindowShown(p.pid, title, false).catch(async (e) => {
        throw new Error(`${e.message}; the active window: ${await activeWindow()}`);
      });
    };

    await t.test('the settings window: Escape closes it, also after minimise and restore', async () => {
      await tray(TRAY.settings);
      await escape(SETTINGS_TITLE, await localPage('/settings.html'));
      await tray(TRAY.settings);
      await escape(SETTINGS_TITLE, await localPage('/settings.html'), { minimise: true });
      await typeIntoActiveTab(bar, 'settings');
    });

    await t.test('the registration window: Escape hides it, also after minimise and restore', async () => {
      await tray(TRAY.enroll);
      const page = await localPage('/register.html');
      await escape(REGISTER_TITLE, page);
      await tray(TRAY.enroll);  // the hidden window, brought forward
      await escape(REGISTER_TITLE, page, { minimise: true });
      await typeIntoActiveTab(bar, 'register');
    });

    await t.test('F5 reloads the page once a press, also while held', async () => {
      let loads = await typingLoads();
      await key('F5');
      await waitFor('the page reloaded', async () => ((await typingLoads()) === loads + 1 ? true : undefined));
      await typeIntoActiveTab(bar, 'reloaded');

      loads = await typingLoads();
      await xdotool('keydown', 'F5');
      await waitFor('the page reloaded', async () => ((await typingLoads()) > loads ? true : undefined));
      await sleep(1500);  // held: the server repeats the key meanwhile
      await xdotool('keyup', 'F5');
      await typeIntoActiveTab(bar, 'held');
      assert.equal(await typingLoads(), loads + 1, 'one reload for one press');
    });
    assert.ok(p.running, 'the program lives on');
  });
});
