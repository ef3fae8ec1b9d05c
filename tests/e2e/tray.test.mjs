// The program in the notification area and at the keyboard: its tray icon under an XEmbed host
// and under a StatusNotifierItem host, the menu, the global shortcuts typed while another
// program has the focus, and captures of its window delivered to the page.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import {
  KEYCODE, findTrayIcon, frameGeometry, geometry, holdKey, otherWindow, popups, setLayout, startNotifierHost, startTrayer, xdotool,
} from './lib/desktop.mjs';
import { inWorld } from './lib/program.mjs';
import { COMPANY_HOST, PRODUCT, sleep, startMain, waitFor } from './lib/session.mjs';
import { said, texts, trayMenu } from './lib/texts.mjs';
import { closeByWindowManager, findWindows, pixel } from './lib/x11.mjs';

// The items as [id, label], a separator (null) after the capture and the update items.
const MENU = trayMenu.flatMap((item) => (['capture', 'update'].includes(item[0]) ? [item, null] : [item]));

async function quitEndsTheProgram(p, mark) {
  await p.waitForLog({ tag: 'quit', message: texts.quit }, { after: mark });
  await p.waitForLog({ tag: 'exit', message: texts.exitIntended }, { after: mark });
  assert.deepEqual(await p.waitExit({ timeoutMs: 10000 }), { code: 0, signal: null }, p.describe());
}

// The main window on screen (not the tray icon, not a menu).
async function mainWindowShown(pid) {
  for (const id of await findWindows({ pid, name: PRODUCT.replaceAll('.', '\\.') })) {
    if ((await geometry(id)).width > 600) return id;
  }
  return undefined;
}

// Collects what the page receives from captures, in place of the page layer's own handlers.
const CATCH_SHOTS = `(() => {
  window.__shots = [];
  window.__QEL.onShot = (b64, kind) => window.__shots.push({ b64, kind });
  window.__QEL.onError = (message) => window.__shots.push({ message });
  return true;
})()`;

// The program on the painted page from its start: the capture scenarios look through the
// inspector, which follows a tab best on the page it was opened on.
const PAINTED = { env: { QEL_URL: `https://${COMPANY_HOST}/test/painted` } };

async function paintedPage(tab) {
  await waitFor('the painted page', async () => ((await tab.evaluate(
    "location.pathname === '/test/painted' && !!document.getElementById('block') && !!window.__QEL")) ? true : undefined));
  await sleep(500);  // and on the screen
}

async function shots(tab, count, what) {
  return waitFor(what, async () => {
    const got = await tab.evaluate('window.__shots');
    return got && got.length >= count ? got : undefined;
  }, { timeoutMs: 20000 });
}

