// Page tests in the engine that ships: WebKitGTK, driven through its own WebDriver
// (WebKitWebDriver) by a standard client, on an X display of the suite's own, with real key and
// pointer events from xdotool (XTEST), never synthesized ones.
//
// The browser is a bare WebKitGTK window built from test_browser.c: MiniBrowser keeps Ctrl+T,
// Ctrl+W, Ctrl+R, F5 and the zoom keys for its own menus. Every request goes to the loopback test
// server as to a proxy, so the company host name needs no resolver; the server answers by the Host
// header. The fake clock, the page script and the fake page API are user scripts at document start
// in the main frame, as the program hands its script to a tab. Page commands come by the fake page
// API (page_command), or as the /__qelcmd__ navigations, taken by the browser at their policy
// decision as the program's navigation filter takes them (so one that the next replaces still
// counts), or as marked titles; calls of the fake page API are posted to the test server, so a
// navigation loses none. A missing tool (WebKitWebDriver, Xvfb, xdotool,
// setxkbmap, xmodmap, xclip, the webkit2gtk headers) is a failing test that names it; WEBDRIVER in the
// environment names another WebKitWebDriver.
//
//   webkitSuite(name, (env) => { ... })      env.server (harness.mjs), env.display, env.localOrigin
//   const p = await env.open(url, opts)      a fresh browser; opts: see open below
//   p.goto(url) · p.eval(fn, ...args) · p.screenshot(file) · p.close()
//   p.cmds · p.invokes · p.errors · p.requests()   what the page sent since it opened (a command's
//                                            channel is cmd.via: 'nav', 'title' or 'bridge')
// Keys (into the focused window):
//   p.keys('ctrl+t', …)                      xdotool key names, or KEYCODE numbers for physical keys
//   p.type(text) · p.layout('ara') · p.layout('us', 'intl')
// Pointer, on the element that matches a selector ('host >>> inner' goes into an open shadow root),
// at its middle on the X screen (window position + client rectangle, in device pixels), scrolled
// into view when outside it; modifiers are 'ctrl', 'shift', 'alt' (or Control, Shift, Alt), held
// by XTEST around the press:
//   p.clickOn(sel, {button: 'left'|'middle'|'right', modifiers: [...], count: 2})   or clickOn(sel, 2)
//   p.dblclickOn(sel) · p.hover(sel) · p.wheelOn(sel, {down: true, times, modifiers})
//   p.at(sel) → [x, y] on the screen or null · p.click(x, y, button) at a point of the viewport
//   p.wheel(4 | 5, times, 'ctrl')            at the middle of the window
// Fake clock (opts.clock): Date, timers, requestAnimationFrame and performance.now stand still in
// every document of the page from its start; only these move them (fake_clock.mjs):
//   p.clock.runFor(ms) (or run) · p.clock.fastForward(ms) · p.clock.now()
// Clipboard: p.clipboard() is the X clipboard's text (xclip).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import { startServer, decodeCommand, decodePayload, BRIDGE_COMMAND, companyShell, COMPANY_HOST, USER, waitFor } from './harness.mjs';
import { state } from '../../fake_server/routes/odoo.mjs';
import { pageScripts } from './script.mjs';
import { distFile, fakeShell } from './local_page.mjs';
import { fakeClock } from './fake_clock.mjs';

const run = promisify(execFile);
const repo = fileURLToPath(new URL('../../../', import.meta.url));
export const WEBDRIVER = process.env.WEBDRIVER || '/usr/bin/WebKitWebDriver';
const SOURCE = fileURLToPath(new URL('./test_browser.c', import.meta.url));
const BINARY = path.join(repo, 'build', 'web', 'qel-test-browser');

// Physical keys by their keycode on a pc105 keyboard, so that a key is the same key whatever the
// layout (xdotool would otherwise look for a key that gives the character on the current layout).
// A number that is also a key name ("9") is that key to xdotool, not a keycode: none here is.
export const KEYCODE = {
  t: 28, w: 25, n: 57, r: 27, c: 54, a: 38, 1: 10, 2: 11, 3: 12, 0: 19,
  slash: 61, tab: 23, minus: 20, equal: 21, enter: 36,
};

