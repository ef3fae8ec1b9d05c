// Clicks in a company page, real clicks in WebKitGTK: the link-routing matrix, menus resolved
// through the menu data, the assistant panel left alone, and window.open.
//
// Meta+click stays in Chromium: no X input gives a WebKitGTK pointer event metaKey (GDK puts the
// virtual Meta modifier only on key events), so there it cannot be a real click. With Meta_L held
// the key event has metaKey but the press and the click have altKey (X gives Meta the modifier of
// Alt); with Super_L held they have neither.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSuite, openPage, login, waitFor, sleep, sent, toastTexts, COMPANY_HOST } from './lib/harness.mjs';
import { webkitSuite, sessionCookie } from './lib/webkit.mjs';
import { loadPure } from './lib/script.mjs';

const T = loadPure().TEXTS;

// The daily hint already shown today, so that its toast stays out of these tests.
const NO_HINT = "try { localStorage.setItem('qel_hint_day', new Date().toISOString().slice(0, 10)); } catch (e) {}";

// Real clicks by XTEST: the button and the modifiers held around it.
const GESTURES = {
  plain: {},
  ctrl: { modifiers: ['ctrl'] },
  ctrlShift: { modifiers: ['ctrl', 'shift'] },
  shift: { modifiers: ['shift'] },
  middle: { button: 'middle' },
};

