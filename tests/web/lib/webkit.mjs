// Page tests in the engine that ships: WebKitGTK, driven through its own WebDriver
// (WebKitWebDriver) by a standard client, on an X display of the suite's own, with real key
// events from xdotool (XTEST), never synthesized ones.
//
// The browser is a bare WebKitGTK window built from test_browser.c: MiniBrowser keeps Ctrl+T,
// Ctrl+W, Ctrl+R, F5 and the zoom keys for its own menus. Every request goes to the loopback test
// server as to a proxy, so the company host name needs no resolver; the server answers by the Host
// header. The page script and the fake page API are user scripts at document start in the main
// frame, as the program hands its script to a tab. Page commands are the /__qelcmd__ requests the
// server sees; calls of the fake page API are posted to it as well, so a navigation loses none.
//
//   webkitSuite(name, (env) => { ... })      env.server (harness.mjs), env.display
//   const p = await env.open(url, opts)      opts: see open below
//   p.eval(fn, ...args) · p.keys('ctrl+t', …) · p.type(text) · p.click(x, y) · p.clickOn(selector)
//   p.wheel(4, n, 'ctrl')
//   p.screenshot(file)
//   p.cmds · p.invokes · p.layout('ara') · p.close()
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before, describe, test } from 'node:test';
import { startServer, decodeCommand, companyShell, COMPANY_HOST, USER, waitFor } from './harness.mjs';
import { state } from '../../fake_server/routes/odoo.mjs';
import { pageScript } from './script.mjs';
import { distFile, fakeShell } from './local_page.mjs';

const run = promisify(execFile);
const repo = fileURLToPath(new URL('../../../', import.meta.url));
export const WEBDRIVER = '/usr/bin/WebKitWebDriver';
const SOURCE = fileURLToPath(new URL('./test_browser.c', import.meta.url));
const BINARY = path.join(repo, 'build', 'web', 'qel-test-browser');

// Physical keys by their keycode on a pc105 keyboard, so that a key is the same key whatever the
// layout (xdotool would otherwise look for a key that gives the character on the current layout).
// A number that is also a key name ("9") is that key to xdotool, not a keycode: none here is.
export const KEYCODE = {
  t: 28, w: 25, n: 57, r: 27, c: 54, a: 38, 1: 10, 2: 11, 3: 12, 0: 19,
  slash: 61, tab: 23, minus: 20, equal: 21, enter: 36,
};

function missing() {
  for (const f of [WEBDRIVER, '/usr/bin/Xvfb', '/usr/bin/xdotool', '/usr/bin/setxkbmap']) {
    if (!fs.existsSync(f)) return `${f} is missing: WebKit page tests skipped`;
  }
  try { execFileSync('pkg-config', ['--exists', 'webkit2gtk-4.1']); } catch { return 'webkit2gtk-4.1 headers are missing: WebKit page tests skipped'; }
  return null;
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

// An X server of the suite's own: a layout set in one suite cannot reach another's keys.
async function startX() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'],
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

async function startDriver(display) {
  const port = await freePort();
  const proc = spawn(WEBDRIVER, [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, DISPLAY: display } });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    try { return (await fetch(`${url}/status`)).ok; } catch { return false; }
  }, { timeout: 15000, what: 'WebKitWebDriver' });
  return { url, close: () => proc.kill() };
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

