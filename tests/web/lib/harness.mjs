// Browser-test harness: the fake Odoo routes on a loopback HTTP server, headless Chromium that
// resolves the company domain to it, a fake page API that records invoke calls, and capture of
// the page-command navigations.
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import odooRoutes, { notFoundPage, resetState, state, USER, PASSWORD, CSRF } from '../../fake_server/routes/odoo.mjs';
import ai from '../../fake_server/routes/ai.mjs';
import { pageScript, HOST_SUFFIX } from './script.mjs';

export const CHROMIUM = '/usr/bin/chromium';
export const HAVE_CHROMIUM = fs.existsSync(CHROMIUM);
export const COMPANY_HOST = `erp${HOST_SUFFIX}`;
export { USER, PASSWORD, CSRF };

// A group of browser tests sharing one fake server and one browser (env.server, env.browser);
// without the browser it is one failing test that names it.
export function browserSuite(name, body) {
  if (!HAVE_CHROMIUM) {
    test(name, () => { throw new Error(`browser tests cannot run, missing: ${CHROMIUM}`); });
    return;
  }
  describe(name, () => {
    const env = {};
    before(async () => {
      env.server = await startServer();
      env.browser = await launch(env.server);
    });
    after(async () => {
      // bounded: a page caught in a reload must not keep the run alive
      const bounded = (p) => Promise.race([p, new Promise((r) => setTimeout(r, 10000).unref())]);
      await bounded(env.browser?.close());
      await bounded(env.server?.close());
    });
    body(env);
  });
}

// Pages only the browser tests need besides the Odoo routes.
const extraRoutes = [
  {
    method: 'GET', path: '/qel/checkin',
    handle: () => page('<h1>الحضور</h1><button id="qel_checkin_btn">تسجيل الحضور</button>', 'الحضور'),
  },
  { method: 'GET', path: /^\/__qelcmd__/, handle: () => ({ status: 204, headers: {}, body: '' }) },
  { method: 'GET', path: '/blank', handle: () => page('<p>…</p>', '') },
  // The test's cookies, set as the server sets them: WebKitWebDriver 2.54 does not send a cookie
  // that its addCookie made with the next request. ?c= holds [{name, value, httpOnly}] as JSON.
  {
    method: 'GET', path: '/__test/cookies',
    handle: ({ url }) => {
      let list;
      try { list = JSON.parse(url.searchParams.get('c') ?? '[]'); } catch { list = []; }
      const token = /^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/;
      const set = (Array.isArray(list) ? list : [])
        .filter((c) => token.test(String(c?.name)) && token.test(String(c?.value)))
        .map((c) => `${c.name}=${c.value}; Path=/${c.httpOnly ? '; HttpOnly' : ''}`);
      return { ...page('<p>…</p>', ''), headers: { 'content-type': 'text/html; charset=utf-8', 'set-cookie': set } };
    },
  },
  {
    method: 'GET', path: '/slow',
    handle: () => new Promise((r) => setTimeout(() => r(page('<p>slow page arrived</p>', 'slow')), 2500)),
  },
  {
    method: 'GET', path: '/shadow',
    handle: () => page(`<div id="qel-ai-host"></div><a id="outside" href="/odoo/contacts/7">outside</a>
<script>
  const root = document.getElementById('qel-ai-host').attachShadow({ mode: 'open' });
  root.innerHTML = '<a id="inside" href="/odoo/contacts/9">inside link</a><button id="btn">send</button>';
</script>`, 'shadow'),
  },
];

// A small HTML page as the fake server's reply.
export function page(body, title) {
  return {
    status: 200, headers: { 'content-type': 'text/html; charset=utf-8' },
    body: `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`,
  };
}

// extra: routes that come before all others (method, path, handle, and optionally when(req)).
// The fake page API of a company page, run in the page: every call goes to window.__qelRecord(command,
// argsJson), which each harness provides, and answers as the reply table says ('reject',
// 'reject-once', 'none'; else null; window.__qelReplies, when a test sets it, wins).
export function companyShell(replies) {
  const used = {};
  window.__QEL_SHELL = {
    core: {
      invoke(command, args) {
        window.__qelRecord(command, JSON.stringify(args === undefined ? null : args));
        const how = (window.__qelReplies || replies)[command];
        if (how === 'none') return undefined;
        if (how === 'reject' || (how === 'reject-once' && !used[command])) {
          used[command] = true;
          return Promise.reject('refused');
        }
        return Promise.resolve(null);
      },
    },
    event: { listen() { return Promise.resolve(() => {}); } },
  };
}