describe('tray icon and menu', () => {
  beforeEach(() => inWorld());
  test('XEmbed tray: the icon shows; a left click opens nothing, a right click the menu, whose quit ends the program', async (t) => {
    const { p } = await startMain(t);
    await startTrayer(t);
    const icon = await waitFor('the tray icon', async () => (await findTrayIcon(p.pid)) ?? undefined);

    await xdotool('mousemove', String(icon.x + Math.floor(icon.width / 2)), String(icon.y + Math.floor(icon.height / 2)));
    await xdotool('click', '1');
    await sleep(700);
    assert.deepEqual(await popups(p.pid), [], 'a left click opens no menu');

    await xdotool('click', '3');
    const [menu] = await waitFor('the tray menu', async () => {
      const open = await popups(p.pid);
      return open.length ? open : undefined;
    });
    assert.ok(menu.height > 200, `a menu of ten items: ${JSON.stringify(menu)}`);

    // The last item, from the keyboard: quit.
    const mark = p.log().length - 1;
    await xdotool('key', 'Up', 'Return');
    await quitEndsTheProgram(p, mark);
  });

  test('StatusNotifierItem host: the item with its tooltip and menu on the bus, no XEmbed icon; open brings a closed window back; quit withdraws it', async (t) => {
    const host = await startNotifierHost(t);
    const { p, win } = await startMain(t);
    const registered = await host.waitFor('registered');
    assert.match(registered.service, new RegExp(`^org\\.kde\\.StatusNotifierItem-${p.pid}-\\d+$`));

    const props = await host.command({ cmd: 'props' });
    assert.equal(props.Id, 'qel-tray');
    assert.equal(props.Status, 'Active');
    assert.equal(props.ItemIsMenu, false);
    assert.equal(props.ToolTip[2], 'QEL Desktop');
    // The application icon as ARGB at each size a panel may draw it, none blown up from 16 px.
    assert.deepEqual(props.IconPixmap.map(([w, h, argb]) => [w, h, argb.length]),
      [16, 22, 24, 32, 48, 64].map((s) => [s, s, s * s * 4]));
    assert.equal((await host.command({ cmd: 'menuprops' })).TextDirection, 'rtl', 'the menu is laid out as its Arabic texts read');

    const [, [rootId, , children]] = await host.command({ cmd: 'layout' });
    assert.equal(rootId, 0);
    const items = children.map(([, item]) => (item.type === 'separator' ? null : [item.label, item.enabled, item.visible]));
    assert.deepEqual(items, MENU.map((m) => (m ? [m[1], true, true] : null)));

    // Both hosts at once: the item shows on the bus only.
    await startTrayer(t);
    await sleep(1500);
    assert.equal(await findTrayIcon(p.pid), null, 'no second icon in the XEmbed tray');

    // A left click on the item opens nothing; the panel asking for the menu opens it.
    await host.command({ cmd: 'call', method: 'Activate', args: [1200, 16] });
    await sleep(700);
    assert.deepEqual(await popups(p.pid), []);
    await host.command({ cmd: 'call', method: 'ContextMenu', args: [1000, 40] });
    await waitFor('the menu the panel asked for', async () => ((await popups(p.pid)).length ? true : undefined));
    await xdotool('key', 'Escape');

    // Closed to the tray, and back through the item open.
    let mark = p.log().length - 1;
    await closeByWindowManager(win);
    await p.waitForLog({ tag: 'hide', message: texts.closeHides }, { after: mark });
    await waitFor('the window is hidden', async () => ((await mainWindowShown(p.pid)) ? undefined : true));
    await host.command({ cmd: 'click', id: 1 + MENU.findIndex((m) => m?.[0] === 'open') });
    await waitFor('the window is back', () => mainWindowShown(p.pid));

    mark = p.log().length - 1;
    await host.command({ cmd: 'click', id: 1 + MENU.findIndex((m) => m?.[0] === 'quit') });
    await quitEndsTheProgram(p, mark);
    await host.waitFor('unregistered');
  });
});

describe('global shortcuts', () => {
  beforeEach(() => inWorld());
  for (const layout of ['us', 'ara']) {
    test(`Ctrl+Shift+H typed in another program opens the check-in page (layout ${layout})`, async (t) => {
      await setLayout(layout);
      t.after(() => setLayout('us'));
      const { p, port } = await startMain(t);
      await otherWindow(t, 'another program');
      await xdotool('key', `ctrl+shift+${KEYCODE.H}`);
      const { waitForTarget } = await import('./lib/inspector.mjs');
      await waitForTarget(port, (v) => v.url === `https://${COMPANY_HOST}/qel/checkin`, { timeoutMs: 20000 });
      await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') });
      await waitFor('the window comes forward', () => mainWindowShown(p.pid));
    });
  }

  test('a combination another program holds: its line on standard error, the other shortcuts work', async (t) => {
    await holdKey(t, KEYCODE.S);
    const { p, port } = await startMain(t);
    const err = fs.readFileSync(p.stderrPath, 'utf8');
    assert.match(err, /^تعذّر تسجيل Ctrl\+Shift\+S \(مستخدم من تطبيق آخر\): .*BadAccess.*$/m, err);
    assert.doesNotMatch(err, /تعذّر تسجيل Ctrl\+Shift\+[DEAH]/, err);
    assert.ok(!p.log().some((e) => e.message.includes('Ctrl+Shift+S')), 'nothing about it in the log');

    await otherWindow(t, 'another program');
    await xdotool('key', `ctrl+shift+${KEYCODE.H}`);
    const { waitForTarget } = await import('./lib/inspector.mjs');
    await waitForTarget(port, (v) => v.url === `https://${COMPANY_HOST}/qel/checkin`, { timeoutMs: 20000 });
  });
});

