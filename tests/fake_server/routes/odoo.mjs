// The Odoo side that the page script talks to: the login page (and the shapes of it that the
// login overlay must cope with), the login form post and session routes, /web/dataset/call_kw for
// the models the scripts use, and client pages with the structure the scripts read.
//
// Each route is { method, path (text or RegExp), handle(req) -> { status, headers, body } }, req being
// { method, host, path, url (URL), headers, body (Buffer) }.

export const USER = 'user@qelvora-group.test';
export const PASSWORD = 'S3cret-pass!';
export const CSRF = 'fake-csrf-token';

// Menu data as the web client's own request (/web/webclient/load_menus/<unique>) gives it:
// id -> { id, name, xmlid, appID, actionID, actionModel, actionPath, children }.
const menu = (id, name, xmlid, appID, actionID, actionPath, children) => (
  { id, name, xmlid, appID, actionID, actionModel: actionID ? 'ir.actions.act_window' : false, actionPath, children });
export const MENUS = {
  root: { id: 'root', name: 'root', xmlid: '', appID: false, actionID: false, actionModel: false, actionPath: false, children: [1, 10, 20] },
  1: menu(1, 'Contacts', 'contacts.menu_contacts', 1, 12, 'contacts', [2]),
  2: menu(2, 'Contacts', 'contacts.res_partner_menu_contacts', 1, 12, false, []),
  10: menu(10, 'Sales', 'sale.sale_menu_root', 10, false, false, [11, 12]),
  11: menu(11, 'Orders', 'sale.sale_order_menu', 10, false, false, [13]),
  13: menu(13, 'Orders', 'sale.menu_sale_order', 10, 80, false, []),
  12: menu(12, 'Quotations', 'sale.menu_sale_quotations', 10, 81, 'quotations', []),
  20: menu(20, 'Empty', 'base.menu_empty', 20, false, false, [21]),
  21: menu(21, 'Nothing', 'base.menu_nothing', 20, false, false, []),
  // an action without a path: Odoo 18 addresses it as /odoo/action-159, an older client by fragment
  119: menu(119, 'Contacts (older)', 'contacts.menu_older', 119, 159, false, []),
};

// ir.ui.menu's load_menus, as the model gives it: the action as "model,id", no path.
function modelMenus() {
  const out = {};
  for (const [k, m] of Object.entries(MENUS)) {
    out[k] = { id: m.id === 'root' ? false : m.id, name: m.name, xmlid: m.xmlid, app_id: m.appID, children: m.children,
      action: m.actionID ? `${m.actionModel},${m.actionID}` : false };
  }
  return out;
}

const ACTIONS = { 12: 'res.partner', 80: 'sale.order', 81: 'sale.order', 90: 'res.country' };
const ACTION_PATHS = { contacts: 12, quotations: 81, countries: 90 };
const XML_IDS = { 'contacts.action_contacts': 12, 'sale.action_orders': 80 };
const THREAD_MODELS = new Set(['res.partner', 'sale.order']);

// Process state of the fake: sessions and what the scripts created.
export const state = { sessions: new Map(), attachments: [], messages: [], nextId: 500 };

export function resetState() {
  state.sessions.clear();
  state.attachments = [];
  state.messages = [];
  state.nextId = 500;
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function html(body, status = 200, headers = {}) {
  return { status, headers: { 'content-type': 'text/html; charset=utf-8', ...headers }, body };
}

function json(value, status = 200) {
  return { status, headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) };
}

function redirect(location, headers = {}) {
  return { status: 303, headers: { location, ...headers }, body: '' };
}

