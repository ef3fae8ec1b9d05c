// Where a click, a menu entry or window.open leads: link routing, the alternative-open modes,
// menu targets and window.open decisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPure } from './lib/script.mjs';

const P = loadPure();
const PAGE = 'https://erp.qelvora-group.test/odoo/contacts';
const HOST = 'erp.qelvora-group.test';

// An anchor as the routing reads it: the raw attributes and the resolved href.
function anchor(href, target) {
  const attrs = { href, target };
  let resolved = '';
  try { resolved = href === undefined ? '' : new URL(href, PAGE).href; } catch { resolved = href; }
  return { getAttribute: (n) => (attrs[n] === undefined ? null : attrs[n]), href: resolved };
}

const plain = { button: 0 };
const ctrl = { button: 0, ctrlKey: true };
const meta = { button: 0, metaKey: true };
const ctrlShift = { button: 0, ctrlKey: true, shiftKey: true };
const shift = { button: 0, shiftKey: true };
const middle = { button: 1 };

test('linkRoute decides every kind of link', () => {
  const same = 'https://erp.qelvora-group.test/odoo/contacts/5';
  const cases = [
    // [what, event, anchor, expected mode or null]
    ['no anchor', ctrl, null, null],
    ['empty href', ctrl, anchor(''), null],
    ['href "#"', ctrl, anchor('#'), null],
    ['fragment href', ctrlShift, anchor('#section'), null],
    ['fragment href, middle', middle, anchor('#x'), null],
    ['older menu link, Ctrl', ctrl, anchor('#menu_id=119&action=159'), 'bg'],
    ['older menu link, middle', middle, anchor('#menu_id=119&action=159'), 'bg'],
    ['older menu link, Shift', shift, anchor('#menu_id=119&action=159'), 'window'],
    ['older menu link, Ctrl+Shift', ctrlShift, anchor('#action=159'), 'fg'],
    ['older menu link, plain click is the client\'s own', plain, anchor('#menu_id=119&action=159'), null],
    ['older record link, Ctrl', ctrl, anchor('#id=7&model=res.partner&view_type=form'), 'bg'],
    ['fragment with a menu but no action', ctrl, anchor('#menu_id=119'), null],
    ['fragment with an undefined action', ctrl, anchor('#menu_id=119&action=undefined'), null],
    ['javascript: href', ctrl, anchor('javascript:void(0)'), null],
    ['mailto: href', ctrl, anchor('mailto:a@b.test'), null],
    ['action-undefined path', ctrl, anchor('/odoo/action-undefined/'), null],
    ['action-null at the end', ctrl, anchor('/odoo/action-null'), null],
    ['action-NaN before a query', ctrl, anchor('/odoo/action-NaN?x=1'), null],
    ['action-undefined before a fragment', ctrl, anchor('/odoo/action-undefined#a'), null],
    ['action-undefinedx is a real path', ctrl, anchor('/odoo/action-undefinedx'), 'bg'],
    ['unparsable http URL', ctrl, { getAttribute: () => 'http://[bad', href: 'http://[bad' }, null],
    ['same host, plain click', plain, anchor('/odoo/contacts/5'), null],
    ['same host, Ctrl', ctrl, anchor('/odoo/contacts/5'), 'bg'],
    ['same host, Meta', meta, anchor('/odoo/contacts/5'), 'bg'],
    ['same host, Ctrl+Shift', ctrlShift, anchor('/odoo/contacts/5'), 'fg'],
    ['same host, Shift', shift, anchor('/odoo/contacts/5'), 'window'],
    ['same host, middle', middle, anchor('/odoo/contacts/5'), 'bg'],
    ['same host, _blank', plain, anchor('/odoo/contacts/5', '_blank'), 'fg'],
    ['same host, _BLANK', plain, anchor('/odoo/contacts/5', '_BLANK'), 'fg'],
    ['same host, _blank with Ctrl', ctrl, anchor('/odoo/contacts/5', '_blank'), 'bg'],
    ['same host, other target', plain, anchor('/odoo/contacts/5', 'frame1'), null],
    ['upper-case host is the same host', ctrl, anchor('HTTPS://ERP.QELVORA-GROUP.TEST/odoo'), 'bg'],
    ['other port, same host', ctrl, anchor('https://erp.qelvora-group.test:8443/odoo'), 'bg'],
    ['other host, plain', plain, anchor('https://other.example/x'), 'external'],
    ['other host, Ctrl', ctrl, anchor('https://other.example/x'), 'external'],
    ['other host, middle', middle, anchor('http://other.example/x'), 'external'],
    ['staging host is another host', plain, anchor('https://staging-erp.qelvora-group.test/odoo'), 'external'],
  ];
  for (const [what, ev, a, mode] of cases) {
    const r = P.linkRoute(ev, a, HOST);
    assert.equal(r ? r.mode : null, mode, what);
    if (r) {
      assert.equal(r.external, mode === 'external', `${what}: external flag`);
      const raw = a.getAttribute('href');
      const want = raw.startsWith('#') ? new URL(`/web${raw}`, a.href).href : new URL(a.href).href;
      assert.equal(r.url, want, `${what}: absolute URL`);
    }
  }
  assert.equal(P.linkRoute(ctrl, anchor('/odoo/contacts/5'), HOST).url, same);
  // the older client's fragment is a place in the web client, on the page's own origin
  assert.equal(P.linkRoute(ctrl, anchor('#menu_id=119&action=159'), HOST).url, 'https://erp.qelvora-group.test/web#menu_id=119&action=159');
});

