// What the fake server copies of the real Odoo 18 (each checked against it with curl): the session
// cookie, the CSRF refusal, the login page of a logged-in user, a route that needs a session, an
// attachment's disposition, the service worker and its offline page, the web client's document,
// the 404 page of a route it does not have.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import routes from '../fake_server/routes/index.mjs';
import { CSRF, PASSWORD, USER, notFoundPage, resetState, state } from '../fake_server/routes/odoo.mjs';

// As the fake server takes a request: the first route that matches, else the 404 page.
async function ask(method, target, { cookie = '', body = '' } = {}) {
  const url = new URL(target, 'https://erp.qelvora-group.test');
  const route = routes.find((r) => r.method === method && (r.path instanceof RegExp ? r.path.test(url.pathname) : r.path === url.pathname));
  const reply = !route ? notFoundPage() : await route.handle({ method, host: url.hostname, path: url.pathname, url, headers: { cookie }, body: Buffer.from(body) });
  const headers = {};
  for (const [k, v] of Object.entries(reply.headers ?? {})) headers[k.toLowerCase()] = v;
  return { status: reply.status ?? 200, headers, body: String(reply.body ?? '') };
}

test('the fake answers as the real server does', async () => {
  resetState();
  const form = (fields) => new URLSearchParams(fields).toString();
  const login = await ask('POST', '/web/login', { body: form({ csrf_token: CSRF, login: USER, password: PASSWORD, redirect: '/odoo' }) });
  assert.equal(login.status, 303);
  assert.equal(login.headers.location, '/odoo');
  assert.match(login.headers['set-cookie'], /^session_id=[^;]+; Expires=\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} GMT; Max-Age=604800; HttpOnly; Path=\/$/);
  const cookie = login.headers['set-cookie'].split(';')[0];
  assert.equal(state.sessions.size, 1);

  const cases = [
    // [what, method, target, with the session, status, what the reply holds]
    ['a form post without its CSRF token', 'POST', '/web/login', false, 400, { body: /<title>400 Bad Request<\/title>[\s\S]*Session expired \(invalid CSRF token\)/ }],
    ['the login page of a logged-in user with a redirect', 'GET', '/web/login?redirect=/odoo/contacts', true, 303, { location: '/odoo/contacts' }],
    ['the redirect kept to the server\'s own paths', 'GET', '/web/login?redirect=https://evil.test/x', true, 303, { location: '/x' }],
    ['the login page of a logged-in user without one', 'GET', '/web/login', true, 200, { body: /name="csrf_token"/ }],
    ['the login page without a session', 'GET', '/web/login?redirect=/odoo', false, 200, { body: /name="csrf_token"/ }],
    ['a page that needs a session, without one', 'GET', '/odoo/contacts', false, 303, { location: '/web/login?redirect=%2Fodoo%2Fcontacts%3F' }],
    ['the web client without a session', 'GET', '/web', false, 303, { location: '/web/login?redirect=%2Fweb%3F' }],
    ['the web client: its bundle a long script in <head>', 'GET', '/web', true, 200, { body: /<script>[^<]*while \(Date\.now\(\) - t < 2500\)[\s\S]*<\/head>/ }],
    ['the web client\'s menu data, with the actions\' paths', 'GET', '/web/webclient/load_menus/1734460000000', true, 200, { body: /"1":\{"id":1,"name":"Contacts","xmlid":"contacts\.menu_contacts","appID":1,"actionID":12,"actionModel":"ir\.actions\.act_window","actionPath":"contacts","children":\[2\]\}/ }],
    ['an attachment to download', 'GET', '/web/content/5?download=true', true, 200, { disposition: 'attachment; filename=price-list.txt' }],
    ['an attachment to show', 'GET', '/web/content/5', true, 200, { disposition: 'inline; filename=price-list.txt' }],
    ['an attachment without a session', 'GET', '/web/content/5?download=true', false, 404, {}],
    ['the service worker, allowed over /odoo', 'GET', '/web/service-worker.js', false, 200, { allowed: '/odoo', body: /\/odoo\/offline/ }],
    ['its offline page, public', 'GET', '/odoo/offline', false, 200, { body: /You are offline/ }],
    ['a route the server does not have', 'GET', '/web/no_such_route', true, 404, { body: /<title>Odoo<\/title>[\s\S]*We couldn't find the page you're looking for!/ }],
    ['a post to a route it does not have: the same page', 'POST', '/no/such/route', false, 404, { body: /<title>Odoo<\/title>[\s\S]*Error 404/ }],
  ];
  for (const [what, method, target, withSession, status, want] of cases) {
    const r = await ask(method, target, { cookie: withSession ? cookie : '', body: method === 'POST' ? form({ login: USER, password: PASSWORD }) : '' });
    assert.equal(r.status, status, what);
    if (want.location) assert.equal(r.headers.location, want.location, what);
    if (want.body) assert.match(r.body, want.body, what);
    if (want.disposition) assert.equal(r.headers['content-disposition'], want.disposition, what);
    if (want.allowed) assert.equal(r.headers['service-worker-allowed'], want.allowed, what);
  }
  // the web client's page registers the worker where the engine has one
  assert.match((await ask('GET', '/odoo/contacts/5', { cookie })).body, /navigator\.serviceWorker\.register\('\/web\/service-worker\.js', \{ scope: '\/odoo' \}\)/);
});