webkitSuite('links and menus in a company page (WebKitGTK, real clicks)', (env) => {
  let o;
  let since = 0; // o's commands before the page now shown
  const url = (p) => `http://${COMPANY_HOST}${p}`;
  // One browser for the suite, each test a new document in it.
  async function fresh(path = '/odoo/contacts/5') {
    if (o && !o.closed) {
      since = o.cmds.length;
      await o.goto(url(path));
    } else {
      o = await env.open(url(path), { before: NO_HINT, cookies: [sessionCookie()], keep: true });
      since = 0;
    }
    // the probe goes out 1.2 s after the start; keep it out of the counts
    await waitFor(() => o.cmds.slice(since).some((c) => c.c === 'probe'), { what: 'probe' });
    return o;
  }
  const toasts = () => o.eval(() => [...document.querySelectorAll('#qel-toast .qel-tst .tx')].map((e) => e.textContent));
  // Runs a gesture and gives the page commands it sent (diag lines apart) and the state after it.
  async function gesture(sel, how, { settle = 400, until = null } = {}) {
    const before = { cmds: o.cmds.length };
    const clicks = await o.eval(() => window.__pageClicks || 0);
    await o.eval(() => document.getElementById('qel-toast')?.replaceChildren());
    await o.clickOn(sel, GESTURES[how]);
    await sleep(settle);
    const look = async () => {
      const all = sent(o.cmds.slice(before.cmds));
      return {
        opens: all.filter((c) => c.c !== 'diag'),
        diags: all.filter((c) => c.c === 'diag').map((c) => c.a),
        pageSawClick: (await o.eval(() => window.__pageClicks || 0)) > clicks,
        toasts: await toasts(),
        path: await o.eval(() => location.pathname),
      };
    };
    if (until) await waitFor(async () => until(await look()), { what: `${sel} ${how}` });
    return look();
  }

  test('the link matrix', async () => {
    await fresh();
    const cases = [
      ['#l-same', 'plain', null, true],
      ['#l-same', 'ctrl', ['tab_open_url_bg', '/odoo/contacts/5']],
      ['#l-same', 'ctrlShift', ['tab_open_url', '/odoo/contacts/5']],
      ['#l-same', 'shift', ['window_open_url', '/odoo/contacts/5']],
      ['#l-same', 'middle', ['tab_open_url_bg', '/odoo/contacts/5']],
      ['#l-blank', 'plain', ['tab_open_url', '/odoo/quotations']],
      ['#l-blank', 'ctrl', ['tab_open_url_bg', '/odoo/quotations']],
      ['#l-ext', 'plain', ['open_external', 'https://other.example/page?x=1']],
      ['#l-ext', 'ctrl', ['open_external', 'https://other.example/page?x=1']],
      ['#l-ext', 'middle', ['open_external', 'https://other.example/page?x=1']],
      ['#l-hash', 'plain', null, true],
      ['#l-frag', 'plain', null, true],
    ];
    for (const [sel, how, want, pageSaw = false] of cases) {
      const r = await gesture(sel, how, { until: want ? (x) => x.opens.length : null });
      const label = `${sel} ${how}`;
      const expected = want ? [{ c: want[0], a: want[1].startsWith('/') ? url(want[1]) : want[1] }] : [];
      assert.deepEqual(r.opens, expected, label);
      assert.equal(r.pageSawClick, pageSaw, `${label}: page saw the click`);
      assert.equal(r.path, '/odoo/contacts/5', `${label}: the page did not move`);
      assert.deepEqual(r.diags, [], `${label}: no diagnostics`);
    }
  });

  // An older client's menu link (#menu_id=…&action=…) leads to /web#menu_id=…&action=…, where the
  // gesture says, and the page itself stays as it was.
  test('older menu links open where the gesture says', async () => {
    await fresh();
    await o.eval(() => { window.__marker = 'still here'; });
    const dest = url('/web#menu_id=119&action=159');
    const cases = [
      ['#m-older', 'ctrl', 'tab_open_url_bg'],
      ['#m-older', 'middle', 'tab_open_url_bg'],
      ['#m-older', 'ctrlShift', 'tab_open_url'],
      ['#m-older', 'shift', 'window_open_url'],
    ];
    for (const [sel, how, command] of cases) {
      const r = await gesture(sel, how, { until: (x) => x.opens.length });
      const label = `${sel} ${how}`;
      assert.deepEqual(r.opens, [{ c: command, a: dest }], label);
      assert.deepEqual(r.toasts, [], `${label}: no toast`);
      assert.deepEqual(r.diags, [], `${label}: no diagnostics`);
      assert.equal(r.path, '/odoo/contacts/5', `${label}: the page did not move`);
    }
    assert.equal(await o.eval(() => window.__marker), 'still here', 'the page was not reloaded');
  });

  test('links that must not be routed tell the user and the log', async () => {
    await fresh();
    for (const [sel, href] of [['#l-hash', '#'], ['#l-frag', '#section'], ['#l-undef', '/odoo/action-undefined/'], ['#l-mailto', 'mailto:someone@qelvora-group.test']]) {
      const r = await gesture(sel, 'ctrl', { until: (x) => x.diags.length >= 2, settle: 800 });
      assert.deepEqual(r.opens, [], sel);
      const id = sel.slice(1);
      const pair = [
        `${T.linkRefused}a#${id}[href=${href}] < main.o_action_manager < body.o_web_client < html`,
        `${T.noDestDiag}bg): a#${id}[href=${href}] < main.o_action_manager < body.o_web_client < html`,
      ];
      // the click tries once more after the mouse-down found nothing, but tells nothing again
      assert.deepEqual(r.diags, pair, `${sel}: told once`);
      assert.deepEqual(r.toasts, [T.noDest], sel);
    }
    const r = await gesture('#plain', 'shift', { until: (x) => x.diags.length >= 1, settle: 800 });
    assert.deepEqual(r.opens, []);
    assert.deepEqual(r.diags, [`${T.noDestDiag}window): div#plain < main.o_action_manager < body.o_web_client < html`]);
  });

  const menuLoads = () => env.server.requests.filter((q) => q.method === 'GET' && q.path.startsWith('/web/webclient/load_menus/'));

  test('menus without links open through the menu data, loaded once', async () => {
    await fresh();
    const earlier = menuLoads().length;
    const cases = [
      ['#m-xmlid', 'ctrl', ['tab_open_url_bg', '/odoo/contacts'], 1],
      ['#m-sales .lbl', 'ctrl', ['tab_open_url_bg', '/odoo/action-80']],
      ['#m-sales .lbl', 'ctrlShift', ['tab_open_url', '/odoo/action-80']],
      ['#m-sales', 'shift', ['window_open_url', '/odoo/action-80']],
      ['#m-sales', 'middle', ['tab_open_url_bg', '/odoo/action-80']],
      ['#m-li .o_app_name', 'ctrl', ['tab_open_url_bg', '/odoo/action-80']],
      ['#m-path span', 'ctrl', ['tab_open_url_bg', '/odoo/countries']],
      ['#menu_13', 'ctrl', ['tab_open_url_bg', '/odoo/action-80']],
      ['#vanish', 'ctrl', ['tab_open_url_bg', '/odoo/contacts']],
    ];
    for (const [sel, how, want, diags = 0] of cases) {
      const r = await gesture(sel, how, { until: (x) => x.opens.length && x.diags.length >= diags });
      assert.deepEqual(r.opens, [{ c: want[0], a: url(want[1]) }], `${sel} ${how}`);
      assert.equal(r.diags.length, diags, `${sel} ${how}: diagnostics`);
      assert.deepEqual(r.toasts, [], `${sel} ${how}: no toast`);
    }
    assert.equal(await o.eval(() => !!document.getElementById('vanish')), false,
      'the element was gone before any click could follow');
    for (const sel of ['#m-empty', '#m-missing']) {
      const r = await gesture(sel, 'ctrl', { until: (x) => x.toasts.length && x.diags.length });
      assert.deepEqual(r.opens, [], sel);
      assert.match(r.diags.at(-1), new RegExp(`^${T.menuNoPathDiag}\\{"id":(20|999)\\}$`), sel);
      assert.deepEqual(r.toasts, [T.menuNoPath], sel);
    }
    // the web client's own request, the one whose data has the actions' paths
    assert.equal(menuLoads().length - earlier, 1, 'one load per document');
    assert.equal(env.server.rpcCalls().filter((p) => p.method === 'load_menus').length, 0, 'not the model\'s load_menus');
  });

  test('a failed menu load is reported and asked again next time', async () => {
    await fresh();
    env.server.override('GET', /^\/web\/webclient\/load_menus\//, () => ({ status: 502, headers: {}, body: 'bad gateway' }), { times: 1 });
    let r = await gesture('#m-sales', 'ctrl', { until: (x) => x.diags.length && x.toasts.length });
    assert.deepEqual(r.opens, []);
    assert.deepEqual(r.diags, [`${T.menuFailDiag}HTTP 502`]);
    assert.deepEqual(r.toasts, [T.menuFail]);
    assert.equal(await o.eval(() => document.querySelector('#qel-toast .qel-tst .ti').textContent), '✕');
    r = await gesture('#m-sales', 'ctrl', { until: (x) => x.opens.length });
    assert.deepEqual(r.opens, [{ c: 'tab_open_url_bg', a: url('/odoo/action-80') }]);
  });

  // The web client's own handlers as Odoo 18 has them: its window listener that leaves a Ctrl+click
  // on a link to the engine, a menu item's and the rows' and cards' click handlers that open the
  // place in this tab. A gesture opens one place, where it says, and the page stays.
  test('a gesture on a menu item, a list row or a kanban card opens it once, where it says; the page stays', async () => {
    const modes = [['ctrl', 'tab_open_url_bg'], ['middle', 'tab_open_url_bg'], ['ctrlShift', 'tab_open_url'], ['shift', 'window_open_url']];
    const older = '/web?bundle_ms=0#action=159&model=res.partner&view_type=list&menu_id=119';
    const places = [
      // [page, [element, where it opens]...]
      ['/odoo/contacts', [['#m-app', '/odoo/contacts'], ['#row-azure', '/odoo/contacts/7'], ['#card-deco', '/odoo/contacts/12'],
        ['#m-older-section', '/odoo/action-159']]],
      ['/odoo/action-159', [['#row-azure', '/odoo/action-159/7']]],
      // an older client's page: records and menus by fragment
      [older, [['#card-deco', '/web#id=12&model=res.partner&view_type=form&action=159&menu_id=119'],
        ['#row-azure', '/web#id=7&model=res.partner&view_type=form&action=159&menu_id=119'], ['#m-older-section', '/web#menu_id=119&action=159']]],
    ];
    for (const [page, targets] of places) {
      await fresh(page);
      const here = await o.eval(() => location.pathname + location.search + location.hash);
      await o.eval(() => { window.__marker = 'still here'; });
      for (const [sel, dest] of targets) {
        for (const [how, command] of modes) {
          const r = await gesture(sel, how, { until: (x) => x.opens.length });
          const label = `${page} ${sel} ${how}`;
          assert.deepEqual(r.opens, [{ c: command, a: url(dest) }], label);
          assert.deepEqual([r.toasts, r.diags], [[], []], `${label}: no toast, no diagnostics`);
          assert.deepEqual(await o.eval(() => [window.__menuSelected, window.__opened, window.__leftToEngine || 0,
            location.pathname + location.search + location.hash, window.__marker]),
          [0, 0, 0, here, 'still here'], `${label}: the client opened nothing here, left no link to the engine, and the page stayed`);
        }
      }
    }
    // a plain click is the client's own
    await fresh('/odoo/contacts');
    await gesture('#row-azure', 'plain', { until: async () => (await o.eval(() => window.__opened)) === 1 });
    assert.deepEqual(sent(o.cmds.slice(since)).filter((c) => c.c !== 'diag'), []);
    assert.equal(await o.eval(() => location.pathname), '/odoo/contacts/7');
    await fresh('/odoo/contacts');
    await gesture('#m-app', 'plain', { until: async () => (await o.eval(() => window.__menuSelected)) === 1 });
    assert.deepEqual(sent(o.cmds.slice(since)).filter((c) => c.c !== 'diag'), []);
  });

  // Without a record known for the row (a data point the client does not have, a line of a form's
  // own list), the gesture has no destination: told once, and the client opens it as it does.
  test('a row without a known record is told once and left to the client', async () => {
    const cases = [
      ['/odoo/contacts', '#row-unknown', 'td#row-unknown.o_data_cell < tr.o_data_row[data-id=datapoint_4]'],
      ['/odoo/contacts', '#row-in-form', 'td#row-in-form.o_data_cell < tr.o_data_row[data-id=datapoint_3]'],
      ['/odoo/contacts/5', '#row-azure', 'td#row-azure.o_data_cell < tr.o_data_row[data-id=datapoint_3]'],
    ];
    for (const [page, sel, described] of cases) {
      await fresh(page);
      const r = await gesture(sel, 'ctrl', { until: (x) => x.diags.length >= 1, settle: 800 });
      assert.deepEqual(r.opens, [], sel);
      assert.equal(r.diags.length, 1, `${sel}: told once`);
      assert.ok(r.diags[0].startsWith(`${T.noDestDiag}bg): ${described}`), `${sel}: ${r.diags[0]}`);
      assert.deepEqual(r.toasts, [T.noDest], sel);
      assert.equal(await o.eval(() => window.__opened), 1, `${sel}: the client opened it`);
    }
  });

  test('clicks inside the assistant panel are the panel\'s own', async () => {
    await fresh('/shadow');
    for (const how of ['ctrl', 'shift', 'middle']) {
      const r = await gesture('#qel-ai-host >>> #inside', how);
      assert.deepEqual([r.opens, r.diags, r.toasts], [[], [], []], `inside ${how}`);
    }
    const r = await gesture('#qel-ai-host >>> #btn', 'ctrl');
    assert.deepEqual([r.opens, r.diags, r.toasts], [[], [], []], 'a button inside');
    const out = await gesture('#outside', 'ctrl', { until: (x) => x.opens.length });
    assert.deepEqual(out.opens, [{ c: 'tab_open_url_bg', a: url('/odoo/contacts/7') }]);
  });

  test('window.open: absolute URLs become commands, everything else stays the page\'s', async () => {
    await fresh();
    const results = await o.eval((origin) => [
      window.open(`${origin}/odoo/contacts/8`),
      window.open('https://other.example/report.pdf', '_blank', 'noopener'),
      window.open('http://[bad'),
    ], url(''));
    assert.deepEqual(results, [null, null, null]);
    await waitFor(() => sent(o.cmds.slice(since)).length >= 2, { what: 'two commands' });
    await sleep(300);
    assert.deepEqual(sent(o.cmds.slice(since)), [
      { c: 'tab_open_url', a: url('/odoo/contacts/8') },
      { c: 'open_external', a: 'https://other.example/report.pdf' },
    ]);
    const blanks = () => env.server.requests.filter((r) => r.path === '/blank').length;
    const before = blanks();
    assert.equal(await o.eval(() => window.open('/blank') !== null), true, 'a relative URL opens as the page asked');
    await waitFor(() => blanks() === before + 1, { what: 'the new window loads /blank' });
  });
});

// The one gesture WebKitGTK cannot be given by X input (see the top).
browserSuite('Meta+click on a link in a company page (Chromium)', (env) => {
  test('Meta+click opens in the background as Ctrl+click does', async () => {
    const o = await openPage(env.browser, { before: NO_HINT });
    await login(o.context);
    await o.page.goto(`${env.server.origin}/odoo/contacts/5`);
    await waitFor(() => o.cmds.some((c) => c.c === 'probe'), { what: 'probe' });
    const clicks = await o.page.evaluate(() => window.__pageClicks || 0);
    await o.page.click('#l-same', { modifiers: ['Meta'] });
    await waitFor(() => sent(o.cmds).length, { what: 'the command' });
    await sleep(400);
    assert.deepEqual(sent(o.cmds), [{ c: 'tab_open_url_bg', a: `${env.server.origin}/odoo/contacts/5` }]);
    assert.equal(await o.page.evaluate(() => window.__pageClicks || 0), clicks, 'the page did not see the click');
    assert.equal(await o.page.evaluate(() => location.pathname), '/odoo/contacts/5');
    assert.deepEqual(await toastTexts(o.page), []);
    await o.context.close();
  });
});
