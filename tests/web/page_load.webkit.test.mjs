// A company page loading while the page layer sends its commands, in WebKitGTK: a long <head>
// script (as Odoo's asset bundle is), a slow stylesheet, a document written in pieces, a page that
// navigates itself early, a link and a form post pending. Nothing the page layer does may stop or
// replace the page's own loading: the body is there, the page's own scripts ran, and the commands
// sent meanwhile (the probe, real keys) still arrive. The slow parts are replies the test server
// holds until the test lets them go, so each key is pressed while its load is surely pending.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor, sent, COMPANY_HOST } from './lib/harness.mjs';
import { webkitSuite, sessionCookie } from './lib/webkit.mjs';

const NO_HINT = "try { localStorage.setItem('qel_hint_day', new Date().toISOString().slice(0, 10)); } catch (e) {}";
const ORIGIN = `http://${COMPANY_HOST}`;

const html = (text) => ({ status: 200, headers: { 'content-type': 'text/html; charset=utf-8' }, body: text });
const typed = (type, text) => ({ status: 200, headers: { 'content-type': type }, body: text });
// The page's own script at the end of its body counts its runs; the body is what Odoo loses.
const BODY = '<body><p id="own-body">page body</p><a id="go" href="/load/landed">on</a>' +
  '<form id="post" method="post" action="/load/landed"><input name="q" value="1"><button id="send">send</button></form>' +
  '<script>window.__ownRan = (window.__ownRan || 0) + 1;</script></body></html>';
const doc = (head) => `<!DOCTYPE html><html><head><meta charset="utf-8"><title>load</title>${head}</head>${BODY}`;