// The tools a WebKit page test cannot run without, each named when missing.
function missing() {
  const gone = [WEBDRIVER, '/usr/bin/Xvfb', '/usr/bin/xdotool', '/usr/bin/setxkbmap', '/usr/bin/xmodmap', '/usr/bin/xclip']
    .filter((f) => !fs.existsSync(f));
  try { execFileSync('pkg-config', ['--exists', 'webkit2gtk-4.1']); } catch { gone.push('the webkit2gtk-4.1 headers (pkg-config webkit2gtk-4.1)'); }
  return gone.length ? `missing: ${gone.join(', ')}` : null;
}

// For a character that no key of the layout gives, xdotool maps a spare key just for its press and
// takes the mapping back at once; a busy client reads the new keyboard map only when the key event
// comes, by then without the character, and the character is lost. So each such character is put
// on a spare key first (Unicode keysyms, xmodmap) and left there until the layout is next set.
async function mapMissing(x, text) {
  const wanted = [...new Set([...text].filter((c) => c.codePointAt(0) > 0x7e))]
    .map((c) => `U${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`);
  if (!wanted.length) return;
  const map = (await x('xmodmap', ['-pke'])).stdout;
  const spare = [...map.matchAll(/^keycode\s+(\d+) =\s*$/gm)].map((m) => m[1]).reverse();
  const exprs = [];
  for (const sym of wanted) {
    if (new RegExp(`= .*\\b${sym}\\b`, 'm').test(map)) continue;
    const code = spare.shift();
    if (!code) throw new Error(`no spare key left for ${sym}`);
    exprs.push('-e', `keycode ${code} = ${sym}`);
  }
  if (exprs.length) await x('xmodmap', exprs);
}

// Built on first use, and again when its source is newer.
function buildBrowser() {
  const fresh = fs.existsSync(BINARY) && fs.statSync(BINARY).mtimeMs >= fs.statSync(SOURCE).mtimeMs;
  if (fresh) return;
  fs.mkdirSync(path.dirname(BINARY), { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1']).toString().trim().split(/\s+/);
  const tmp = `${BINARY}.${process.pid}`;
  execFileSync('cc', ['-O1', '-o', tmp, SOURCE, ...flags], { stdio: 'inherit' });
  fs.renameSync(tmp, BINARY);
}

// An X server of the suite's own: a layout set in one suite cannot reach another's keys. Without
// autorepeat (-r): on a busy machine xdotool's release can come later than the repeat delay, and
// the page would get the key twice.
async function startX() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset', '-r'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => reject(new Error('Xvfb did not start')), 15000);
    x.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) { clearTimeout(t); resolve(`:${out.trim()}`); }
    });
    x.on('exit', (code) => { clearTimeout(t); reject(new Error(`Xvfb ended (${code})`)); });
  });
  return { display, close: () => x.kill() };
}

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

// What the program takes for a GPU: a DRM render node it can open, or NVIDIA's own device.
function gpuDeviceNode() {
  const canOpen = (file) => { try { fs.closeSync(fs.openSync(file, 'r+')); return true; } catch { return false; } };
  let nodes = [];
  try { nodes = fs.readdirSync('/dev/dri').filter((n) => n.startsWith('renderD')); } catch { /* none */ }
  return nodes.some((n) => canOpen(`/dev/dri/${n}`)) || canOpen('/dev/nvidiactl');
}

async function startDriver(display) {
  const port = await freePort();
  // Without a GPU the program paints without GL (it turns WebKit's acceleration off there); the test
  // browser paints on the CPU too, instead of through Mesa's software GL, whose threads in WebKit's
  // painter have ended a browser mid-suite.
  const cpu = gpuDeviceNode() ? {} : { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' };
  const proc = spawn(WEBDRIVER, [`--port=${port}`],
    { stdio: 'ignore', env: { ...process.env, ...cpu, DISPLAY: display } });
  let ended = false;
  proc.on('exit', () => { ended = true; });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    try { return (await fetch(`${url}/status`)).ok; } catch { return false; }
  }, { timeout: 15000, what: 'WebKitWebDriver' });
  return {
    url,
    // false once it has ended, or once a session of it did not end when asked (it holds one at a time)
    usable: () => !ended && !proc.stale,
    markStale: () => { proc.stale = true; },
    close: () => proc.kill(),
  };
}