test('alternative opens: when wanted, which mode, which command', () => {
  const cases = [
    [plain, false, null],
    [{ button: 2, ctrlKey: true }, false, null],
    [ctrl, true, 'bg'],
    [meta, true, 'bg'],
    [ctrlShift, true, 'fg'],
    [{ button: 0, metaKey: true, shiftKey: true }, true, 'fg'],
    [shift, true, 'window'],
    [middle, true, 'bg'],
    [{ button: 1, ctrlKey: true, shiftKey: true }, true, 'bg'],
  ];
  for (const [ev, wanted, mode] of cases) {
    assert.equal(P.wantsAltOpen(ev), wanted, JSON.stringify(ev));
    if (wanted) assert.equal(P.altOpenMode(ev), mode, JSON.stringify(ev));
  }
  assert.deepEqual(['external', 'window', 'bg', 'fg', 'other'].map(P.modeCommand),
    ['open_external', 'window_open_url', 'tab_open_url_bg', 'tab_open_url', 'tab_open_url']);
});

const MENUS = {
  root: { id: 'root', children: [1, 10] },
  1: { id: 1, xmlid: 'contacts.menu_contacts', action_id: 12, action_path: 'contacts', children: [] },
  10: { id: 10, xmlid: 'sale.sale_menu_root', action_id: false, action_path: false, children: [11, 14] },
  11: { id: 11, xmlid: 'sale.orders', action_id: false, action_path: false, children: [99, 12, 13] },
  12: { id: 12, xmlid: 'sale.no_id_child', children: [] },
  13: { id: 13, xmlid: 'sale.menu_sale_order', action_id: 80, action_path: false, children: [] },
  14: { id: 14, xmlid: 'sale.menu_quotations', action_id: 81, action_path: 'quotations', children: [] },
  20: { id: 20, xmlid: 'base.loop_a', children: [21] },
  21: { id: 21, xmlid: 'base.loop_b', children: [20] },
  30: { xmlid: 'base.no_id', action_id: 5 },
  31: { id: 31, xmlid: 'base.to_no_id', children: [30, 14] },
  // an older server's entries: the action as "model,id" only
  119: { id: 119, xmlid: 'contacts.menu_root', action: 'ir.actions.act_window,159', children: [120] },
  120: { id: 120, xmlid: 'contacts.menu_list', action: 'ir.actions.act_window,160', children: [] },
  121: { id: 121, xmlid: 'x.odd', action: 'not an action', children: [] },
  122: { id: 122, xmlid: 'x.false', action: false, children: [120] },
};

test('menuHref resolves menu references to paths', () => {
  const cases = [
    ['path with a slash', { path: '/odoo/sales' }, '/odoo/sales'],
    ['short path', { path: 'countries' }, '/odoo/countries'],
    ['entry with an action path', { id: 1 }, '/odoo/contacts'],
    ['id as text', { id: '1' }, '/odoo/contacts'],
    ['by xmlid', { xmlid: 'contacts.menu_contacts' }, '/odoo/contacts'],
    ['first descendant with an action, depth first, in child order', { id: 10 }, '/odoo/action-80'],
    ['missing and action-less children are passed over', { id: 11 }, '/odoo/action-80'],
    ['action id alone', { xmlid: 'sale.menu_sale_order' }, '/odoo/action-80'],
    ['entries without an id are skipped', { id: 31 }, '/odoo/quotations'],
    ['an older entry\'s "model,id" action', { id: 119 }, '/web#menu_id=119&action=159'],
    ['an older entry without an action leads to its child\'s', { id: 122 }, '/web#menu_id=120&action=160'],
    ['an action text that names none', { id: 121 }, null],
    ['a cycle ends with nothing', { id: 20 }, null],
    ['unknown id', { id: 999 }, null],
    ['unknown xmlid', { xmlid: 'x.y' }, null],
    ['no reference', null, null],
  ];
  for (const [what, ref, href] of cases) assert.equal(P.menuHref(MENUS, ref), href, what);
  assert.equal(P.menuHref(null, { id: 1 }), null, 'no menu data');
  assert.equal(P.menuHref(MENUS, { id: 'constructor' }), null, 'inherited names are no entries');
});

