// The real program on a Wayland desktop (the world's --wayland desktop: sway headless, XWayland,
// the desktop portals, no panel): shots of the screen through the portal, the page's capture,
// the idle time it cannot know, and a close with no tray to come back from.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { InspectorSession, freePort, inspectorEnv, waitForTarget } from './lib/inspector.mjs';
import { PASSWORD, USER } from '../fake_server/routes/odoo.mjs';
import { Program, inWorld, makeProfile, needTool } from './lib/program.mjs';
import { COMPANY_HOST, goTo, waitFor } from './lib/session.mjs';
import { texts } from './lib/texts.mjs';

const run = promisify(execFile);
const DEVICE_KEY = 'e2e-device-key-wl4Qz7';

function writeSettings(profile) {
  fs.mkdirSync(profile.dataDir, { recursive: true });
  fs.writeFileSync(profile.settingsPath, JSON.stringify({
    server_url: `https://${COMPANY_HOST}`, device_key: DEVICE_KEY, agent_enabled: true,
    device_name: 'e2e-wayland', autostart: false,
  }, null, 2));
}

// The employee's once-only answer to the desktop's question whether programs may take screenshots.
const answerScreenshots = (answer) => run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.impl.portal.PermissionStore',
  '--object-path', '/org/freedesktop/impl/portal/PermissionStore',
  '--method', 'org.freedesktop.impl.portal.PermissionStore.SetPermission',
  'screenshot', 'true', 'screenshot', '', `['${answer}']`], { timeout: 10000 });

// The program's windows as sway has them.
async function swayWindows(pid) {
  const { stdout } = await run('swaymsg', ['-r', '-t', 'get_tree'], { timeout: 5000 });
  const found = [];
  const walk = (n) => {
    if (n.pid === pid) found.push(n);
    for (const c of [...(n.nodes ?? []), ...(n.floating_nodes ?? [])]) walk(c);
  };
  walk(JSON.parse(stdout));
  return found;
}

// [r, g, b] of some pixels of a picture file.
// Starts the program and waits until it is ready and its window is on sway's output.
async function launchShown(t, profile, env) {
  const p = Program.launch(profile, { env });
  t.after(() => p.stop());
  await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
  const [win] = await waitFor('the window in sway', async () => {
    const w = await swayWindows(p.pid);
    return w.length ? w : undefined;
  }, { timeoutMs: 20000 });
  return { p, win };
}

