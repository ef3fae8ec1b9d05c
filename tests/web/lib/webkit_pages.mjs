// The program's own pages (dist/) in WebKitGTK against the fake page API of local_page.mjs: the
// helpers of a page test over webkit.mjs, where every click, key and typed text is real X input.
//
//   localSuite(name, (env) => { ... })      one WebKitGTK browser per suite (webkit.mjs)
//   const h = await env.open('settings.html', cfg)
//   cfg: replies, shellAfter, noShell, clipboardRefuse (local_page.mjs's fakeShell), clock (a
//        stopped fake clock), denyClipboard (the page's own clipboard write refused), init
//        (a script before the page's), size, composeIM (the test browser's input method)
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

// Replaces the field's text as a user does: a click into it, Ctrl+A, then the new text typed when
// it is short plain ASCII, else pasted (a text area's Enter would send; xdotool types a character
// that the layout lacks through a key it remaps for it, and on a busy machine loses some; typing
// thousands of characters takes minutes).
export async function fillField(p, display, selector, text) {
  await p.clickOn(selector);
  // the page takes the focus from the click before the keys come
  await new Promise((r) => setTimeout(r, 150));
  const value = () => p.eval((sel) => {
    let e = null;
    let root = document;
    for (const part of sel.split('>>>')) { e = root.querySelector(part.trim()); root = e && (e.shadowRoot || e); }
    return e ? e.value : null;
  }, selector);
  // Once more when the field is not empty yet: now and then X loses the first key after a click,
  // as a user sees and presses again.
  for (let i = 0; i < 2 && (await value()) !== ''; i++) {
    await p.keys('ctrl+a', 'BackSpace');
    await new Promise((r) => setTimeout(r, 100));
  }
  if ((await value()) !== '') throw new Error(`${selector} was not emptied by Ctrl+A, Backspace`);
  if (!text) return;
  if (!/^[\x20-\x7e]*$/.test(text) || text.length > 200) {
    await setClipboard(display, text);
    await p.keys('ctrl+v');
  } else {
    await p.type(text);
  }
  // A paste comes through the X selection a while after the keys: a key pressed next (Enter)
  // must not overtake it.
  await waitFor(async () => (await value()) === text, { what: `the text in ${selector}` });
}