// As the web client's own request (/web/webclient/load_menus) gives them: camelCase, and on an
// older server no actionPath.
const WEB_MENUS = {
  1: { id: 1, xmlid: 'contacts.menu_contacts', appID: 1, actionID: 12, actionModel: 'ir.actions.act_window', actionPath: 'contacts', children: [2] },
  2: { id: 2, xmlid: 'contacts.menu_list', appID: 1, actionID: 12, actionModel: 'ir.actions.act_window', actionPath: false, children: [] },
  3: { id: 3, xmlid: 'hr.menu_root', appID: 3, actionID: false, actionPath: false, children: [4] },
  4: { id: 4, xmlid: 'hr.menu_employees', appID: 3, actionID: 90, actionPath: false, children: [] },
  5: { id: 5, xmlid: 'x.odd_path', appID: 5, actionID: 91, actionPath: '../evil', children: [] },
};

test('menuHref reads the web client\'s menu data, in the address form of the page\'s client', () => {
  const cases = [
    // [what, reference, on an older client's page (/web#…), expected]
    ['an action path', { id: 1 }, false, '/odoo/contacts'],
    ['an action id without a path', { id: 2 }, false, '/odoo/action-12'],
    ['an app leads to its first entry with an action', { xmlid: 'hr.menu_root' }, false, '/odoo/action-90'],
    ['a path that is no path segment is not followed', { id: 5 }, false, '/odoo/action-91'],
    ['an older client: the fragment form', { id: 1 }, true, '/web#menu_id=1&action=12'],
    ['an older client, from an app', { id: 3 }, true, '/web#menu_id=4&action=90'],
  ];
  for (const [what, ref, older, href] of cases) assert.equal(P.menuHref(WEB_MENUS, ref, older), href, what);
});

test('recordHref: a listed record opens at its own address under the page\'s action', () => {
  const partner = { id: 7, model: 'res.partner' };
  const cases = [
    // [what, location, record, expected]
    ['Odoo 18, an action path', { pathname: '/odoo/contacts' }, partner, '/odoo/contacts/7'],
    ['Odoo 18, an action without a path', { pathname: '/odoo/action-159' }, partner, '/odoo/action-159/7'],
    ['Odoo 18, an action opened from a record', { pathname: '/odoo/contacts/5/action-34' }, partner, '/odoo/contacts/5/action-34/7'],
    ['Odoo 18, a trailing slash', { pathname: '/odoo/contacts/' }, partner, '/odoo/contacts/7'],
    ['Odoo 18, inside a record: its lists are another action\'s', { pathname: '/odoo/contacts/5' }, partner, null],
    ['Odoo 18, inside a new record', { pathname: '/odoo/contacts/new' }, partner, null],
    ['Odoo 18, no action', { pathname: '/odoo' }, partner, null],
    ['Odoo 17, a list of an action', { pathname: '/web', hash: '#action=159&model=res.partner&view_type=list&cids=1&menu_id=119' }, partner,
      '/web#id=7&model=res.partner&view_type=form&action=159&menu_id=119&cids=1'],
    ['Odoo 17, a kanban without a menu', { pathname: '/web', hash: '#action=159&model=res.partner&view_type=kanban' }, partner,
      '/web#id=7&model=res.partner&view_type=form&action=159'],
    ['Odoo 17, inside a record', { pathname: '/web', hash: '#id=5&action=159&model=res.partner&view_type=form' }, partner, null],
    ['Odoo 17, no action', { pathname: '/web', hash: '#model=res.partner&view_type=list' }, partner, null],
    ['Odoo 17, a record without its model', { pathname: '/web', hash: '#action=159' }, { id: 7, model: '' }, null],
    ['Odoo 17, a model that is no model name', { pathname: '/web', hash: '#action=159' }, { id: 7, model: 'res.partner&id=1' }, null],
    ['Odoo 17, odd companies are left out', { pathname: '/web', hash: '#action=159&cids=1%262' }, partner, '/web#id=7&model=res.partner&view_type=form&action=159'],
    ['a record id that is no id', { pathname: '/odoo/contacts' }, { id: 'datapoint_3', model: 'res.partner' }, null],
    ['a negative id', { pathname: '/odoo/contacts' }, { id: -1, model: 'res.partner' }, null],
    ['a fractional id', { pathname: '/odoo/contacts' }, { id: 1.5, model: 'res.partner' }, null],
    ['no record', { pathname: '/odoo/contacts' }, null, null],
    ['another page of the server', { pathname: '/qel/checkin' }, partner, null],
  ];
  for (const [what, loc, rec, href] of cases) assert.equal(P.recordHref(loc, rec), href, what);
});

test('window.open: own host opens a tab, another host the system browser, the rest the page', () => {
  const cases = [
    ['https://erp.qelvora-group.test/odoo/x', { kind: 'tab', url: 'https://erp.qelvora-group.test/odoo/x' }],
    ['HTTP://ERP.qelvora-group.test:8069/a', { kind: 'tab', url: 'http://erp.qelvora-group.test:8069/a' }],
    ['https://other.example/report.pdf', { kind: 'external', url: 'https://other.example/report.pdf' }],
    ['http://[bad', { kind: 'none' }],
    ['/web/content/5?download=true', null],
    ['blob:https://erp.qelvora-group.test/123', null],
    ['data:text/plain,hi', null],
    ['', null],
  ];
  for (const [url, want] of cases) assert.deepEqual(P.windowOpenRoute(url, HOST), want, url);
});