// Where the company page's fake page API records its calls: the test server (POST /__qeltest__/invoke),
// so that a navigation loses none.
function recordToServer() {
  window.__qelRecord = (command, argsJson) => {
    fetch('/__qeltest__/invoke', {
      method: 'POST', keepalive: true, body: JSON.stringify({ command, args: JSON.parse(argsJson) }),
    }).catch(() => {});
  };
}

// Uncaught errors and unhandled rejections of a page, posted to the test server
// (POST /__qeltest__/error) as they happen.
function recordErrors() {
  const post = (m) => fetch('/__qeltest__/error', { method: 'POST', keepalive: true, body: String(m) }).catch(() => {});
  window.addEventListener('error', (e) => post(e.message));
  window.addEventListener('unhandledrejection', (e) => post(`unhandled rejection: ${e.reason}`));
}

// The program's own pages (dist/) at http://localhost:PORT, a secure origin as the program's own scheme is.
function localPages() {
  return {
    method: 'GET', path: /^\/[\w.]+$/, when: (r) => r.host === 'localhost',
    handle: (r) => {
      const name = r.path.slice(1);
      if (name !== 'common.js' && !fs.existsSync(path.join(repo, 'dist', name))) return { status: 404, headers: {}, body: '' };
      const type = name.endsWith('.css') ? 'text/css; charset=utf-8'
        : name.endsWith('.js') ? 'text/javascript; charset=utf-8' : 'text/html; charset=utf-8';
      return { status: 200, headers: { 'content-type': type }, body: distFile(name) };
    },
  };
}

const BUTTONS = { left: 1, middle: 2, right: 3 };
// No X key gives a WebKitGTK pointer event metaKey (GDK adds the virtual Meta only to key events).
const MODIFIERS = { Control: 'ctrl', Shift: 'shift', Alt: 'alt' };

// In the page: the middle of the element and the scale of a CSS pixel in device pixels, or null
// while it is not there or has no box. 'a >>> b' looks for b in a's open shadow root.
function elementBox(selector) {
  let e = null;
  let root = document;
  for (const part of selector.split('>>>')) {
    e = root && root.querySelector(part.trim());
    root = e && (e.shadowRoot || e);
  }
  if (!e) return null;
  let r = e.getBoundingClientRect();
  if (!r.width || !r.height) return null;
  if (r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) {
    e.scrollIntoView({ block: 'center', inline: 'center' });
    r = e.getBoundingClientRect();
  }
  return { x: r.left + r.width / 2, y: r.top + r.height / 2, scale: window.devicePixelRatio || 1 };
}

// A live session on the company server, as a login through the form gives: pass it as opts.cookies.
export function sessionCookie() {
  const sid = `test-${Math.random().toString(16).slice(2)}`;
  state.sessions.set(sid, { login: USER, uid: 2 });
  return { name: 'session_id', value: sid, httpOnly: true };
}

