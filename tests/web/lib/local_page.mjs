// The program's own pages (dist/) in headless Chromium, served at a secure origin as the shell
// serves them, with a fake page API in front of them: every invoke call is recorded, and each
// command answers from a script of replies that the test gives and can change.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test, before, after, afterEach } from 'node:test';

export const CHROMIUM = '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--no-first-run'];
const repo = fileURLToPath(new URL('../../../', import.meta.url));
// localhost is a secure context, as the program's own scheme is.
export const ORIGIN = 'http://localhost:8777';
export const DEFAULT_SERVER_URL = 'https://erp.qelvora-group.test';

// The page as the asset packer embeds it.
export function distFile(name) {
  const text = fs.readFileSync(path.join(repo, 'dist', name), 'utf8');
  return text.replaceAll('__QEL_DEFAULT_SERVER_URL__', DEFAULT_SERVER_URL);
}

// Runs in the page before its own scripts. Replies, per command, are a list used in turn (the
// last one repeats): {ok: value} resolves, {err: text} rejects with the text, {error: message}
// rejects with an Error, {hold: true} waits for __fake.release(command, reply), {never: true}
// never answers; {after: ms} delays any of them on the page's clock.
export function fakeShell(cfg) {
  const calls = [];
  const held = [];
  const used = {};
  const fake = {
    calls, held, replies: cfg.replies || {}, clipboard: [], windowOps: [],
    clipboardRefuse: !!cfg.clipboardRefuse,
    // Answers the oldest held call of that command.
    release(command, reply) {
      const i = held.findIndex((h) => h.command === command);
      if (i < 0) throw new Error(`no held call of ${command}`);
      const [h] = held.splice(i, 1);
      settle(reply, h.resolve, h.reject);
    },
  };
  window.__fake = fake;
  function settle(reply, resolve, reject) {
    if ('ok' in reply) resolve(reply.ok);
    else if ('err' in reply) reject(reply.err);
    else if ('error' in reply) reject(new Error(reply.error));
    else resolve(null);
  }
  const core = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)), t: Date.now() });
      const list = fake.replies[command] || [{ ok: null }];
      const n = used[command] = (used[command] || 0) + 1;
      const reply = list[Math.min(n - 1, list.length - 1)];
      return new Promise((resolve, reject) => {
        const go = () => {
          if (reply.never) return;
          if (reply.hold) { held.push({ command, resolve, reject }); return; }
          settle(reply, resolve, reject);
        };
        if (reply.after) setTimeout(go, reply.after); else go();
      });
    },
  };
  const shell = {
    core,
    window: {
      close() { fake.windowOps.push('close'); return Promise.resolve(null); },
      hide() { fake.windowOps.push('hide'); return Promise.resolve(null); },
    },
    clipboard: {
      writeText(text) {
        if (fake.clipboardRefuse) return Promise.reject('clipboard unavailable');
        fake.clipboard.push(text);
        return Promise.resolve(null);
      },
    },
  };
  if (cfg.noShell) return;
  if (cfg.shellAfter) setTimeout(() => { window.__QEL_SHELL = shell; }, cfg.shellAfter);
  else window.__QEL_SHELL = shell;
}

// A group of page tests sharing one browser; env.open(page, cfg) opens a page and gives
// helpers. Without Chromium it is one failing test that names it.
export function pageSuite(name, body) {
  if (!fs.existsSync(CHROMIUM)) {
    test(name, () => { throw new Error(`page tests cannot run, missing: ${CHROMIUM}`); });
    return;
  }
  describe(name, () => {
    const env = { contexts: [] };
    before(async () => {
      const { chromium } = await import('playwright-core');
      env.browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
    });
    after(async () => {
      await env.browser?.close();
    });
    afterEach(async () => {
      for (const c of env.contexts.splice(0)) await c.close().catch(() => {});
    });

    // cfg: replies, shellAfter, noShell, clipboardRefuse (the shell's clipboard), clock (a fake clock, stopped),
    // grantClipboard / denyClipboard (the page's own clipboard write allowed / refused), init (script run first).
    // One context per page: a fake clock belongs to the whole context.
    env.open = async (file, cfg = {}) => {
      const context = await env.browser.newContext({ locale: 'ar', viewport: { width: 600, height: 700 } });
      env.contexts.push(context);
      await context.route(`${ORIGIN}/**`, (route) => {
        const name = new URL(route.request().url()).pathname.slice(1);
        if (!/^[\w.]+$/.test(name) || !fs.existsSync(path.join(repo, 'dist', name))) return route.fulfill({ status: 404, body: '' });
        const type = name.endsWith('.css') ? 'text/css; charset=utf-8' : 'text/html; charset=utf-8';
        return route.fulfill({ status: 200, contentType: type, body: distFile(name) });
      });
      if (cfg.grantClipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN });
      const page = await context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      // A stopped clock: from the start only h.run moves it.
      if (cfg.clock) {
        await page.clock.install({ time: new Date('2025-03-01T08:00:00Z') });
        await page.clock.pauseAt(new Date('2025-03-01T08:00:01Z'));
      }
      if (cfg.init) await page.addInitScript(cfg.init);
      if (cfg.denyClipboard) {
        await page.addInitScript(() => {
          navigator.clipboard.writeText = () => Promise.reject(new DOMException('Document is not focused.', 'NotAllowedError'));
        });
      }
      await page.addInitScript(fakeShell, cfg);
      await page.goto(`${ORIGIN}/${file}`);
      return pageHelpers(page, errors);
    };
    body(env);
  });
}

function pageHelpers(page, errors) {
  const h = {
    page, errors,
    calls: (command) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.command === c), command),
    count: async (command) => (await h.calls(command)).length,
    setReplies: (replies) => page.evaluate((r) => Object.assign(window.__fake.replies, r), replies),
    release: (command, reply) => page.evaluate(([c, r]) => window.__fake.release(c, r), [command, reply]),
    held: () => page.evaluate(() => window.__fake.held.map((x) => x.command)),
    run: async (ms) => { await page.clock.runFor(ms); await h.settle(); },
    text: (sel) => page.$eval(sel, (e) => e.textContent),
    cls: (sel) => page.$eval(sel, (e) => e.className),
    visible: (sel) => page.isVisible(sel),
    // Lets the page's settled promises run on (their callbacks are microtasks).
    settle: () => page.evaluate(() => 0),
    // Polled on a timer: a page in the background gets no animation frames. The limits are for a
    // machine short of cores, where a page and its browser can take seconds to answer.
    until: (fn, arg) => page.waitForFunction(fn, arg, { timeout: 10000, polling: 50 }),
    waitText: (sel, want, timeout = 10000) => page.waitForFunction(([s, w]) => {
      const e = document.querySelector(s);
      return e && e.textContent === w;
    }, [sel, want], { timeout, polling: 50 }),
  };
  return h;
}