function cookies(req) {
  const out = {};
  for (const part of String(req.headers.cookie ?? '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0) out[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  return out;
}

// The session of the request's session_id cookie, or null.
export function session(req) {
  const sid = cookies(req).session_id;
  return sid && state.sessions.has(sid) ? state.sessions.get(sid) : null;
}

// ---- login ----------------------------------------------------------------------------------------

// Shapes of the server's login page the overlay meets: ?variant=
//   late        the form is rendered 1.5 s after the page
//   btnprimary  no submit button, only a plain button.btn-primary
//   noredirect  no "redirect" input
//   invalid     a required field the overlay does not fill, so the browser finds the form invalid
//   swallow     a page script cancels every submit event, so a requested submit does nothing
//   dead        as swallow, and the plain submit does nothing either: no navigation ever starts
function loginPage({ variant = '', redirectTo = '', error = '', login = '', focusMs = 400 } = {}) {
  const button = variant === 'btnprimary'
    ? '<button type="button" class="btn btn-primary">Log in</button>'
    : '<button type="submit" class="btn btn-primary">Log in</button>';
  const form = `<form class="oe_login_form" role="form" method="post" action="/web/login">
  <input type="hidden" name="csrf_token" value="${CSRF}">
  <div class="mb-3 field-login">
    <label for="login" class="form-label">Email</label>
    <input type="text" placeholder="Email" name="login" id="login" required="required" autocapitalize="off" class="form-control" value="${escapeHtml(login)}">
  </div>
  <div class="mb-3 field-password">
    <label for="password" class="form-label">Password</label>
    <input type="password" placeholder="Password" name="password" id="password" required="required" autocomplete="current-password" maxlength="4096" class="form-control">
  </div>
  ${variant === 'invalid' ? '<input type="text" name="totp_token" required="required">' : ''}
  ${error ? `<p class="alert alert-danger" role="alert">${escapeHtml(error)}</p>` : ''}
  ${variant === 'noredirect' ? '' : `<input type="hidden" name="redirect" value="${escapeHtml(redirectTo)}">`}
  <div class="clearfix oe_login_buttons text-center gap-1 d-grid mb-1 pt-3">${button}</div>
</form>`;
  const late = variant === 'late'
    ? `<template id="late">${form}</template>
<script>setTimeout(function () {
  document.querySelector('main').appendChild(document.getElementById('late').content.cloneNode(true));
}, 1500);</script>`
    : '';
  const swallow = variant === 'swallow' || variant === 'dead'
    ? '<script>document.addEventListener("submit", function (e) { e.preventDefault(); window.__swallowed = (window.__swallowed || 0) + 1; });</script>'
    : '';
  const dead = variant === 'dead' ? '<script>HTMLFormElement.prototype.submit = function () {};</script>' : '';
  return html(`<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Login | Odoo</title></head>
<body class="bg-100">
<main class="o_database_list">
${variant === 'late' ? '' : form}
</main>
${late}${swallow}${dead}
<script>
  // Odoo 18's login page once its scripts have started (UserSwitch's setup): the caret into the
  // form's first empty field, ?focus_ms= after the page has loaded.
  window.addEventListener('load', function () {
    setTimeout(function () {
      var form = document.querySelector('form.oe_login_form');
      var field = form && form.querySelector(':placeholder-shown');
      if (field) field.focus();
      window.__odooFocused = true;
    }, ${focusMs});
  });
</script>
</body>
</html>
`);
}

function formFields(req) {
  return new URLSearchParams(req.body.toString('utf8'));
}

function postLogin(req) {
  const f = formFields(req);
  if (f.get('csrf_token') !== CSRF) {
    return html('<!doctype html>\n<html lang=en>\n<title>400 Bad Request</title>\n<h1>Bad Request</h1>\n' +
      '<p>Session expired (invalid CSRF token)</p>\n', 400);
  }
  const login = f.get('login') ?? '';
  if (login.trim() !== USER || f.get('password') !== PASSWORD) {
    return loginPage({ error: `Wrong login/password <${login.trim()}>`, login, redirectTo: f.get('redirect') ?? '' });
  }
  const sid = newSessionId();
  state.sessions.set(sid, { login: login.trim(), uid: 2 });
  const target = f.get('redirect') ?? '';
  const safe = target.startsWith('/') && !target.startsWith('//') ? target : '/odoo';
  return redirect(safe, { 'set-cookie': sessionCookieHeader(sid) });
}

// As Odoo 18 sets it: a year's Expires beside a week's Max-Age (which wins), no SameSite.
// What the real server answers for a route it does not have, whatever was asked for (GET or
// POST, HTML or JSON): its 404 page, an HTML document titled "Odoo".
export function notFoundPage() {
  return html('<!DOCTYPE html>\n<html>\n<head><meta charset="utf-8"/><title>Odoo</title></head>\n' +
    '<body><main><div id="wrap"><h1 class="visually-hidden">Error 404</h1>\n' +
    '<h2>We couldn\'t find the page you\'re looking for!</h2>\n' +
    '<p><b>Don\'t panic.</b> If you think it\'s our mistake, please send us a message on ' +
    '<a href="/contactus">this page</a>.</p>\n' +
    '<ul class="list-inline text-center"><li class="list-inline-item mb-2"><a href="/" class="btn btn-primary">Home</a></li></ul>\n' +
    '</div></main></body>\n</html>\n', 404);
}

export function sessionCookieHeader(sid, now = Date.now()) {
  const expires = new Date(now + 365 * 24 * 3600 * 1000).toUTCString();
  return `session_id=${sid}; Expires=${expires}; Max-Age=604800; HttpOnly; Path=/`;
}

// GET /web/login of a logged-in user with a redirect goes there (303, kept to the server's own
// paths), as the real server does; without one it is the login page.
export function loggedInRedirect(req) {
  const target = req.url.searchParams.get('redirect');
  if (!target || !session(req)) return null;
  let local;
  try { local = new URL(target, 'http://x'); } catch { return null; }
  return redirect(`${local.pathname}${local.search}${local.hash}`);
}

// ---- JSON-RPC ---------------------------------------------------------------------------------------

function rpcError(id, message, code = 200, name = 'odoo.exceptions.UserError') {
  return json({ jsonrpc: '2.0', id, error: { code, message: 'Odoo Server Error', data: { name, message, debug: '' } } });
}

function rpcResult(id, result) {
  return json({ jsonrpc: '2.0', id, result });
}

function domainValue(domain, field) {
  const term = Array.isArray(domain) ? domain.find((t) => Array.isArray(t) && t[0] === field && t[1] === '=') : null;
  return term ? term[2] : undefined;
}

function callKw(model, method, args, kwargs) {
  const key = `${model}.${method}`;
  if (key === 'ir.ui.menu.load_menus') return { result: modelMenus() };
  if (key === 'ir.actions.act_window.search_read') {
    const id = ACTION_PATHS[domainValue(args[0], 'path')];
    return { result: id ? [{ id, res_model: ACTIONS[id] }] : [] };
  }
  if (key === 'ir.actions.act_window.read') {
    return { result: (args[0] ?? []).filter((id) => ACTIONS[id]).map((id) => ({ id, res_model: ACTIONS[id] })) };
  }
  if (key === 'ir.model.data.search_read') {
    const id = XML_IDS[`${domainValue(args[0], 'module')}.${domainValue(args[0], 'name')}`];
    return { result: id ? [{ id: id + 1000, res_id: id }] : [] };
  }
  if (key === 'ir.attachment.create') {
    const vals = args[0] ?? {};
    const id = state.nextId++;
    state.attachments.push({ id, ...vals });
    return { result: id };
  }
  if (method === 'message_post') {
    if (!THREAD_MODELS.has(model)) return { error: `'${model}' object has no attribute 'message_post'` };
    const id = state.nextId++;
    state.messages.push({ id, model, res_ids: args[0], ...kwargs });
    return { result: id };
  }
  return { error: `The method '${method}' does not exist on the model '${model}'` };
}

function postCallKw(req) {
  let rpc;
  try {
    rpc = JSON.parse(req.body.toString('utf8'));
  } catch {
    return json({ jsonrpc: '2.0', id: null, error: { code: 400, message: 'Invalid JSON data' } }, 400);
  }
  const id = rpc?.id ?? null;
  if (!session(req)) {
    return rpcError(id, 'Session expired', 100, 'odoo.http.SessionExpiredException');
  }
  const p = rpc?.params ?? {};
  const out = callKw(p.model, p.method, p.args ?? [], p.kwargs ?? {});
  return out.error ? rpcError(id, out.error) : rpcResult(id, out.result);
}

function postSessionInfo(req) {
  let id = null;
  try { id = JSON.parse(req.body.toString('utf8'))?.id ?? null; } catch { /* id stays null */ }
  const s = session(req);
  if (!s) return rpcError(id, 'Session expired', 100, 'odoo.http.SessionExpiredException');
  return rpcResult(id, { uid: s.uid, username: s.login, name: s.name ?? 'QEL User', db: 'qel' });
}

function newSessionId() {
  return Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
}

// A session as a login through the form makes one, for tests that do not drive the form:
//   POST /__fake/session {login?, name?} -> {session_id}   (name: the display name, may be "")
export const controls = [
  {
    method: 'POST', path: '/__fake/session',
    handle: (spec = {}) => {
      if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) return { status: 400, value: { error: 'session spec must be an object' } };
      for (const k of ['login', 'name']) {
        if (spec[k] !== undefined && typeof spec[k] !== 'string') return { status: 400, value: { error: `"${k}" must be text` } };
      }
      const sid = newSessionId();
      state.sessions.set(sid, { login: spec.login ?? USER, uid: 2, ...(spec.name !== undefined ? { name: spec.name } : {}) });
      return { value: { session_id: sid } };
    },
  },
];

// ---- client pages ---------------------------------------------------------------------------------

// A page of the server's web client at /odoo/...: menus, links of every kind the link routing
// tells apart, list rows and a kanban card, a form that is dirty with ?dirty=1, and a chatter. The
// page's own click handler counts the link clicks it gets, so a test sees whether a click reached
// the page; Odoo 18's own listeners (the web client's window listener, a menu item's, the rows'
// and cards') count what they opened in this tab.
function clientPage(req) {
  const q = req.url.searchParams;
  const title = q.get('title') ?? 'Contacts - Odoo';
  const dirty = q.get('dirty') === '1';
  return html(`<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<style>body{margin:0;font-family:sans-serif} .o_main_navbar{background:#003b1f;color:#fff;padding:8px}
.o_main_navbar a,.o_main_navbar button,.o_main_navbar li{color:#fff;margin:0 6px} .filler{height:3000px}</style>
</head>
<body class="o_web_client">
<header class="o_main_navbar">
  <div class="o_navbar_apps_menu">
    <a href="#" id="m-xmlid" class="dropdown-item o_app" data-menu-xmlid="contacts.menu_contacts">Contacts</a>
    <a id="m-app" class="o-dropdown-item dropdown-item o-navigable o_app" role="menuitem" tabindex="0" href="/odoo/contacts" data-menu-xmlid="contacts.menu_contacts" data-section="1">Contacts (Odoo 18)</a>
  </div>
  <div class="o_menu_sections">
    <button id="m-sales" data-section="10"><span class="lbl">Sales</span></button>
    <button id="m-empty" data-section="20">Empty</button>
    <a id="m-missing" class="dropdown-item" data-menu="999">Missing</a>
  </div>
  <ul><li class="o_app" id="m-li"><span class="o_app_name">Sales app</span><i data-menu-id="10"></i></li></ul>
  <div class="o_app" id="m-path" data-action-path="countries"><span>Countries</span></div>
  <span id="menu_13">Orders</span>
  <a id="m-older" class="dropdown-item o_app" href="#menu_id=119&amp;action=159" data-menu-xmlid="contacts.menu_older">Contacts (older link)</a>
  <button id="m-older-section" data-section="119">Contacts (older menu data)</button>
  <div class="o_menu_systray d-flex flex-shrink-0 ms-auto" style="display:flex;float:left"><div class="o_user_menu">Omar Admin</div></div>
</header>
<main class="o_action_manager">
  <p>Contacts, quotations and orders of the company, served by the fake Odoo server.</p>
  <a id="l-same" href="/odoo/contacts/5">same host</a>
  <a id="l-ext" href="https://other.example/page?x=1">other host</a>
  <a id="l-hash" href="#">hash</a>
  <a id="l-frag" href="#section">fragment</a>
  <a id="l-blank" href="/odoo/quotations" target="_blank">blank target</a>
  <a id="l-undef" href="/odoo/action-undefined/">undefined action</a>
  <a id="l-mailto" href="mailto:someone@qelvora-group.test">mail</a>
  <div id="plain">plain text block</div>
  <div id="vanish" data-menu-id="1">goes away on mouse-down</div>
  <div class="o_list_renderer"><table class="o_list_table"><tbody>
    <tr class="o_data_row" data-id="datapoint_3"><td class="o_list_record_selector"><input type="checkbox"></td><td class="o_data_cell" name="name" id="row-azure">Azure Interior</td></tr>
    <tr class="o_data_row" data-id="datapoint_4"><td class="o_list_record_selector"><input type="checkbox"></td><td class="o_data_cell" name="name" id="row-unknown">A row the client does not know</td></tr>
  </tbody></table></div>
  <div class="o_kanban_renderer o_renderer"><article class="o_kanban_record d-flex flex-grow-1" data-id="datapoint_9" tabindex="0"><span id="card-deco">Deco Addict</span></article></div>
  <div class="o_form_view${dirty ? ' o_form_dirty' : ''}"><input id="f-name" name="name" value="Azure">
    <div class="o_field_widget o_field_one2many"><table><tbody><tr class="o_data_row" data-id="datapoint_3"><td class="o_data_cell" id="row-in-form">Azure Interior, as a line of the form</td></tr></tbody></table></div>
  </div>
  <div class="o-mail-Chatter"><div class="o-mail-Chatter-topbar">
    <button class="o-mail-Chatter-sendMessage btn btn-primary" type="button">Send message</button>
    <button class="o-mail-Chatter-logNote btn btn-secondary" type="button">Log note</button>
  </div></div>
  <div class="filler"></div>
</main>
<script>
  // as the web client does once it has started
  if (navigator.serviceWorker) navigator.serviceWorker.register('/web/service-worker.js', { scope: '/odoo' }).catch(function () {});
  document.addEventListener('click', function (e) {
    if (e.target.closest && e.target.closest('a')) { e.preventDefault(); window.__pageClicks = (window.__pageClicks || 0) + 1; }
  });
  // Odoo 18's web client, once mounted: its window listener leaves a Ctrl+click on a link to the
  // engine and keeps every later listener from it (WebClient.onGlobalClick).
  window.addEventListener('click', function (ev) {
    if ((ev.ctrlKey || ev.metaKey) && !ev.target.isContentEditable && ev.target.closest && ev.target.closest("a[href]:not([href=''])")) {
      // what the engine then does with it is the program's: in a tab of the program, a load here
      if (!ev.defaultPrevented) window.__leftToEngine = (window.__leftToEngine || 0) + 1;
      ev.stopImmediatePropagation();
    }
  }, { capture: true });
  // A menu item (DropdownItem, t-on-click.stop): the client opens the menu in this tab.
  window.__menuSelected = 0;
  document.getElementById('m-app').addEventListener('click', function (ev) {
    ev.stopPropagation();
    ev.preventDefault();
    window.__menuSelected++;
    history.pushState({}, '', '/odoo/contacts');
  });
  // Rows and cards name the client's data points; the records are the views' (found from the
  // root the client names for debugging, as Owl's component nodes hold them).
  var partner = function (dp, id) { return { id: dp, resId: id, resModel: 'res.partner' }; };
  var records = { datapoint_3: partner('datapoint_3', 7), datapoint_9: partner('datapoint_9', 12) };
  window.odoo = { __WOWL_DEBUG__: { root: { __owl__: { component: { props: {} }, children: {
    __1: { component: { props: { list: { records: [records.datapoint_3] } } }, children: {} },
    __2: { component: { props: { list: { records: [], groups: [{ list: { records: [] } }] } } }, children: {
      __3: { component: { props: { record: records.datapoint_9 } }, children: {} } } },
  } } } } };
  // The client opens a record of its list or kanban in this tab.
  window.__opened = 0;
  document.querySelectorAll('.o_data_row, .o_kanban_record').forEach(function (el) {
    el.addEventListener('click', function () {
      window.__opened++;
      var r = records[el.getAttribute('data-id')];
      history.pushState({}, '', '/odoo/contacts/' + (r ? r.resId : 'unknown'));
    });
  });
  // the client takes some menus apart on mouse-down, before any click
  window.addEventListener('mousedown', function (e) { if (e.target.id === 'vanish') e.target.remove(); }, true);
</script>
</body>
</html>
`);
}

// The web client's document at /web as the real server sends it: its asset bundle runs as a
// synchronous script in <head>, for seconds on a busy machine (?bundle_ms=, 2500 by default).
function webClientPage(req) {
  const ms = Math.min(Math.max(Number(req.url.searchParams.get('bundle_ms') ?? 2500) || 0, 0), 20000);
  const page = clientPage(req);
  page.body = page.body.replace('</head>', `<script>(function () { var t = Date.now();
  while (Date.now() - t < ${ms}) { /* the bundle */ } window.__bundleRan = true; })();</script>
</head>`);
  return page;
}

// Odoo 18's service worker, scoped to /odoo: it keeps the offline page and answers a navigation
// that cannot reach the server with it.
const SERVICE_WORKER = `const cacheName = "odoo-sw-cache";
const cachedRequests = ["/odoo/offline"];
self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(cacheName).then((cache) => cache.addAll(cachedRequests)));
});
self.addEventListener("fetch", (event) => {
  if (event.request.mode !== "navigate" && !String(event.request.headers.get("accept")).includes("text/html")) return;
  event.respondWith(fetch(event.request).catch(async (error) => {
    const cached = event.request.method === "GET" && await (await caches.open(cacheName)).match("/odoo/offline");
    if (cached) return cached;
    throw error;
  }));
});
`;

const OFFLINE_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Odoo</title></head>
<body><div class="o_offline"><h3>You are offline</h3><p>Check your connection and try again.</p>
<button class="btn btn-primary" onclick="location.reload()">Check again</button></div></body></html>
`;

// /web/content/<id>: an attachment's bytes, as a download with ?download=true and shown in place
// otherwise; without a session the real server answers 404, not the login page.
const PRICE_LIST = { id: 5, name: 'price-list.txt', mimetype: 'text/plain', datas: Buffer.from('steel 1200\n').toString('base64') };

function attachmentContent(req) {
  const id = Number(/^\/web\/content\/(\d+)$/.exec(req.path)[1]);
  const att = [PRICE_LIST, ...state.attachments].find((a) => a.id === id);
  if (!session(req) || !att) return html(NOT_FOUND_PAGE, 404);
  const how = req.url.searchParams.get('download') === 'true' ? 'attachment' : 'inline';
  return {
    status: 200,
    headers: {
      'content-type': `${att.mimetype || 'application/octet-stream'}; charset=utf-8`,
      'content-disposition': `${how}; filename=${String(att.name || 'file').replace(/[^\w.-]/g, '_')}`,
    },
    body: Buffer.from(String(att.datas || ''), 'base64'),
  };
}

// The shape of the real server's page for a route it does not have.
const NOT_FOUND_PAGE = `<!DOCTYPE html>
<html><head><meta charset="utf-8"/><title>Odoo</title></head>
<body><div id="wrapwrap"><main><div class="container"><h1 class="mt-5">404: Page not found</h1>
<p>The page you were looking for could not be authorized.</p></div></main></div></body></html>
`;

function needsSession(handler) {
  // The real server's redirect is the request's full path, its "?" even without a query.
  return (req) => (session(req) ? handler(req) : redirect(`/web/login?redirect=${encodeURIComponent(`${req.path}?${req.url.search.slice(1)}`)}`));
}

export default [
  {
    method: 'GET', path: '/web/login',
    handle: (req) => loggedInRedirect(req) ??
      loginPage({ variant: req.url.searchParams.get('variant') ?? '', redirectTo: req.url.searchParams.get('redirect') ?? '',
        focusMs: Math.min(Math.max(Number(req.url.searchParams.get('focus_ms') ?? 400) || 0, 0), 10000) }),
  },
  { method: 'POST', path: '/web/login', handle: postLogin },
  {
    method: 'GET', path: '/web/session/logout',
    handle: (req) => {
      const sid = cookies(req).session_id;
      if (sid) state.sessions.delete(sid);
      return redirect('/web/login', { 'set-cookie': 'session_id=; Path=/; Max-Age=0' });
    },
  },
  { method: 'POST', path: '/web/session/get_session_info', handle: postSessionInfo },
  { method: 'GET', path: /^\/web\/webclient\/load_menus\/[^/]+$/, handle: needsSession(() => json(MENUS)) },
  { method: 'POST', path: '/web/dataset/call_kw', handle: postCallKw },
  { method: 'POST', path: /^\/web\/dataset\/call_kw\/[^/]+\/[^/]+$/, handle: postCallKw },
  {
    method: 'GET', path: '/web/service-worker.js',
    handle: () => ({ status: 200, headers: { 'content-type': 'text/javascript', 'service-worker-allowed': '/odoo' }, body: SERVICE_WORKER }),
  },
  { method: 'GET', path: '/odoo/offline', handle: () => html(OFFLINE_PAGE) },
  { method: 'GET', path: /^\/web\/content\/\d+$/, handle: attachmentContent },
  { method: 'GET', path: /^\/odoo(?:\/.*)?$/, handle: needsSession(clientPage) },
  { method: 'GET', path: '/web', handle: needsSession(webClientPage) },
];