export async function startServer({ extra = [] } = {}) {
  const requests = [];
  const overrides = [];
  const routes = [...extra, ...odooRoutes, ...ai.routes, ...extraRoutes];
  resetState();
  ai.reset();
  const server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    const host = String(req.headers.host ?? '').replace(/:\d+$/, '');
    // A proxy's request names the whole address (WebKit reaches the company host through us).
    const url = /^https?:\/\//.test(req.url) ? new URL(req.url) : new URL(`http://${host || 'localhost'}${req.url}`);
    const rec = { method: req.method, host, path: url.pathname, query: url.search, headers: req.headers, body: body.toString('utf8'), time: Date.now() };
    requests.push(rec);
    const r = { method: req.method, host, path: url.pathname, url, headers: req.headers, body };
    const match = (x) => x.method === req.method && (x.path instanceof RegExp ? x.path.test(url.pathname) : x.path === url.pathname)
      && (!x.when || x.when(r));
    let reply;
    const ov = overrides.find(match);
    try {
      if (ov) {
        if (ov.times !== undefined && --ov.times <= 0) overrides.splice(overrides.indexOf(ov), 1);
        reply = await ov.handle(r);
        if (reply === 'hang') return;
      } else {
        const route = routes.find(match);
        reply = route ? await route.handle(r) : notFoundPage();
      }
    } catch (e) {
      reply = { status: 500, headers: {}, body: String(e.stack ?? e) };
    }
    res.writeHead(reply.status ?? 200, reply.headers ?? {});
    // A reply written in pieces: write(send) sends each and resolves when the last is out.
    if (typeof reply.write === 'function') {
      try { await reply.write((text) => res.write(text)); } catch { /* the page went away */ }
      res.end();
      return;
    }
    res.end(reply.body ?? '');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  return {
    port,
    origin: `http://${COMPANY_HOST}:${port}`,
    plainOrigin: `http://127.0.0.1:${port}`,
    requests,
    // A reply for method + path that wins over the routes; `times` limits it, `when(req)` narrows it.
    override(method, path, handle, opts = {}) { overrides.unshift({ method, path, handle, ...opts }); },
    clearOverrides() { overrides.length = 0; },
    rpcCalls() {
      return requests.filter((q) => q.path === '/web/dataset/call_kw').map((q) => JSON.parse(q.body).params);
    },
    close() { server.closeAllConnections?.(); return new Promise((r) => server.close(r)); },
  };
}

export async function launch(server) {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run',
      `--host-resolver-rules=MAP *${HOST_SUFFIX} 127.0.0.1:${server.port}`,
    ],
  });
}

export function decodeCommand(url) {
  return decodePayload(new URL(url).searchParams.get('d') ?? '');
}

// A page command's payload, in either Base64 form, as {c, a?, n?, d}.
export function decodePayload(d) {
  return { ...JSON.parse(Buffer.from(String(d), 'base64').toString('utf8')), d };
}

// A page command that the page layer sent by the page API rather than by navigation or title.
export const BRIDGE_COMMAND = 'page_command';

// A fresh context and page with the page script at document start, and records of what the
// script sent: `cmds` (page commands, decoded, whatever their channel) and `invokes` (the other
// calls of the fake page API).
//   shell:    put the fake page API in (default true); replies: {command: 'reject' | 'reject-once' | 'none'}
//   testmode: set window.__QEL_TESTMODE first
//   before/after: init script text to run before/after the page script
//   clock:    install playwright's fake clock before anything else ('paused': and stop it there;
//             from then on only runFor/fastForward move it)
export async function openPage(browser, opts = {}) {
  const { shell = true, replies = {}, testmode = false, before = '', after = '', clock = false, abortCommands = false, contextOptions = {} } = opts;
  const context = await browser.newContext({ locale: 'ar', ...contextOptions });
  const page = await context.newPage();
  // The fake clock first, so that the page script's own timers are the fake ones.
  if (clock) await page.clock.install();
  // Paused from the start, so that the page's own time does not depend on how long the load took.
  if (clock === 'paused') await page.clock.pauseAt(Date.now() + 1000);
  const cmds = [];
  const invokes = [];
  // Page commands come by whichever channel the page layer took: the page API's page_command too.
  await page.exposeFunction('__qelRecord', (command, argsJson) => {
    const args = JSON.parse(argsJson);
    if (command === BRIDGE_COMMAND) cmds.push(decodePayload(args?.d));
    else invokes.push({ command, args });
  });
  // Recorded as the request starts. By default the fake server answers 204 No Content, which
  // leaves the page where it is, as the native filter's cancel does; with abortCommands the
  // request is cancelled here instead (playwright's fake clock copes better with that, but the
  // interception is slower, so bursts of commands are checked without it).
  context.on('request', (req) => {
    if (new URL(req.url()).pathname.startsWith('/__qelcmd__')) cmds.push(decodeCommand(req.url()));
  });
  if (abortCommands) await context.route((u) => u.pathname.startsWith('/__qelcmd__'), (route) => route.abort('aborted'));
  if (testmode) await page.addInitScript('window.__QEL_TESTMODE = true;');
  if (shell) {
    await page.addInitScript(companyShell, replies);
  }
  if (before) await page.addInitScript(before);
  await page.addInitScript(pageScript());
  if (after) await page.addInitScript(after);
  return { context, page, cmds, invokes };
}

// Gives the context a live session, as a login through the form would.
export async function login(context) {
  const sid = `test-${Math.random().toString(16).slice(2)}`;
  state.sessions.set(sid, { login: USER, uid: 2 });
  await context.addCookies([{ name: 'session_id', value: sid, domain: COMPANY_HOST, path: '/', httpOnly: true }]);
}

// The limit costs its length only when the condition never comes, so it leaves room for a machine
// busy with other work.
export async function waitFor(fn, { timeout = 20000, interval = 25, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  const late = () => new Promise((r) => setTimeout(() => r(LATE), Math.max(0, end - Date.now())));
  for (;;) {
    // a check that itself never answers (an evaluation in a page stuck in a navigation) ends too
    const v = await Promise.race([fn(), late()]);
    if (v && v !== LATE) return v;
    if (Date.now() >= end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}
const LATE = Symbol('late');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Page commands without the probe and without the raw payload, as {c, a?, n?}.
// What the page asked for, without the probe, the payload and how long each waited in the page's
// queue (`w`, which the program judges opens by; its own tests look at it).
export function sent(cmds) {
  return cmds.filter((c) => c.c !== 'probe').map(({ d, w, ...rest }) => rest);
}

export function toastTexts(page) {
  return page.evaluate(() => [...document.querySelectorAll('#qel-toast .qel-tst .tx')].map((e) => e.textContent));
}

// Stops the page's fake clock (installed with clock: true): from here only runFor/fastForward move it.
export async function pauseClock(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 3000));
}