webkitSuite('page loads beside the page layer (WebKitGTK)', (env) => {
  // A reply held by the server: `arrived` once the request is in, sent once the test has let it go
  // and at least `ms` after it came (the load is at least that slow, as the real one was).
  function hold(method, path, reply, ms) {
    let release;
    let arrived;
    const let_go = new Promise((r) => { release = r; });
    const came = new Promise((r) => { arrived = r; });
    env.server.override(method, path, async (req) => {
      arrived();
      await Promise.all([let_go, new Promise((r) => setTimeout(r, ms))]);
      return typeof reply === 'function' ? reply(req) : reply;
    }, { times: 1 });
    return { came, release };
  }

  // A reply sent at once; `came` once its request is in.
  function served(method, path, reply) {
    let arrived;
    const came = new Promise((r) => { arrived = r; });
    env.server.override(method, path, () => { arrived(); return reply; }, { times: 1 });
    return { came, release() {} };
  }

  const rows = [
    // Odoo's bundle runs for seconds in <head>, keeping the parser busy.
    ...[500, 2500, 5000].map((ms) => ({
      name: `a ${ms / 1000} s script running in <head>`,
      routes: () => served('GET', '/load/busy', html(doc(`<script>window.__t0 = Date.now();
        while (Date.now() - window.__t0 < ${ms}) { /* busy */ }
        window.__bundleRan = true;</script>`))),
      own: () => window.__bundleRan === true,
      start: '/load/busy',
    })),
    ...[500, 2500, 5000].map((ms) => ({
      name: `a ${ms / 1000} s script loading in <head>`,
      routes() {
        env.server.override('GET', '/load/head', () => html(doc('<script src="/load/bundle.js"></script>')), { times: 1 });
        return hold('GET', '/load/bundle.js', typed('text/javascript', 'window.__bundleRan = true;'), ms);
      },
      own: () => window.__bundleRan === true,
      start: '/load/head',
    })),
    {
      name: 'a slow stylesheet before a <head> script',
      routes() {
        env.server.override('GET', '/load/styled', () => html(doc('<link rel="stylesheet" href="/load/style.css">' +
          '<script>window.__styled = getComputedStyle(document.documentElement).color;</script>')), { times: 1 });
        return hold('GET', '/load/style.css', typed('text/css', 'html { color: rgb(1, 2, 3); }'), 2500);
      },
      own: () => window.__styled === 'rgb(1, 2, 3)',
      start: '/load/styled',
    },
    {
      name: 'a document written in pieces',
      routes() {
        let release;
        let arrived;
        const let_go = new Promise((r) => { release = r; });
        const came = new Promise((r) => { arrived = r; });
        env.server.override('GET', '/load/pieces', () => ({
          status: 200, headers: { 'content-type': 'text/html; charset=utf-8' },
          async write(send) {
            send('<!DOCTYPE html><html><head><meta charset="utf-8"><title>load</title>' +
              '<script>window.__firstPiece = true;</script>' + ' '.repeat(2048));
            arrived();
            await let_go;
            await new Promise((r) => setTimeout(r, 1500));
            send('</head>');
            await new Promise((r) => setTimeout(r, 1000));
            send(BODY);
          },
        }), { times: 1 });
        return { came, release };
      },
      own: () => window.__firstPiece === true,
      start: '/load/pieces',
    },
    {
      name: 'a page that navigates itself from its <head>',
      routes() {
        env.server.override('GET', '/load/hop', () => html(doc("<script>location.replace('/load/landed');</script>")), { times: 1 });
        return hold('GET', '/load/landed', html(doc('<script>window.__landed = true;</script>')), 2500);
      },
      own: () => window.__landed === true,
      start: '/load/hop',
      end: '/load/landed',
    },
    {
      name: 'a link the user clicked',
      routes() { return hold('GET', '/load/landed', html(doc('<script>window.__landed = true;</script>')), 2500); },
      own: () => window.__landed === true,
      click: '#go',
      end: '/load/landed',
    },
    {
      name: 'a form the user sent',
      routes() { return hold('POST', '/load/landed', html(doc('<script>window.__landed = true;</script>')), 2500); },
      own: () => window.__landed === true,
      click: '#send',
      end: '/load/landed',
    },
  ];

  test('the page keeps its body and its own scripts, and the commands sent meanwhile arrive', async () => {
    const p = await env.open(`${ORIGIN}/blank`, { before: NO_HINT, cookies: [sessionCookie()] });
    const failures = [];
    for (const row of rows) {
      // the page the row starts from: a loaded company page, its own probe already sent
      env.server.override('GET', '/load/from', () => html(doc('')), { times: 1 });
      const earlier = p.cmds.length;
      await p.goto(`${ORIGIN}/load/from`);
      await waitFor(() => p.cmds.slice(earlier).some((c) => c.c === 'probe'), { what: `${row.name}: the first page's probe` });
      const before = p.cmds.length;
      const held = row.routes();
      if (row.click) await p.clickOn(row.click);
      else await p.eval((path) => { location.href = path; }, row.start);
      await held.came;
      // real keys while the load is pending: a new tab and a zoom step
      await p.keys('ctrl+t', 'ctrl+equal');
      await waitFor(() => sent(p.cmds.slice(before)).length >= 2, { what: `${row.name}: the keys' commands` }).catch(() => {});
      held.release();
      const end = row.end ?? row.start;
      let state;
      try {
        state = await waitFor(() => p.eval((want, own) => {
          if (location.pathname !== want || document.readyState !== 'complete') return null;
          return { body: !!document.getElementById('own-body'), ownRan: window.__ownRan || 0, own: new Function(`return (${own})()`)() };
        }, end, row.own.toString()), { timeout: 30000, what: `${row.name}: ${end} loaded` });
      } catch (e) {
        const now = await p.eval(() => ({ path: location.pathname, ready: document.readyState, body: !!document.body }))
          .catch((x) => String(x));
        failures.push(`${row.name}: ${e.message}, the page: ${JSON.stringify(now)}`);
        continue;
      }
      if (!state.body || state.ownRan !== 1 || !state.own) failures.push(`${row.name}: ${JSON.stringify(state)}`);
      const got = sent(p.cmds.slice(before));
      if (JSON.stringify(got) !== JSON.stringify([{ c: 'tab_new' }, { c: 'zoom', a: 'in' }])) {
        failures.push(`${row.name}: the keys sent ${JSON.stringify(got)}`);
      }
      // the new document's own probe
      try {
        await waitFor(() => p.cmds.slice(before).some((c) => c.c === 'probe'), { what: 'the probe' });
      } catch (e) {
        failures.push(`${row.name}: ${e.message}`);
      }
    }
    assert.deepEqual(failures, []);
  });
});