describe('captures for the page', () => {
  beforeEach(() => inWorld());
  test('Ctrl+Shift+S brings a PNG of the window with its painted colours, once for a held key, from under another window', async (t) => {
    const { p, win, tab1, profile } = await startMain(t, PAINTED);
    await paintedPage(tab1);
    assert.equal(await tab1.evaluate(CATCH_SHOTS), true);
    const client = await geometry(win);
    const frame = await frameGeometry(win);

    // Held down well past the auto-repeat delay and the time a capture takes: one capture.
    await xdotool('keydown', `ctrl+shift+${KEYCODE.S}`);
    await sleep(2500);
    await xdotool('keyup', `ctrl+shift+${KEYCODE.S}`);
    await shots(tab1, 1, 'the capture of the held key');
    await sleep(1000);
    assert.equal((await tab1.evaluate('window.__shots')).length, 1, 'one capture for one press');

    // Another program's window over ours, with the focus: the picture shows ours all the same.
    const other = await otherWindow(t, 'another program');
    await xdotool('windowmove', other.id, String(client.x + 40), String(client.y + 200));
    await sleep(300);
    await xdotool('key', `ctrl+shift+${KEYCODE.S}`);
    const [, shot] = await shots(tab1, 2, 'the capture from under another window');
    assert.equal(shot.kind, 'window');

    const file = path.join(profile.root, 'shot.png');
    fs.writeFileSync(file, Buffer.from(shot.b64, 'base64'));
    assert.deepEqual(await pngSize(file), { width: frame.width, height: frame.height }, 'the window with its frame');
    // In the picture: the page's colour where the other window was, the block in the page's middle.
    const at = { x: client.x - frame.x, y: client.y - frame.y };
    assert.equal(await pixel(file, at.x + 60, at.y + 220), '#c81e5a', 'no other window in the picture');
    const bar = 38;
    assert.equal(await pixel(file, at.x + Math.round(client.width / 2), at.y + bar + Math.round((client.height - bar) / 2)),
      '#1e64c8');
    assert.ok(p.running);
  });

  test('the tray item captures the window it brings back from the tray, drawn, twenty times in a row', async (t) => {
    const host = await startNotifierHost(t);
    const { p, win, tab1, profile } = await startMain(t, PAINTED);
    await host.waitFor('registered');
    await paintedPage(tab1);
    assert.equal(await tab1.evaluate(CATCH_SHOTS), true);
    const client = await geometry(win);
    const frame = await frameGeometry(win);
    const middle = { x: client.x - frame.x + Math.round(client.width / 2), y: client.y - frame.y + 38 + Math.round((client.height - 38) / 2) };
    const run = promisify(execFile);
    const capture = 1 + MENU.findIndex((m) => m?.[0] === 'capture');
    for (let i = 1; i <= 20; i++) {
      const mark = p.log().length - 1;
      await closeByWindowManager(win);
      await p.waitForLog({ tag: 'hide', message: texts.closeHides }, { after: mark });
      await waitFor('the window is hidden', async () => ((await mainWindowShown(p.pid)) ? undefined : true));
      await host.command({ cmd: 'click', id: capture });
      const shot = (await shots(tab1, i, `capture ${i}`))[i - 1];
      assert.equal(shot.message, undefined, `capture ${i} failed`);
      assert.equal(shot.kind, 'window');
      const file = path.join(profile.root, `tray-${i}.png`);
      fs.writeFileSync(file, Buffer.from(shot.b64, 'base64'));
      // Drawn: the bar, the page and its block (or whatever the page layer shows over it), never
      // a window still black.
      const { stdout: colours } = await run('identify', ['-format', '%k', file], { timeout: 10000 });
      assert.ok(Number(colours) > 2, `capture ${i} has ${colours} colours`);
      assert.notEqual(await pixel(file, middle.x, middle.y), '#000000', `capture ${i} shows the page`);
    }
  });

  test('a page asking for a capture gets its own window, and an error while the window is hidden', async (t) => {
    // The panel first, as on a desktop: a panel that comes later lies over the window, and a
    // covered window is not captured (another program's pixels would be in the picture).
    await startTrayer(t);
    const { p, win, tab1 } = await startMain(t, PAINTED);
    await waitFor('the tray icon', async () => (await findTrayIcon(p.pid)) ?? undefined);
    await paintedPage(tab1);
    assert.equal(await tab1.evaluate(CATCH_SHOTS), true);
    assert.equal(await tab1.evaluate('window.__QEL.requestShot()'), true);
    const [shot] = await shots(tab1, 1, 'the capture');
    assert.equal(shot.kind, 'window', JSON.stringify(shot).slice(0, 300));
    assert.ok(shot.b64.startsWith('iVBORw0KGgo'), 'a PNG');

    const mark = p.log().length - 1;
    await closeByWindowManager(win);
    await p.waitForLog({ tag: 'hide', message: texts.closeHides }, { after: mark });
    await sleep(300);
    assert.equal(await tab1.evaluate('window.__QEL.requestShot()'), true);
    const [, failed] = await shots(tab1, 2, 'the failure');
    assert.equal(failed.message, said('app::capture_texts::kFailed', '\u2068لا تظهر نافذة من نوافذ البرنامج على الشاشة\u2069'));
  });
});

// Width and height from a PNG's header.
async function pngSize(file) {
  const head = fs.readFileSync(file).subarray(16, 24);
  return { width: head.readUInt32BE(0), height: head.readUInt32BE(4) };
}
