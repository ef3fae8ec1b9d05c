// The program's own pages (dist/) in WebKitGTK against the fake page API of local_page.mjs: the
// helpers of a page test over webkit.mjs, where every click, key and typed text is real X input.
//
//   localSuite(name, (env) => { ... })      one WebKitGTK browser per suite (webkit.mjs)
//   const h = await env.open('settings.html', cfg)
//   cfg: replies, shellAfter, noShell, clipboardRefuse (local_page.mjs's fakeShell), clock (a
//        stopped fake clock), denyClipboard (the page's own clipboard write refused), init
//        (a script before the page's), size
//   h.click(sel, how) · h.fill(sel, text) · h.keys(...) · h.check(sel, on)     real input
//   h.value(sel) · h.checked(sel) · h.disabled(sel) · h.attr(sel, name) · h.title() · h.text(sel)
//   h.cls(sel) · h.visible(sel) · h.calls(cmd) · h.count(cmd) · h.setReplies(r) · h.release(cmd, r)
//   h.run(ms) (the fake clock) · h.settle() · h.until(fn, arg) · h.waitText(sel, text) · h.errors()
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { webkitSuite } from './webkit.mjs';
import { waitFor } from './harness.mjs';

const run = promisify(execFile);

// Uncaught errors and unhandled rejections of the page, as a browser's console would list them.
export const ERRORS = `window.__errors = [];
window.addEventListener('error', (e) => window.__errors.push(String(e.error || e.message)));
window.addEventListener('unhandledrejection', (e) => window.__errors.push(String(e.reason)));`;

const DENY_CLIPBOARD = `navigator.clipboard.writeText = () => Promise.reject(new DOMException('Document is not focused.', 'NotAllowedError'));`;