export function webkitSuite(name, body) {
  const why = missing();
  if (why) {
    test(name, () => { throw new Error(`WebKit page tests cannot run, ${why}`); });
    return;
  }
  describe(name, () => {
    const env = { pages: [] };
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qel-webkit-'));
    let seq = 0;
    before(async () => {
      buildBrowser();
      const none = () => ({ status: 204, headers: {}, body: '' });
      env.server = await startServer({ extra: [localPages(),
        { method: 'POST', path: '/__qeltest__/invoke', handle: none },
        { method: 'POST', path: '/__qeltest__/error', handle: none }] });
      env.x = await startX();
      env.display = env.x.display;
      env.driver = await startDriver(env.display);
      env.localOrigin = `http://localhost:${env.server.port}`;
    });
    afterEach(async () => {
      for (const p of env.pages.filter((q) => !q.keep)) await p.close();
      env.pages = env.pages.filter((q) => !q.closed);
    });
    after(async () => {
      for (const p of env.pages.splice(0)) await p.close();
      env.driver?.close();
      env.x?.close();
      await env.server?.close();
      fs.rmSync(dir, { recursive: true, force: true });
    });

    // Opens url in a fresh browser (its own ephemeral cookies and storage), closing the one before. opts:
    //   company:  the page script and the fake page API at document start (default: url is not a local page)
    //   shell:    false: the page script without the fake page API
    //   replies:  the company page API's replies per command
    //   local:    the local pages' fake page API (local_page.mjs), with this configuration
    //   testmode: set window.__QEL_TESTMODE first; before / after: scripts around the page script
    //   cookies:  [{name, value}] set on the company host before the page loads
    //   size:     [width, height] of the window
    //   clock:    a stopped fake clock in every document, before any other script: true, or {time}
    //             for the time each document starts at (default: the real time then)
    //   lang:     the language the pages are told the user reads (navigator.language), e.g. 'ar'
    //   reducedMotion: pages see prefers-reduced-motion: reduce
    //   composeIM: test_browser.c's input method, whose composition passes Ctrl keys on to the page
    //   keep:     the browser outlives the test, for the next tests of the suite (p.goto); the next
    //             open closes it
    env.open = async (url, opts = {}) => {
      const { Builder } = await import('selenium-webdriver');
      // WebKitWebDriver holds one session at a time.
      for (const old of env.pages.splice(0)) await old.close();
      // A case that broke (a session stuck behind a page that never answered, a driver that ended)
      // leaves the cases after it a driver of their own.
      if (!env.driver.usable()) {
        env.driver.close();
        env.driver = await startDriver(env.display);
      }
      const n = ++seq;
      const title = `qel-test-${process.pid}-${n}`;
      const company = opts.company ?? !url.startsWith(env.localOrigin);
      const scripts = [];
      const add = (text) => {
        const f = path.join(dir, `${n}-${scripts.length}.js`);
        fs.writeFileSync(f, text);
        scripts.push(`--init-script=${f}`);
      };
      add(`(${recordErrors})();`);
      if (opts.clock) add(`(${fakeClock})(${JSON.stringify(opts.clock === true ? {} : opts.clock)});`);
      if (opts.testmode) add('window.__QEL_TESTMODE = true;');
      if (opts.local) add(`(${fakeShell})(${JSON.stringify(opts.local)});`);
      if (company && opts.shell !== false) add(`(${recordToServer})(); (${companyShell})(${JSON.stringify(opts.replies ?? {})});`);
      if (opts.before) add(opts.before);
      if (company) for (const part of pageScripts()) add(part);
      if (opts.after) add(opts.after);
      const [w, h] = opts.size ?? [1000, 700];
      const commands = path.join(dir, `${n}-commands`);
      fs.writeFileSync(commands, '');
      const server = env.driver;
      const driver = await new Builder().usingServer(server.url).withCapabilities({
        browserName: 'qel-test-browser',
        'webkitgtk:browserOptions': {
          binary: BINARY,
          args: ['--automation', `--proxy=http://127.0.0.1:${env.server.port}`, `--title=${title}`, `--size=${w}x${h}`,
            `--commands=${commands}`,
            ...(opts.lang ? [`--lang=${opts.lang}`] : []), ...(opts.reducedMotion ? ['--reduced-motion'] : []),
            ...(opts.composeIM ? ['--compose-im'] : []), ...scripts],
        },
      }).build();
      const since = env.server.requests.length;
      const xenv = { ...process.env, DISPLAY: env.display };
      const x = (cmd, args) => run(cmd, args, { env: xenv, timeout: 10000 });
      const win = (await waitFor(async () => {
        try { return (await x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).stdout.trim().split('\n')[0]; } catch { return ''; }
      }, { what: 'the browser window' }));
      const mine = () => env.server.requests.slice(since);
      const invokeCalls = () => mine().filter((q) => q.path === '/__qeltest__/invoke').map((q) => ({ time: q.time, body: JSON.parse(q.body) }));
      const p = {
        driver, window: win, keep: !!opts.keep,
        // Page commands sent since the page opened, by any channel (navigation, title, page API),
        // decoded ({c, a?, n?, d}), in the order they arrived.
        get cmds() {
          // cmd.via ('nav', 'title' or 'bridge') names the channel; it is left out of copies
          const via = (cmd, how) => Object.defineProperty(cmd, 'via', { value: how, enumerable: false });
          const taken = fs.readFileSync(commands, 'utf8').split('\n').filter(Boolean).map((line) => {
            const [, time, text] = /^(\d+) (.*)$/.exec(line);
            const title = text.startsWith('title:');
            return { time: Number(time), cmd: via(title ? decodePayload(text.slice(6)) : decodeCommand(text), title ? 'title' : 'nav') };
          });
          const bridged = invokeCalls().filter((c) => c.body.command === BRIDGE_COMMAND)
            .map((c) => ({ time: c.time, cmd: via(decodePayload(c.body.args?.d), 'bridge') }));
          return [...taken, ...bridged].sort((a, b) => a.time - b.time).map((x) => x.cmd);
        },
        // The other calls of the company page API ({command, args}).
        get invokes() {
          return invokeCalls().map((c) => c.body).filter((b) => b.command !== BRIDGE_COMMAND);
        },
        // The page's uncaught errors and unhandled rejections, as text.
        get errors() {
          return mine().filter((q) => q.path === '/__qeltest__/error').map((q) => q.body);
        },
        requests: mine,
        async goto(u) { await driver.get(u); },
        eval: (fn, ...args) => driver.executeScript(fn, ...args),
        // Real key presses into the window: xdotool key names ("ctrl+shift+Tab") or keycodes.
        async keys(...specs) {
          await x('xdotool', ['windowfocus', '--sync', win]);
          await x('xdotool', ['key', '--delay', '40', ...specs]);
        },
        async type(text) {
          await x('xdotool', ['windowfocus', '--sync', win]);
          await mapMissing(x, text);
          await x('xdotool', ['type', '--delay', '30', text]);
        },
        // A real click at (x, y) of the page's viewport.
        async click(cx, cy, button = 1) {
          await x('xdotool', ['mousemove', '--window', win, String(cx), String(cy)]);
          await x('xdotool', ['click', String(button)]);
        },
        // The middle of the element on the X screen, scrolled into view first when outside it.
        async at(selector) {
          const r = await driver.executeScript(elementBox, selector);
          if (!r) return null;
          const [wx, wy] = await origin();
          return [Math.round(wx + r.x * r.scale), Math.round(wy + r.y * r.scale)];
        },
        // A real press of a button on the element, modifiers held around it.
        async clickOn(selector, how = {}) {
          const { button = 'left', modifiers = [], count = 1 } = typeof how === 'number' ? { button: how } : how;
          const b = BUTTONS[button] ?? button;
          await pointer(selector, ['click', '--repeat', String(count), '--delay', '60', String(b)], modifiers);
        },
        dblclickOn: (selector, how = {}) => p.clickOn(selector, { ...how, count: 2 }),
        async hover(selector) { await pointer(selector, [], []); },
        // Wheel notches on the element: up unless down, modifiers held.
        async wheelOn(selector, { down = false, times = 1, modifiers = [] } = {}) {
          await pointer(selector, ['click', '--repeat', String(times), '--delay', '10', down ? '5' : '4'], modifiers);
        },
        // Wheel notches (button 4 up, 5 down) at the middle of the window, a modifier held if given.
        async wheel(button, times = 1, modifier = '') {
          await x('xdotool', ['windowfocus', '--sync', win]);
          await x('xdotool', ['mousemove', '--window', win, String(Math.round(w / 2)), String(Math.round(h / 2))]);
          if (modifier) await x('xdotool', ['keydown', modifier]);
          try {
            await x('xdotool', ['click', '--repeat', String(times), '--delay', '10', String(button)]);
          } finally {
            if (modifier) await x('xdotool', ['keyup', modifier]);
          }
        },
        // The keyboard layout of the suite's display (setxkbmap), e.g. 'ara' or ('us', 'intl'); 'us'
        // again at close.
        layout: (l, variant) => x('setxkbmap', ['-layout', l, '-variant', variant ?? '']),
        async screenshot(file) {
          fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
          return file;
        },
        async close() {
          if (p.closed) return;
          p.closed = true;
          const quit = await Promise.race([driver.quit().then(() => true, () => false),
            new Promise((r) => setTimeout(() => r(false), 15000).unref())]);
          if (!quit) {
            // the session may live on in the driver, and its browser on the display
            server.markStale();
            const pid = await x('xdotool', ['getwindowpid', win]).then((r) => Number(r.stdout.trim()), () => 0);
            if (pid > 0) try { process.kill(pid); } catch { /* already gone */ }
          }
          await x('setxkbmap', ['-layout', 'us', '-variant', '']).catch(() => {});
        },
      };
      // The window's top left corner on the X screen (no window manager moves it).
      let place = null;
      async function origin() {
        if (!place) {
          const out = (await x('xdotool', ['getwindowgeometry', '--shell', win])).stdout;
          place = [Number(/X=(-?\d+)/.exec(out)[1]), Number(/Y=(-?\d+)/.exec(out)[1])];
        }
        return place;
      }
      async function pointer(selector, press, modifiers) {
        const at = await waitFor(() => p.at(selector), { what: `the element ${selector}` });
        const mods = modifiers.map((m) => MODIFIERS[m] ?? m);
        // A press into a window without the keyboard focus, or at once after the pointer came in, or
        // released at once, is now and then lost before the page: the focus first, a pause after the
        // move, and each press held a moment.
        await x('xdotool', ['windowfocus', '--sync', win]);
        await x('xdotool', ['mousemove', String(at[0]), String(at[1]), 'sleep', '0.05']);
        if (!press.length) return;
        const [, , times, , delay, button] = press;
        const presses = Array.from({ length: Number(times) }, (_, i) => [
          ...(i ? ['sleep', String(Number(delay) / 1000)] : []), 'mousedown', button, 'sleep', '0.02', 'mouseup', button]).flat();
        const args = [...mods.flatMap((m) => ['keydown', m]), ...presses, ...mods.reverse().flatMap((m) => ['keyup', m])];
        // xdotool is done once the X server has the presses; the page handles them later, on a busy
        // machine seconds later. A test that reads the page next reads it after its handlers ran:
        // the releases (or a context menu, which takes the release itself) are counted in the page.
        // A click that starts a navigation has been had: the driver answers no script while one
        // is under way (WebKitWebDriver 2.54 waits for it), so a look that takes long ends the wait.
        const before = await pressesSeen();
        await x('xdotool', args);
        if (before === null) return;
        const BUSY = Symbol('busy');
        await waitFor(async () => {
          const now = await Promise.race([pressesSeen(), new Promise((r) => setTimeout(() => r(BUSY), 2000))]);
          return now === null || now === BUSY || now.doc !== before.doc || now.ups >= before.ups + Number(times) || now.menus > before.menus;
        }, { what: `the page's ${times} release(s) on ${selector}`, timeout: 30000 }).catch(() => {});
      }
      // What the document on show has seen of the pointer so far, or null when it cannot say (a
      // document between loads).
      const pressesSeen = () => driver.executeScript(() => {
        if (!window.__qelPresses) {
          const seen = { doc: Math.random(), ups: 0, menus: 0 };
          window.__qelPresses = seen;
          addEventListener('mouseup', () => { seen.ups++; }, true);
          addEventListener('contextmenu', () => { seen.menus++; }, true);
        }
        return { ...window.__qelPresses };
      }).catch(() => null);
      p.clipboard = async () => (await x('xclip', ['-o', '-selection', 'clipboard'])).stdout;
      // The fake clock of the document shown now (opts.clock). A move that the document does not
      // outlive (a timer navigates away) ends with it.
      const clockCall = async (name, ms) => {
        let r;
        try {
          r = await driver.executeAsyncScript((n, v, done) => {
            if (!window.__qelClock) { done({ error: 'no fake clock in this document (open it with clock)' }); return; }
            window.__qelClock[n](v).then((t) => done({ t }), (e) => done({ error: String(e) }));
          }, name, ms);
        } catch (e) {
          if (/navigat|unload|frame|context/i.test(String(e.message))) return null;
          throw e;
        }
        if (r?.error) throw new Error(r.error);
        return r?.t;
      };
      p.clock = {
        runFor: (ms) => clockCall('runFor', ms),
        run: (ms) => clockCall('runFor', ms),
        fastForward: (ms) => clockCall('fastForward', ms),
        now: () => driver.executeScript(() => window.__qelClock.now()),
      };
      env.pages.push(p);
      // a move of the fake clock over a long time runs many timers
      await driver.manage().setTimeouts({ script: 120000 });
      if (opts.cookies) {
        // Set by the server's reply, which every WebKitWebDriver honours (2.54's addCookie is not sent).
        const list = opts.cookies.map(({ name, value, httpOnly }) => ({ name, value, httpOnly }));
        await driver.get(`http://${COMPANY_HOST}/__test/cookies?c=${encodeURIComponent(JSON.stringify(list))}`);
        // what the page script kept there (the daily hint's day) is not the test's page's
        await driver.executeScript(() => { localStorage.clear(); sessionStorage.clear(); });
      }
      await driver.get(url);
      return p;
    };
    body(env);
  });
}