export function localSuite(name, body) {
  webkitSuite(name, (env) => {
    const wk = env.open;
    const suite = { ...env };
    Object.defineProperty(suite, 'display', { get: () => env.display });
    Object.defineProperty(suite, 'localOrigin', { get: () => env.localOrigin });
    suite.open = async (file, cfg = {}) => {
      const before = [ERRORS, cfg.init ?? '', cfg.denyClipboard ? DENY_CLIPBOARD : ''].join('\n');
      const { init, denyClipboard, clock, size, composeIM, ...local } = cfg;
      const p = await wk(`${env.localOrigin}/${file}`, {
        local, before, size: size ?? [600, 700], composeIM, ...(clock ? { clock: { time: Date.parse('2025-03-01T08:00:01Z') } } : {}),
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
    // A text that shows only a while (a toast line) counts too: from the first look on, the page
    // keeps every text the element had, so a slow turn of the driver does not miss it.
    waitText: (sel, want, timeout = 20000) => {
      let looks = 0;
      return waitFor(() => p.eval((s, w, fresh) => {
        const text = () => document.querySelector(s)?.textContent;
        const kept = (window.__qelTexts ??= {});
        if (fresh || !kept[s]) {
          kept[s]?.watch.disconnect();
          const seen = new Set();
          const watch = new MutationObserver(() => seen.add(text()));
          watch.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
          kept[s] = { seen, watch };
        }
        return text() === w || kept[s].seen.has(w);
      }, sel, want, looks++ === 0), { what: `${sel} to read ${JSON.stringify(want)}`, timeout });
    },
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

// A company page in WebKitGTK behind the few calls of a Playwright page that the sidebar tests
// use, every one of them real X input: locator(sel) finds the element in the sidebar's shadow
// root (else in the document; ">> nth=K", hasText pick one), then click, fill, press and
// selectOption act on it with the pointer and the keyboard; keyboard.press takes
// "Control+Shift+A"; mouse moves, presses and drags.
const KEY = { Control: 'ctrl', Shift: 'shift', Alt: 'alt', Enter: 'Return', Escape: 'Escape', End: 'End' };
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export function realPage(p, env, { host = '#qel-ai-host' } = {}) {
  const m = mouse(p, env.display);
  let at = [0, 0];
  let picks = 0;
  // xdotool names of a Playwright key: "Control+Shift+a", a lower-case letter with Shift, is
  // typed with Caps Lock on, as only that gives it.
  const keyNames = (spec) => {
    const parts = spec.split('+');
    const last = parts.pop();
    const mods = parts.map((x) => KEY[x] ?? x.toLowerCase());
    const key = KEY[last] ?? (last.length === 1 ? last.toLowerCase() : last);
    const combo = [...mods, key].join('+');
    return mods.includes('shift') && /^[a-z]$/.test(last) ? ['Caps_Lock', combo, 'Caps_Lock'] : [combo];
  };
  const page = {
    p,
    evaluate: (fn, arg) => p.eval(fn, arg === undefined ? null : arg),
    url: () => p.driver.getCurrentUrl(),
    goto: (u) => p.goto(u),
    reload: () => p.driver.navigate().refresh(),
    async waitForURL(pred) {
      await waitFor(async () => pred(new URL(await page.url())), { what: 'the address' });
    },
    keyboard: {
      async press(spec) { await p.keys(...keyNames(spec)); await pause(150); },
    },
    mouse: {
      async move(x, y, { steps = 1 } = {}) {
        const [x0, y0] = at;
        for (let i = 1; i <= steps; i++) await m.move(x0 + ((x - x0) * i) / steps, y0 + ((y - y0) * i) / steps);
        at = [x, y];
      },
      down: () => m.down(),
      up: () => m.up(),
    },
    clock: {
      async runFor(ms) {
        for (let left = ms; left > 0; left -= 20000) await p.clock.runFor(Math.min(left, 20000));
      },
    },
    locator(selector, { hasText } = {}) {
      const [sel, nth] = selector.split(/\s*>>\s*nth=/);
      let index = nth === undefined ? 0 : Number(nth);
      // A selector for the pointer helpers: the element marked where it is found.
      const pick = async () => waitFor(() => p.eval((hostSel, s, i, text, mark) => {
        const h = document.querySelector(hostSel);
        const inShadow = h && h.shadowRoot && h.shadowRoot.querySelector(s);
        const root = inShadow ? h.shadowRoot : document;
        let all = [...root.querySelectorAll(s)];
        if (text !== null) all = all.filter((e) => e.textContent.includes(text));
        const e = all[i < 0 ? all.length + i : i];
        if (!e) return null;
        e.setAttribute('data-qel-pick', String(mark));
        return `${inShadow ? `${hostSel} >>> ` : ''}[data-qel-pick="${mark}"]`;
      }, host, sel, index, hasText ?? null, ++picks), { what: `the element ${selector}` });
      const focused = () => p.eval((hostSel, s) => {
        const h = document.querySelector(hostSel);
        const r = h && h.shadowRoot;
        return !!r && !!r.activeElement && r.activeElement === r.querySelector(s);
      }, host, sel);
      const loc = {
        first() { index = 0; return loc; },
        async click() { await p.clickOn(await pick()); await pause(150); },
        async boundingBox() {
          const target = await pick();
          const [h, inner] = target.split(' >>> ');
          return p.eval((hs, is) => {
            const e = is ? document.querySelector(hs).shadowRoot.querySelector(is) : document.querySelector(hs);
            const r = e.getBoundingClientRect();
            return { x: r.left, y: r.top, width: r.width, height: r.height };
          }, h, inner ?? null);
        },
        // The text replaced as a user does (webkit_pages.mjs fillField), into the element clicked.
        async fill(text) { await fillField(p, env.display, await pick(), text); await pause(100); },
        // A key into the element, clicked first when it does not have the focus.
        async press(spec) {
          if (!(await focused())) await loc.click();
          await p.keys(...keyNames(spec));
          await pause(150);
        },
        // The option chosen from the list the select opens, with the arrow keys and Enter.
        async selectOption(value) {
          const target = await pick();
          const [h, inner] = target.split(' >>> ');
          const steps = await p.eval((hs, is, v) => {
            const e = document.querySelector(hs).shadowRoot.querySelector(is);
            const want = [...e.options].findIndex((o) => o.value === v);
            return want < 0 ? null : want - e.selectedIndex;
          }, h, inner, value);
          if (steps === null) throw new Error(`no option ${value} in ${selector}`);
          await p.clickOn(target);
          await pause(400);
          const key = steps < 0 ? 'Up' : 'Down';
          await p.keys(...Array(Math.abs(steps)).fill(key), 'Return');
          await pause(200);
        },
      };
      return loc;
    },
    // A reply for one path, as Playwright's route gives: from the test server.
    route(pathname, reply) { env.server.override('GET', pathname, reply, { times: 1 }); },
  };
  return page;
}