// Puts text on the X clipboard of the display, as another program's copy does.
export function setClipboard(display, text) {
  return new Promise((resolve, reject) => {
    const c = spawn('xclip', ['-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'], env: { ...process.env, DISPLAY: display } });
    c.on('error', reject);
    c.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xclip ended (${code})`))));
    c.stdin.end(text);
  });
}

// Replaces the field's text as a user does: a click into it, Ctrl+A, then the new text typed, or
// pasted when it has line breaks or is long (a text area's Enter would send; typing thousands of
// characters takes minutes).
export async function fillField(p, display, selector, text) {
  await p.clickOn(selector);
  await p.keys('ctrl+a', 'BackSpace');
  if (!text) return;
  if (/\n/.test(text) || text.length > 200) {
    await setClipboard(display, text);
    await p.keys('ctrl+v');
  } else {
    await p.type(text);
  }
}

export function localSuite(name, body) {
  webkitSuite(name, (env) => {
    const wk = env.open;
    const suite = { ...env };
    Object.defineProperty(suite, 'display', { get: () => env.display });
    Object.defineProperty(suite, 'localOrigin', { get: () => env.localOrigin });
    suite.open = async (file, cfg = {}) => {
      const before = [ERRORS, cfg.init ?? '', cfg.denyClipboard ? DENY_CLIPBOARD : ''].join('\n');
      const { init, denyClipboard, clock, size, ...local } = cfg;
      const p = await wk(`${env.localOrigin}/${file}`, {
        local, before, size: size ?? [600, 700], ...(clock ? { clock: { time: Date.parse('2025-03-01T08:00:01Z') } } : {}),
      });
      await waitFor(() => p.eval(() => document.readyState !== 'loading'), { what: `${file} loaded` });
      return pageHelpers(p, env);
    };
    body(suite);
  });
}

function pageHelpers(p, env) {
  const on = (fn) => (sel, ...args) => p.eval(fn, sel, ...args);
  const h = {
    p,
    eval: (fn, ...args) => p.eval(fn, ...args),
    errors: () => p.eval(() => window.__errors),
    calls: (command) => p.eval((c) => window.__fake.calls.filter((x) => !c || x.command === c), command ?? null),
    count: async (command) => (await h.calls(command)).length,
    setReplies: (replies) => p.eval((r) => { Object.assign(window.__fake.replies, r); }, replies),
    release: async (command, reply) => { await p.eval((c, r) => window.__fake.release(c, r), command, reply); await h.settle(); },
    held: () => p.eval(() => window.__fake.held.map((x) => x.command)),
    // In steps under WebKitWebDriver's 30 s script timeout: its timer is the page's, so the fake
    // clock would fire it inside a longer move.
    async run(ms) {
      for (let left = ms; left > 0; left -= 20000) await p.clock.runFor(Math.min(left, 20000));
      await h.settle();
    },
    text: on((s) => document.querySelector(s).textContent),
    cls: on((s) => document.querySelector(s).className),
    value: on((s) => document.querySelector(s).value),
    checked: on((s) => document.querySelector(s).checked),
    disabled: on((s) => document.querySelector(s).disabled),
    attr: on((s, n) => document.querySelector(s).getAttribute(n)),
    title: () => p.eval(() => document.title),
    // Shown as a user sees it: a box of its own and not hidden by style.
    visible: on((s) => {
      const e = document.querySelector(s);
      if (!e) return false;
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
    }),
    // The page's settled promises run on (their callbacks are microtasks), and a turn of its tasks
    // (not a timer: a fake clock holds those).
    settle: () => p.eval(() => new Promise((r) => {
      const c = new MessageChannel();
      c.port1.onmessage = () => r(0);
      c.port2.postMessage(0);
    })),
    until: (fn, arg) => waitFor(() => p.eval(fn, arg ?? null), { what: String(fn) }),
    waitText: (sel, want, timeout = 10000) => waitFor(() => p.eval((s, w) => {
      const e = document.querySelector(s);
      return !!e && e.textContent === w;
    }, sel, want), { what: `${sel} to read ${JSON.stringify(want)}`, timeout }),
    // Real input.
    click: (sel, how) => p.clickOn(sel, how),
    keys: (...k) => p.keys(...k),
    fill: (sel, text) => fillField(p, env.display, sel, text),
    // A click on the box when it is not as wanted, as a user ticks or clears it.
    async check(sel, want = true) {
      if ((await h.checked(sel)) !== want) await p.clickOn(sel);
      await waitFor(async () => (await h.checked(sel)) === want, { what: `${sel} ${want ? 'ticked' : 'cleared'}` });
    },
  };
  return h;
}

// The pointer at a point of the page's viewport (the web view fills the window), for what a
// selector cannot name: a press on one element and the release on another, a drag, a point past
// the elements. Held and paused as webkit.mjs's own pointer, lest X drop a press.
export function mouse(p, display) {
  const x = (args) => run('xdotool', args, { env: { ...process.env, DISPLAY: display }, timeout: 10000 });
  const m = {
    async move(cx, cy) {
      await x(['windowfocus', '--sync', p.window]);
      await x(['mousemove', '--window', p.window, String(Math.round(cx)), String(Math.round(cy)), 'sleep', '0.05']);
    },
    down: (button = 1) => x(['mousedown', String(button), 'sleep', '0.02']),
    up: (button = 1) => x(['mouseup', String(button), 'sleep', '0.02']),
    async click(cx, cy, { button = 1, count = 1 } = {}) {
      await m.move(cx, cy);
      for (let i = 0; i < count; i++) {
        await m.down(button);
        await m.up(button);
      }
    },
    // Notches of the wheel: 4 up, 5 down, 6 left, 7 right.
    async wheel(cx, cy, button, times = 1) {
      await m.move(cx, cy);
      for (let i = 0; i < times; i++) {
        await m.down(button);
        await m.up(button);
      }
    },
    // A left-button drag through the points, in steps.
    async drag(from, ...to) {
      await m.move(...from);
      await m.down();
      let at = from;
      for (const next of to) {
        for (let i = 1; i <= 3; i++) {
          await x(['mousemove', '--window', p.window, String(Math.round(at[0] + ((next[0] - at[0]) * i) / 3)),
            String(Math.round(at[1] + ((next[1] - at[1]) * i) / 3)), 'sleep', '0.03']);
        }
        at = next;
      }
      return { release: () => m.up() };
    },
  };
  return m;
}