async function pixels(file, points) {
  const format = ['%w %h', ...points.map(([x, y]) => `%[pixel:p{${x},${y}}]`)].join('\n');
  const { stdout } = await run('identify', ['-format', format, file], { timeout: 10000 });
  const [size, ...rest] = stdout.trim().split('\n');
  return { size, colours: rest.map((t) => (/\((\d+),(\d+),(\d+)/.exec(t) ?? []).slice(1).map(Number)) };
}

const near = (got, want, tolerance = 24) => got.length === 3 && got.every((c, i) => Math.abs(c - want[i]) <= tolerance);
const green = ([r, g, b]) => g > r + 30 && g > b + 10;

// The first upload whose picture shows the login card in the middle of the 1280x800 output:
// white inside the card, the page's green around it.
async function uploadShowingTheCard(profile, p) {
  const seen = [];
  return waitFor('an upload that shows the login card', async () => {
    const uploads = await fakeServer.requests('/qel/screenshot/upload');
    for (const [i, up] of uploads.entries()) {
      const image = up.parts?.at(-1);
      if (!image?.body_base64) continue;
      const file = path.join(profile.root, `shot-${i}.jpg`);
      fs.writeFileSync(file, Buffer.from(image.body_base64, 'base64'));
      const { size, colours } = await pixels(file, [[470, 200], [800, 640], [100, 400], [1200, 700]]);
      seen[i] = `${size} ${JSON.stringify(colours)}`;
      if (size === '1280 800' && near(colours[0], [255, 255, 255]) && near(colours[1], [255, 255, 255]) &&
          green(colours[2]) && green(colours[3])) return { up, file };
    }
    return undefined;
  }, { timeoutMs: 60000, every: 1000 }).catch((e) => { throw new Error(`${e.message}; shots: ${seen.join(' | ')}\n${p.describe()}`); });
}

// The page of the first tab, through the inspector, once its login form is there.
async function loginTab(t, port) {
  const tab = await InspectorSession.open(port, await waitForTarget(port, (v) => v.url.startsWith(`https://${COMPANY_HOST}/`), { timeoutMs: 20000 }));
  t.after(() => tab.close());
  await waitFor('the login card on the screen', async () =>
    ((await tab.evaluate("document.readyState === 'complete' && !!document.querySelector('form')")) ? true : undefined), { timeoutMs: 30000 });
  return tab;
}

// The page layer's capture request, and what the page is given back.
async function requestShot(tab) {
  assert.equal(await tab.evaluate(`(() => {
    window.__shots = [];
    window.__QEL.onShot = (b64, kind) => window.__shots.push({ b64, kind });
    window.__QEL.onError = (message) => window.__shots.push({ message });
    return window.__QEL.requestShot();
  })()`), true);
  return waitFor('the capture answer', async () => {
    const got = await tab.evaluate('window.__shots');
    return got?.length ? got : undefined;
  }, { timeoutMs: 40000 });
}

// Real keys through the compositor's virtual keyboard, to whichever window sway has focused:
// wtype's own arguments (-M ctrl t -m ctrl: Ctrl+T; -k Tab; or text to type). Each run brings a
// keyboard and its key map of its own, which the program takes in first: keys sent at once, or
// without a pause between them, are lost.
const wtype = (...args) => run(needTool('wtype'), ['-s', '200', '-d', '30', ...args], { timeout: 20000 });

// An enrolled profile for this test, removed after it, against a fresh fake server whose device
// policy is `policy`; `screenshots` answers the portal's permission question beforehand.
async function enrolled(t, policy, { screenshots } = {}) {
  const profile = makeProfile();
  t.after(() => profile.cleanup());
  writeSettings(profile);
  if (screenshots) await answerScreenshots(screenshots);
  await fakeServer.reset();
  await fakeServer.device({ policy });
  return profile;
}

// A second sway of the test's own that cannot make activation tokens: the random device is
// closed to it (wlroots reads its tokens from there, and then says "Failed to open random
// device"). Its Wayland socket, its IPC socket and its log. It runs nothing at its start: sway
// 1.10 makes a token for what its configuration runs, and without one ends.
async function swayWithoutTokens(t, profile) {
  // Beside the world's own sway: a profile's folder is closed to the user sway runs as.
  const dir = fs.mkdtempSync(path.join(process.env.WORLD_TMP, 'sway-no-tokens-'));
  fs.chmodSync(dir, 0o700);
  fs.chownSync(dir, 65534, 65534);
  const closed = path.join(profile.root, 'no-random');
  fs.writeFileSync(closed, '');
  fs.chmodSync(closed, 0o000);
  const conf = path.join(dir, 'sway.conf');
  fs.writeFileSync(conf, ['xwayland disable', 'output HEADLESS-1 resolution 1024x700 position 0 0', ''].join('\n'));
  const log = path.join(profile.root, 'sway-no-tokens.log');
  const script = `mount --bind ${closed} /dev/urandom && mount --bind ${closed} /dev/random && ` +
    `exec setpriv --reuid=nobody --regid=nogroup --clear-groups -- env -u DBUS_SESSION_BUS_ADDRESS HOME=${dir} ` +
    `XDG_RUNTIME_DIR=${dir} WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c ${conf} >${log} 2>&1`;
  const sway = spawn('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', script], { stdio: 'ignore', detached: true });
  t.after(() => { try { process.kill(-sway.pid, 'SIGTERM'); } catch { /* gone */ } });
  // Its sockets in its runtime folder: "wayland-N" and "sway-ipc.UID.PID.sock".
  const [display, socket] = await waitFor('the second sway', async () => {
    const names = fs.readdirSync(dir);
    const wayland = names.find((n) => /^wayland-\d+$/.test(n));
    const ipc = names.find((n) => /^sway-ipc\..*\.sock$/.test(n));
    if (!wayland || !ipc) return undefined;
    try { await run('swaymsg', ['-s', path.join(dir, ipc), '-t', 'get_version'], { timeout: 5000 }); } catch { return undefined; }
    return [path.join(dir, wayland), path.join(dir, ipc)];
  }, { timeoutMs: 30000 }).catch((e) => { throw new Error(`${e.message}: ${fs.existsSync(log) ? fs.readFileSync(log, 'utf8').slice(-600) : 'no log'}`); });
  return { display, socket, log };
}