// The program's own pages (dist/) at http://localhost:PORT, a secure origin as the program's own scheme is.
function localPages() {
  return {
    method: 'GET', path: /^\/[\w.]+$/, when: (r) => r.host === 'localhost',
    handle: (r) => {
      const name = r.path.slice(1);
      if (!fs.existsSync(path.join(repo, 'dist', name))) return { status: 404, headers: {}, body: '' };
      const type = name.endsWith('.css') ? 'text/css; charset=utf-8' : 'text/html; charset=utf-8';
      return { status: 200, headers: { 'content-type': type }, body: distFile(name) };
    },
  };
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
    test(name, { skip: why }, () => {});
    return;
  }
  describe(name, () => {
    const env = { pages: [] };
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qel-webkit-'));
    let seq = 0;
    before(async () => {
      buildBrowser();
      env.server = await startServer({ extra: [localPages(), {
        method: 'POST', path: '/__qeltest__/invoke', handle: () => ({ status: 204, headers: {}, body: '' }),
      }] });
      env.x = await startX();
      env.display = env.x.display;
      env.driver = await startDriver(env.display);
      env.localOrigin = `http://localhost:${env.server.port}`;
    });
    afterEach(async () => {
      for (const p of env.pages.splice(0)) await p.close();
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
    //   replies:  the company page API's replies per command
    //   local:    the local pages' fake page API (local_page.mjs), with this configuration
    //   testmode: set window.__QEL_TESTMODE first; before / after: scripts around the page script
    //   cookies:  [{name, value}] set on the company host before the page loads
    //   size:     [width, height] of the window
    env.open = async (url, opts = {}) => {
      const { Builder } = await import('selenium-webdriver');
      // WebKitWebDriver holds one session at a time.
      for (const old of env.pages.splice(0)) await old.close();
      const n = ++seq;
      const title = `qel-test-${process.pid}-${n}`;
      const company = opts.company ?? !url.startsWith(env.localOrigin);
      const scripts = [];
      const add = (text) => {
        const f = path.join(dir, `${n}-${scripts.length}.js`);
        fs.writeFileSync(f, text);
        scripts.push(`--init-script=${f}`);
      };
      if (opts.testmode) add('window.__QEL_TESTMODE = true;');
      if (opts.local) add(`(${fakeShell})(${JSON.stringify(opts.local)});`);
      if (company) add(`(${recordToServer})(); (${companyShell})(${JSON.stringify(opts.replies ?? {})});`);
      if (opts.before) add(opts.before);
      if (company) add(pageScript());
      if (opts.after) add(opts.after);
      const [w, h] = opts.size ?? [1000, 700];
      const driver = await new Builder().usingServer(env.driver.url).withCapabilities({
        browserName: 'qel-test-browser',
        'webkitgtk:browserOptions': {
          binary: BINARY,
          args: ['--automation', `--proxy=http://127.0.0.1:${env.server.port}`, `--title=${title}`, `--size=${w}x${h}`, ...scripts],
        },
      }).build();
      const since = env.server.requests.length;
      const xenv = { ...process.env, DISPLAY: env.display };
      const x = (cmd, args) => run(cmd, args, { env: xenv, timeout: 10000 });
      const win = (await waitFor(async () => {
        try { return (await x('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).stdout.trim().split('\n')[0]; } catch { return ''; }
      }, { what: 'the browser window' }));
      const mine = () => env.server.requests.slice(since);
      const p = {
        driver, window: win,
        // Page commands sent since the page opened, decoded ({c, a?, n?, d}).
        get cmds() {
          return mine().filter((q) => q.path.startsWith('/__qelcmd__')).map((q) => decodeCommand(`http://x${q.path}${q.query}`));
        },
        // Calls of the company page API ({command, args}).
        get invokes() {
          return mine().filter((q) => q.path === '/__qeltest__/invoke').map((q) => JSON.parse(q.body));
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
          await x('xdotool', ['type', '--delay', '30', text]);
        },
        // A real click at (x, y) of the page's viewport.
        async click(cx, cy, button = 1) {
          await x('xdotool', ['mousemove', '--window', win, String(cx), String(cy)]);
          await x('xdotool', ['click', String(button)]);
        },
        // A real click at the middle of the element that matches selector, scrolled into view first.
        async clickOn(selector, button = 1) {
          const at = await driver.executeScript((sel) => {
            const e = document.querySelector(sel);
            if (!e) return null;
            e.scrollIntoView({ block: 'center', inline: 'center' });
            const r = e.getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
          }, selector);
          if (!at) throw new Error(`no element ${selector}`);
          await p.click(at[0], at[1], button);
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
        // The keyboard layout of the suite's display (setxkbmap), e.g. 'ara'; 'us' again at close.
        layout: (l) => x('setxkbmap', ['-layout', l]),
        async screenshot(file) {
          fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
          return file;
        },
        async close() {
          if (p.closed) return;
          p.closed = true;
          await Promise.race([driver.quit().catch(() => {}), new Promise((r) => setTimeout(r, 5000).unref())]);
          await x('setxkbmap', ['-layout', 'us']).catch(() => {});
        },
      };
      env.pages.push(p);
      if (opts.cookies) {
        // A cookie belongs to a loaded document of its host: a blank page of the host first.
        await driver.get(`http://${COMPANY_HOST}/blank`);
        for (const c of opts.cookies) await driver.manage().addCookie({ path: '/', ...c });
      }
      await driver.get(url);
      return p;
    };
    body(env);
  });
}