describe('on a Wayland desktop', () => {
  beforeEach(() => inWorld('wayland'));

  // GDK asks the compositor for an activation token whenever a window is presented without one,
  // and waits for it with no limit: the window must come without ever asking.
  test('a compositor that cannot make activation tokens: the window shows within seconds, and a second launch is answered', async (t) => {
    needTool('unshare');
    const profile = makeProfile();
    writeSettings(profile);
    const sway = await swayWithoutTokens(t, profile);
    const env = { QEL_NO_ONBOARD: '', WAYLAND_DISPLAY: sway.display, GDK_BACKEND: 'wayland', XDG_ACTIVATION_TOKEN: '' };
    const p = Program.launch(profile, { env });
    t.after(() => p.stop());
    await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
    const shown = async () => {
      const { stdout } = await run('swaymsg', ['-s', sway.socket, '-r', '-t', 'get_tree'], { timeout: 5000 });
      const found = [];
      const walk = (n) => {
        if (n.pid === p.pid && n.visible) found.push(n);
        for (const c of [...(n.nodes ?? []), ...(n.floating_nodes ?? [])]) walk(c);
      };
      walk(JSON.parse(stdout));
      return found.length ? found : undefined;
    };
    await waitFor('the window on the screen', shown, { timeoutMs: 10000 }).catch((e) => {
      throw new Error(`${e.message}\n${p.describe()}`);
    });

    // A second launch (no token either): the running one answers it on its main loop, which
    // nothing holds, and says what it did.
    const mark = p.log().length - 1;
    const second = Program.launch(profile, { env });
    t.after(() => second.stop());
    await waitFor('the second launch to hand over and end', async () => (second.running ? undefined : true), { timeoutMs: 20000 });
    await p.waitForLog({ tag: 'single' }, { after: mark, timeoutMs: 10000 });
    await waitFor('the window still on the screen', shown, { timeoutMs: 10000 });
  });
  test('shots and the page capture come through the portal; idle time is said unknown; a close minimises', async (t) => {
    // No shots until the page is on the screen: then the next pass (20 s at most) takes one.
    const profile = await enrolled(t, { ok: true, reason: 'ok', capture_now: false }, { screenshots: 'yes' });

    const port = await freePort();
    const { p, win } = await launchShown(t, profile,
      { ...inspectorEnv(port), QEL_NO_ONBOARD: '', QEL_URL: `https://${COMPANY_HOST}/web/login` });
    const render = await p.waitForLog({ tag: 'render' });
    assert.match(render.message, / on Wayland$/, 'the render line names the display it probed');
    assert.equal(win.shell, 'xdg_shell', 'a Wayland window, not an XWayland one');

    const tab = await loginTab(t, port);

    await fakeServer.device({ policy: { ok: true, reason: 'ok', capture_now: true, blur_level: 'none' } });
    const shot = await uploadShowingTheCard(profile, p);
    const fields = Object.fromEntries(shot.up.parts.filter((x) => x.filename === null).map((x) => [x.name, x.value]));
    assert.equal(fields.monitor_count, '1');
    assert.equal(fields.is_blurred, '0');

    // No desktop here answers for idle time: said once, and kept in the status for the settings window.
    const idle = p.log().filter((e) => e.tag === 'agent' && e.message.startsWith('وقت الخمول غير معروف'));
    assert.equal(idle.length, 1, p.describe());

    // The page's capture: the window cannot be told apart on a Wayland screen, and the page is told so.
    const [answer] = await requestShot(tab);
    assert.equal(answer.message, 'فشل الالتقاط: \u2068في جلسة Wayland لا يعرف البرنامج موضع نافذته على الشاشة، فلا تُلتقط النافذة وحدها\u2069');

    // No panel, so no tray icon: the window's close minimises it and it stays reachable.
    const mark = p.log().length - 1;
    await run('swaymsg', [`[pid=${p.pid}] kill`], { timeout: 5000 });
    await p.waitForLog({ tag: 'hide', message: 'إغلاق النافذة → تصغير: لا يظهر رمز البرنامج في شريط المهام ليعيدها' }, { after: mark });
    assert.ok(p.running);
    assert.equal((await swayWindows(p.pid)).length, 1, 'the window is still there');
  });

  test('a session bus without the portal: the agent says why, once, and keeps the heartbeat as it was', async (t) => {
    const profile = await enrolled(t, { ok: true, reason: 'ok', capture_now: true, blur_level: 'none' });

    // A bus of its own that starts nothing: as in a session whose desktop runs no portal.
    const socket = path.join(profile.root, 'bus');
    const config = path.join(profile.root, 'bus.conf');
    fs.writeFileSync(config, `<busconfig><type>session</type><listen>unix:path=${socket}</listen>
      <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
      <allow own="*"/></policy></busconfig>`);
    const bus = spawn('dbus-daemon', ['--config-file', config, '--nofork', '--nopidfile'], { stdio: 'ignore' });
    t.after(() => bus.kill());
    await waitFor('the bus', async () => (fs.existsSync(socket) ? true : undefined));

    const p = Program.launch(profile, { env: { QEL_NO_ONBOARD: '', DBUS_SESSION_BUS_ADDRESS: `unix:path=${socket}` } });
    t.after(() => p.stop());
    const failed = await p.waitForLog({ tag: 'agent', message: /^تعذّر التقاط الشاشة، فلا تُلتقط صور: لا تعرض بوابة سطح المكتب التقاط الشاشة \(/ },
      { timeoutMs: 45000 });
    assert.match(failed.message, /org\.freedesktop\.portal\.Desktop/);
    // The next pass keeps the reason; the heartbeat goes on as before, and nothing is uploaded.
    await waitFor('a second poll', async () => ((await fakeServer.requests('/qel/screenshot/config')).length >= 2 ? true : undefined),
      { timeoutMs: 45000 });
    assert.equal((await fakeServer.requests('/qel/screenshot/upload')).length, 0);
    assert.ok((await fakeServer.requests('/qel/screenshot/heartbeat')).length >= 1);
    assert.equal(p.log().filter((e) => e.message === failed.message).length, 1, 'said once');
  });

  test('GTK on XWayland (GDK_BACKEND=x11): the shots and the page capture of the window come through the portal', async (t) => {
    const profile = await enrolled(t, { ok: true, reason: 'ok', capture_now: false }, { screenshots: 'yes' });
    const port = await freePort();
    const { p, win } = await launchShown(t, profile, { ...inspectorEnv(port), QEL_NO_ONBOARD: '', GDK_BACKEND: 'x11' });
    assert.equal(win.shell, 'xwayland');
    const tab = await loginTab(t, port);
    await fakeServer.device({ policy: { ok: true, reason: 'ok', capture_now: true, blur_level: 'none' } });
    await uploadShowingTheCard(profile, p);

    // The page's capture: the portal's picture cut to the window's frame, which fills the output.
    const [answer] = await requestShot(tab);
    assert.equal(answer.kind, 'window', JSON.stringify(answer).slice(0, 300));
    const png = Buffer.from(answer.b64, 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [win.rect.width, win.rect.height]);
  });

  test('the keys typed on the Wayland desktop: at the login card from the start, Ctrl+T, Ctrl+W, Ctrl+Shift+A', async (t) => {
    await fakeServer.reset();
    const profile = makeProfile();
    t.after(() => profile.cleanup());
    const port = await freePort();
    const { p, win } = await launchShown(t, profile, { ...inspectorEnv(port), QEL_NO_ONBOARD: '' });
    assert.equal(win.shell, 'xdg_shell', 'a Wayland window, not an XWayland one');
    await waitFor('the window focused', async () => ((await swayWindows(p.pid)).some((w) => w.focused) ? true : undefined));
    const tab = await loginTab(t, port);
    const focused = () => tab.evaluate('document.activeElement && document.activeElement.id');

    // The card puts the caret into the name field itself: the name, Tab, the password and Enter
    // log in, with no click first.
    await waitFor('the card\'s own focus', async () => ((await focused()) === 'qel_user' ? true : undefined));
    await wtype(USER);
    await wtype('-k', 'Tab');
    await waitFor('the password field focused', async () => ((await focused()) === 'qel_pass' ? true : undefined))
      .catch(async (e) => {
        throw new Error(`${e.message}; the focus in ${await focused()}, the name field holds ${JSON.stringify(
          await tab.evaluate("document.getElementById('qel_user').value"))}`);
      });
    await wtype(PASSWORD);
    const card = () => tab.evaluate("JSON.stringify([document.getElementById('qel_user').value, document.getElementById('qel_pass').value.length])");
    await waitFor('the name and the password typed', async () => ((await card()) === JSON.stringify([USER, PASSWORD.length]) ? true : undefined))
      .catch(async (e) => { throw new Error(`${e.message}; the card holds ${await card()} (the name, the password's length)`); });
    await wtype('-k', 'Return');
    await waitFor('the attendance page', async () => ((await tab.evaluate('location.pathname')) === '/qel/checkin' ? true : undefined));
    const posts = (await fakeServer.requests('/web/login')).filter((r) => r.method === 'POST');
    assert.equal(posts.length, 1);
    assert.equal(new URLSearchParams(Buffer.from(posts[0].body_base64, 'base64').toString()).get('login'), USER);

    // Ctrl+T opens a tab in front, Ctrl+W closes it again.
    await goTo(tab, '/odoo/contacts/5');
    let mark = p.log().length - 1;
    await wtype('-M', 'ctrl', 't', '-m', 'ctrl');
    await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') }, { after: mark });
    // The new tab's keys reach the page layer once its page has loaded and run it: it probes first.
    await p.waitForLog({ tag: 'bridge' }, { after: mark, timeoutMs: 30000 });
    mark = p.log().length - 1;
    await wtype('-M', 'ctrl', 'w', '-m', 'ctrl');
    await p.waitForLog({ tag: 'tab', message: texts.tabClosed('tab-2', 1, 0) }, { after: mark });

    // Ctrl+Shift+A on the company page opens the assistant's panel, ready for typing.
    const panel = () => tab.evaluate(`(() => { const h = document.getElementById('qel-ai-host');
      return JSON.stringify({ open: !!h && getComputedStyle(h).display !== 'none', focus: h && h.shadowRoot.activeElement ? h.shadowRoot.activeElement.id : null }); })()`);
    await waitFor('the assistant\'s launcher', async () => ((await tab.evaluate("!!document.getElementById('qel-ai-launch')")) ? true : undefined));
    await wtype('-M', 'ctrl', '-M', 'shift', 'a', '-m', 'shift', '-m', 'ctrl');
    await waitFor('the panel open and ready for typing', async () => {
      const now = JSON.parse(await panel());
      return now.open && now.focus === 'ta' ? now : undefined;
    });
    await wtype('hello');
    await waitFor('the question typed into the panel', async () =>
      ((await tab.evaluate("document.getElementById('qel-ai-host').shadowRoot.getElementById('ta').value")) === 'hello' ? true : undefined));
    // The screen as it is now, kept where the run can be looked at afterwards.
    await run('grim', [path.join(process.env.QEL_SHOTS_DIR || process.env.WORLD_TMP, 'wayland-keys.png')], { timeout: 10000 });
    assert.ok(p.running);
  });
});
