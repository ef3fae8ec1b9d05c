// Page services in WebKitGTK: toasts, the zoom pill, theme tokens, captures (onShot, requestShot),
// server calls and the open record, the title reporter and probe, the progress bar and the
// connection overlay; real keys and clicks, and a fake clock where time matters.
import fs from 'node:fs';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor, sleep, sent, page, COMPANY_HOST } from './lib/harness.mjs';
import { webkitSuite, sessionCookie } from './lib/webkit.mjs';
import { state as fake } from '../fake_server/routes/odoo.mjs';
import { loadPure } from './lib/script.mjs';

const P = loadPure();
const T = P.TEXTS;
const NO_HINT = "try { localStorage.setItem('qel_hint_day', new Date().toISOString().slice(0, 10)); } catch (e) {}";
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

webkitSuite('page services (WebKitGTK)', (env) => {
  const url = (path) => `http://${COMPANY_HOST}${path}`;
  // A company page, logged in: in a fresh browser, or with reuse in the one of the test before when
  // that one was opened with reuse and the same options.
  let shared = null;
  async function company(path, opts = {}, { reuse = false } = {}) {
    const key = JSON.stringify(opts);
    if (reuse && shared && !shared.p.closed && shared.key === key) {
      await shared.p.goto(url(path));
      return shared.p;
    }
    const p = await env.open(url(path), { before: NO_HINT, cookies: [sessionCookie()], ...opts, keep: reuse });
    if (reuse) shared = { key, p };
    return p;
  }
  const toastTexts = (p) => p.eval(() => [...document.querySelectorAll('#qel-toast .qel-tst .tx')].map((e) => e.textContent));
  // Evaluations wait while a navigation is on its way, and fail while a document goes.
  const quietly = (p, fn) => p.eval(fn).catch(() => undefined);
  // The next /slow page, its reply held until the test lets it go (the function returned), so that
  // what the test looks for while that navigation is on its way comes however slowly the machine
  // runs. A test lets it go and drops it in a finally, lest a later one find it.
  function holdSlow() {
    let release;
    const held = new Promise((r) => { release = r; });
    env.server.override('GET', '/slow', async () => {
      await held;
      return page('<p>slow page arrived</p>', 'slow');
    }, { times: 1 });
    return () => { release(); env.server.clearOverrides(); };
  }

  test('toasts: kinds, plain text, at most three, dismissal and lifetimes', async () => {
    const p = await company('/odoo/contacts/5', { clock: true }, { reuse: true });
    const cards = () => p.eval(() => [...document.querySelectorAll('#qel-toast .qel-tst')].map((c) => ({
      icon: c.querySelector('.ti').textContent, text: c.querySelector('.tx').textContent,
      tc: c.style.getPropertyValue('--tc'), out: c.classList.contains('out'), marks: c.querySelector('.tx').children.length,
    })));
    await p.eval(() => {
      window.__QEL.toast('تم <b>الحفظ</b>', 'ok');
      window.__QEL.onError('فشل');
      window.__QEL.toast('انتظر', 'busy');
    });
    assert.deepEqual(await cards(), [
      { icon: '✓', text: 'تم <b>الحفظ</b>', tc: 'var(--qeld-ok)', out: false, marks: 0 },
      { icon: '✕', text: 'فشل', tc: 'var(--qeld-err)', out: false, marks: 0 },
      { icon: '…', text: 'انتظر', tc: 'var(--qeld-busy)', out: false, marks: 0 },
    ]);
    await p.eval(() => window.__QEL.info('رابع'));
    assert.deepEqual((await cards()).map((c) => c.text), ['فشل', 'انتظر', 'رابع'], 'the oldest goes at once');
    const look = await p.eval(() => {
      const box = getComputedStyle(document.getElementById('qel-toast'));
      const card = getComputedStyle(document.querySelector('#qel-toast .qel-tst'));
      return [box.direction, box.zIndex, box.position, card.borderRightWidth, document.querySelector('#qel-toast .hx').title];
    });
    assert.deepEqual(look, ['rtl', '2147483647', 'fixed', '4px', T.close]);
    await p.clickOn('#qel-toast .qel-tst:last-child .hx');
    await waitFor(async () => (await cards()).at(-1).out, { what: 'the closed card fading' });
    assert.deepEqual((await cards()).map((c) => c.out), [false, false, true], 'only the one closed');
    await p.clock.runFor(250);
    assert.deepEqual((await cards()).map((c) => c.text), ['فشل', 'انتظر']);
    await p.clock.runFor(5500);
    assert.deepEqual((await cards()).map((c) => c.text), ['فشل', 'انتظر']);
    await p.clock.runFor(500);
    assert.deepEqual((await cards()).map((c) => c.text), ['انتظر'], 'error gone after 6 s, busy stays');
    await p.clock.runFor(53000);
    assert.deepEqual((await cards()).map((c) => c.text), ['انتظر']);
    await p.clock.runFor(1000);
    assert.deepEqual(await cards(), [], 'busy gone after 60 s');
    // the same news again replaces its card rather than stacking a second
    await p.eval(() => { window.__QEL.toast('مكرر', 'busy'); window.__QEL.toast('آخر', 'ok'); window.__QEL.toast('مكرر', 'busy'); });
    assert.deepEqual((await cards()).map((c) => c.text), ['آخر', 'مكرر']);
  });

  test('zoom pill: latest percentage, one element, fades after 1.2 s', async () => {
    const p = await company('/odoo/contacts/5', { clock: true }, { reuse: true });
    const pill = () => p.eval(() => {
      const p = document.getElementById('qel-zoom-pill');
      return { n: document.querySelectorAll('#qel-zoom-pill').length, text: p.textContent, opacity: p.style.opacity, dir: getComputedStyle(p).direction };
    });
    await p.eval(() => window.__QEL.zoomToast(110));
    await p.clock.runFor(800);
    await p.eval(() => window.__QEL.zoomToast(125));
    await p.clock.runFor(800);
    assert.deepEqual(await pill(), { n: 1, text: 'التكبير 125%', opacity: '1', dir: 'rtl' });
    await p.clock.runFor(500);
    assert.equal((await pill()).opacity, '0');
    await p.eval(() => { document.getElementById('qel-zoom-pill').remove(); window.__QEL.zoomToast(100); });
    assert.deepEqual(await pill(), { n: 1, text: 'التكبير 100%', opacity: '1', dir: 'rtl' }, 'made again when removed');
  });

  test('at document start there is no head or body, and nothing fails', async () => {
    const early = "window.__early = [!!document.head, !!document.body]; window.__QEL.toast('مبكر', 'ok'); window.__QEL.zoomToast(120);";
    const p = await company('/odoo/contacts/5', { after: early });
    const r = await p.eval(() => ({
      early: window.__early,
      toast: document.querySelector('#qel-toast .tx')?.textContent,
      pill: document.getElementById('qel-zoom-pill')?.textContent,
      tokens: document.querySelectorAll('#qel-theme-tokens').length,
      g800: getComputedStyle(document.documentElement).getPropertyValue('--qeld-g-800').trim(),
    }));
    assert.deepEqual(r, { early: [false, false], toast: 'مبكر', pill: 'التكبير 120%', tokens: 1, g800: '#04512a' });
    // an error would be on its way to the server by now
    await sleep(300);
    assert.deepEqual(p.errors, []);
  });

  test('the dark token set only for color_scheme=dark', async () => {
    for (const [value, dark] of [['dark', true], ['darker', false]]) {
      const p = await env.open(url('/blank'), { before: NO_HINT, cookies: [{ name: 'color_scheme', value }] });
      const bg = await p.eval(() => getComputedStyle(document.documentElement).getPropertyValue('--qeld-bg').trim());
      assert.equal(bg, dark ? P.TOKENS_DARK.bg : P.TOKENS_LIGHT.bg, value);
    }
  });

  test('onShot: to the open sidebar, else attached to the open record', async () => {
    const cases = [
      { path: '/odoo/contacts/5', model: 'res.partner', id: 5, posted: true,
        toast: `${T.attachedTo}res.partner #5${T.attachedPosted}` },
      { path: '/odoo/m-sale.order/9', model: 'sale.order', id: 9, posted: true,
        toast: `${T.attachedTo}sale.order #9${T.attachedPosted}` },
      { path: '/odoo/countries/3', model: 'res.country', id: 3, posted: false, toast: `${T.attachedTo}res.country #3.` },
      { path: '/odoo/contacts', model: undefined, posted: false, toast: T.attachedGeneral },
    ];
    // one browser: each case a page of its own
    const page = await company(cases[0].path, {}, { reuse: true });
    for (const c of cases) {
      if (c !== cases[0]) await page.goto(url(c.path));
      await page.eval(() => window.addEventListener('focus', () => { window.__focused = (window.__focused || 0) + 1; }));
      const atts = fake.attachments.length;
      const msgs = fake.messages.length;
      const first = await page.eval((b64) => {
        window.__QEL.onShot(b64, 'screen');
        return [...document.querySelectorAll('#qel-toast .tx')].map((e) => e.textContent);
      }, PNG);
      assert.deepEqual(first, [T.uploading], `${c.path}: busy first`);
      await waitFor(async () => (await toastTexts(page))[0] !== T.uploading, { what: 'upload' });
      const att = fake.attachments[atts];
      const texts = await toastTexts(page);
      assert.equal(texts.length, 1, `${c.path}: the busy card is gone`);
      assert.equal(texts[0], c.model ? c.toast : `${c.toast}${att.id}`, c.path);
      assert.match(att.name, /^لقطة-شاشة \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png$/);
      assert.deepEqual([att.datas, att.mimetype, att.res_model, att.res_id], [PNG, 'image/png', c.model, c.id], c.path);
      assert.equal(fake.messages.length - msgs, c.posted ? 1 : 0, `${c.path}: message posted`);
      if (c.posted) {
        assert.deepEqual(fake.messages.at(-1).attachment_ids, [att.id]);
        assert.equal(await page.eval(() => window.__focused), 1, 'the chatter is told to refresh');
      }
    }

    await page.goto(url('/odoo/contacts/5'));
    const atts = fake.attachments.length;
    await page.eval((b64) => {
      window.__got = [];
      window.__QEL_AI = { isOpen: () => true, attachShot: (b, k) => window.__got.push([b.length, k]) };
      window.__QEL.onShot(b64, 'window');
    }, PNG);
    await sleep(300);
    assert.deepEqual(await page.eval(() => window.__got), [[PNG.length, 'window']]);
    assert.equal(fake.attachments.length, atts, 'no record attachment while the sidebar is open');
    assert.deepEqual(await toastTexts(page), []);

    env.server.override('POST', '/web/dataset/call_kw', () => ({ status: 413, headers: {}, body: 'too large' }),
      { times: 1, when: (r) => r.body.includes('ir.attachment') });
    await page.eval((b64) => { window.__QEL_AI = undefined; window.__QEL.onShot(b64, 'window'); }, PNG);
    await waitFor(async () => (await toastTexts(page))[0] !== T.uploading, { what: 'failed upload' });
    assert.deepEqual(await toastTexts(page), [`${T.uploadFailed}\u2068HTTP 413\u2069`]);
  });

  test('requestShot asks the native side only through the page API', async () => {
    let o = await company('/odoo/contacts/5', {}, { reuse: true });
    assert.equal(await o.eval(() => window.__QEL.requestShot()), true);
    await waitFor(() => o.invokes.some((i) => i.command === 'ai_capture_window'), { what: 'the capture asked' });
    await sleep(100);
    assert.deepEqual(o.invokes.filter((i) => i.command === 'ai_capture_window'), [{ command: 'ai_capture_window', args: {} }]);
    o = await company('/odoo/contacts/5', { shell: false });
    assert.equal(await o.eval(() => window.__QEL.requestShot()), false);
    await sleep(300);
    assert.deepEqual(sent(o.cmds), []);
  });

  test('callKw: the request, and every kind of failure as a display text', async () => {
    const page = await company('/odoo/contacts/5', { testmode: true }, { reuse: true });
    const callKw = (...args) => page.driver.executeAsyncScript((a, done) => {
      window.__QEL._internal.callKw(...a).then((r) => done({ r }), (e) => done({ e: e.message }));
    }, args);
    const { r: result } = await callKw('ir.actions.act_window', 'search_read',
      [[['path', '=', 'contacts']], ['res_model']], { limit: 1 });
    assert.deepEqual(result, [{ id: 12, res_model: 'res.partner' }]);
    const req = env.server.requests.filter((r) => r.path === '/web/dataset/call_kw').at(-1);
    const body = JSON.parse(req.body);
    assert.equal(req.headers['content-type'], 'application/json');
    assert.ok(/session_id=/.test(req.headers.cookie), 'with the session');
    assert.deepEqual([body.jsonrpc, body.method, body.params.model, body.params.method], ['2.0', 'call', 'ir.actions.act_window', 'search_read']);
    assert.ok(Number.isInteger(body.id) && body.id >= 0 && body.id < 1e9);

    const replies = [
      [{ status: 500, headers: {}, body: 'boom' }, 'HTTP 500'],
      [{ status: 200, headers: {}, body: JSON.stringify({ error: { message: 'Odoo Server Error', data: { message: 'Access denied' } } }) }, 'Access denied'],
      [{ status: 200, headers: {}, body: JSON.stringify({ error: { message: 'Session expired' } }) }, 'Session expired'],
      [{ status: 200, headers: {}, body: JSON.stringify({ error: {} }) }, T.unknownOdooError],
    ];
    for (const [reply, text] of replies) {
      env.server.override('POST', '/web/dataset/call_kw', () => reply, { times: 1 });
      const got = await callKw('res.partner', 'read', [[1]]);
      assert.equal(got.e, text);
    }
  });

  test('currentRecord reads the address, looks models up once per document', async () => {
    const page = await company('/odoo/contacts/5', { testmode: true }, { reuse: true });
    await page.eval(() => {
      window.__calls = [];
      window.__QEL._internal.setCallKw((model, method, args) => {
        window.__calls.push(`${model}.${method}`);
        if (model === 'ir.model.data') return Promise.resolve([{ res_id: 80 }]);
        if (method === 'read') return Promise.resolve([{ res_model: args[0][0] === 123 ? 'crm.lead' : 'sale.order' }]);
        if (JSON.stringify(args).includes('broken')) return Promise.reject(new Error('HTTP 500'));
        return Promise.resolve([{ res_model: 'res.partner' }]);
      });
    });
    const at = (u) => page.driver.executeAsyncScript((u, done) => {
      history.replaceState(null, '', u);
      window.__calls = [];
      window.__QEL.currentRecord().then((rec) => done({ rec, calls: window.__calls }), (e) => done({ error: String(e) }));
    }, u);
    const cases = [
      ['/odoo/contacts/5#model=res.users&id=7', { model: 'res.users', id: 7 }, []],
      ['/odoo/contacts/5#model=res.users&id=new', { model: 'res.partner', id: 5 }, ['ir.actions.act_window.search_read']],
      ['/odoo/contacts/6', { model: 'res.partner', id: 6 }, []],
      ['/odoo/contacts', null, []],
      ['/odoo/contacts/new', null, []],
      ['/odoo/m-res.partner/12', { model: 'res.partner', id: 12 }, []],
      ['/odoo/action-123/5', { model: 'crm.lead', id: 5 }, ['ir.actions.act_window.read']],
      ['/odoo/action-sale.action_orders/5', { model: 'sale.order', id: 5 }, ['ir.model.data.search_read', 'ir.actions.act_window.read']],
      ['/odoo/broken/1', null, ['ir.actions.act_window.search_read']],
      ['/odoo/broken/2', null, []],
    ];
    for (const [u, rec, calls] of cases) assert.deepEqual(await at(u), { rec, calls }, u);
    await page.eval(() => window.__QEL._internal.clearCache());
    assert.deepEqual((await at('/odoo/broken/2')).calls, ['ir.actions.act_window.search_read'], 'asked again after clearCache');
    const internal = await page.eval(() => Object.keys(window.__QEL._internal).sort());
    assert.deepEqual(internal, ['CLOSE_CONFIRM_MS', 'SUBMIT_ESCALATE_MS', 'callKw', 'capsLockOn', 'clearCache', 'closeDecision',
      'currentRecord', 'linkRoute', 'makeTitleReporter', 'menuHref', 'modelForPath', 'pageIsDirty', 'passToggleType',
      'setCallKw', 'shouldEscalate', 'stampName', 'submitPlan', 'tabIntent']);
    const plain = await company('/odoo/contacts/5');
    assert.equal(await plain.eval(() => 'version' in window.__QEL && '_internal' in window.__QEL), false, 'no inspection hook without the test mode');
    assert.equal(await plain.eval(() => window.__QEL.version), '0.4.0');
  });

  // Each piece runs as a script of its own whose lines are the file's: a stack gives the line as
  // the file has it (WebKitGTK names a user script user-script:N there; the sourceURL that names
  // it for the inspector is checked by a unit test). The namespace that the pieces hand on while
  // they load is gone after.
  test('a stack gives the line of the piece as its file has it, and the load leaves nothing on the window', async () => {
    const page = await company('/odoo/contacts/5', { testmode: true }, { reuse: true });
    const stack = await page.eval(() => {
      let s = '';
      window.__QEL._internal.setCallKw(() => { s = new Error('probe').stack; return null; });
      window.__QEL._internal.callKw('res.partner', 'read');
      window.__QEL._internal.setCallKw(null);
      return s;
    });
    const lines = fs.readFileSync(new URL('../../scripts/injected/30-shots.js', import.meta.url), 'utf8').split('\n');
    const line = lines.findIndex((l) => l.includes('callImpl(model, method, args, kwargs)')) + 1;
    assert.ok(line > 0, 'the call in 30-shots.js');
    assert.match(stack, new RegExp(`^callKw@[^\\n]*:${line}:\\d+$`, 'm'), stack);
    assert.deepEqual(await page.eval(() => ['__QEL_LOADING', 'QEL_NS', 'Q'].filter((n) => n in window)), []);
  });

  test('titles are reported through the page API, retried when refused; the probe says whether it is there', async () => {
    let o = await company('/odoo/contacts/5?title=Partners', { replies: { tab_report_title: 'reject-once' } });
    const titles = () => o.invokes.filter((i) => i.command === 'tab_report_title').map((i) => i.args.title);
    await waitFor(() => titles().includes('Partners'), { what: 'first report' });
    await waitFor(() => titles().filter((t) => t === 'Partners').length >= 1 && titles().length >= 2, { timeout: 4000, what: 'retry' });
    await o.eval(() => { document.title = 'Orders'; });
    await waitFor(() => titles().includes('Orders'), { timeout: 2500, what: 'changed title' });
    await sleep(1700);
    assert.equal(titles().filter((t) => t === 'Orders').length, 1, 'a confirmed title is not sent again');
    await waitFor(() => o.cmds.some((c) => c.c === 'probe'));
    assert.deepEqual(o.cmds.filter((c) => c.c === 'probe').map((c) => c.a), [T.bridgeYes]);

    o = await company('/odoo/contacts/5', { shell: false });
    await waitFor(() => o.cmds.some((c) => c.c === 'probe'));
    assert.deepEqual(o.cmds.filter((c) => c.c === 'probe').map((c) => c.a), [T.bridgeNo]);
    assert.deepEqual(o.invokes, []);
  });

  test('the progress bar shows for a real navigation, not for a command one', async () => {
    const release = holdSlow();
    try {
      const p = await company('/odoo/contacts/5');
      // the probe out of the way: the only command navigation is Ctrl+T's
      await waitFor(() => p.cmds.some((c) => c.c === 'probe'), { what: 'probe' });
      await p.keys('ctrl+t');
      await waitFor(() => sent(p.cmds).length === 1, { what: 'Ctrl+T' });
      // a command navigation is not the page leaving
      assert.equal(await p.eval(() => !!document.getElementById('qel-nav-progress')), false);
      // While the navigation is pending the page reports the bar itself (no evaluation runs then).
      await p.eval(() => {
        new MutationObserver(() => {
          const b = document.getElementById('qel-nav-progress');
          if (b && parseFloat(b.style.width) > 8 && !window.__told) {
            window.__told = true;
            window.__qelRecord('bar', JSON.stringify({ z: getComputedStyle(b).zIndex, h: getComputedStyle(b).height }));
          }
        }).observe(document.documentElement, { subtree: true, childList: true, attributes: true });
        location.href = '/slow';
      });
      const bar = await waitFor(() => p.invokes.find((i) => i.command === 'bar'), { what: 'progress bar' });
      assert.deepEqual(bar.args, { z: '2147483647', h: '3px' });
      release();
      await waitFor(() => quietly(p, () => location.pathname === '/slow'), { what: 'the slow page' });
    } finally {
      release();
    }
  });

  // A real navigation on its way, and real keys that send commands meanwhile, on a page without the
  // page API (with it no command is a navigation at all: page_load.webkit.test.mjs). The slow
  // page's reply is held until the titles have come, so the keys reach the page while it is on its
  // way however slowly the machine runs, and is let go then.
  const leaving = [
    { name: 'the page leaves by itself, Ctrl+T and a zoom key after', keysBefore: [], keysAfter: ['ctrl+t', 'ctrl+equal'],
      leave: "addEventListener('load', () => setTimeout(() => { location.href = '/slow'; }, 100));",
      titles: [{ c: 'tab_new' }, { c: 'zoom', a: 'in' }], navs: [] },
    // The page's own navigation starts a moment after a command navigation was taken: that
    // departure is the page's, not the command's, and the zoom key after it must not replace it.
    { name: 'Ctrl+T, the page leaves a moment after, a zoom key after', keysBefore: ['ctrl+t'], keysAfter: ['ctrl+equal'],
      leave: '', titles: [{ c: 'zoom', a: 'in' }], navs: ['tab_new'] },
  ];
  for (const c of leaving) {
    test(`a real navigation on its way is not cut short: commands take the title, the probe waits (${c.name})`, async () => {
      const after = `if (location.pathname === '/odoo/contacts/5') { ${c.leave} }`;
      const release = holdSlow();
      try {
        const p = await company('/odoo/contacts/5', { after, shell: false });
        const by = (how) => p.cmds.filter((x) => x.via === how);
        const titles = () => sent(by('title'));
        if (c.keysBefore.length) {
          // loaded, and its script listens, before the first key
          await waitFor(() => quietly(p, () => document.readyState === 'complete' && !!window.__QEL), { what: 'the first page' });
          await p.keys(...c.keysBefore);
          await waitFor(() => sent(p.cmds).length === c.keysBefore.length, { what: 'the commands before' });
          await p.eval(() => { location.href = '/slow'; });
        }
        await waitFor(() => p.requests().some((r) => r.path === '/slow'), { what: 'the slow page asked for' });
        // what the first page sent before it left (its probe too, when the machine was slow to load it)
        const gone = by('nav').length;
        assert.deepEqual(sent(by('nav')).map((x) => x.c), c.navs);
        await p.keys(...c.keysAfter);
        await waitFor(() => titles().length >= c.titles.length, { what: 'the command titles' });
        release();
        await waitFor(() => quietly(p, () => location.pathname === '/slow' && document.readyState === 'complete'), { what: 'the slow page' });
        assert.equal(await p.eval(() => document.querySelector('p').textContent), 'slow page arrived');
        assert.deepEqual(titles(), c.titles, 'each by title, one after the other');
        // Nothing by navigation while the slow page was on its way; then the slow page's own probe.
        await waitFor(() => by('nav').length > gone, { what: 'the new page\'s probe' });
        await sleep(300);
        assert.deepEqual(by('nav').slice(gone).map((x) => x.c), ['probe']);
      } finally {
        release();
      }
    });
  }

  test('the connection overlay comes after 13 s on a page that does not look ready, and retries', async () => {
    const overlayUp = (p) => p.eval(() => !!document.getElementById('qel-conn-overlay'));
    let p = await company('/odoo/contacts/5', { clock: true }, { reuse: true });
    for (const path of ['/odoo/contacts/5', '/web/login', '/qel/checkin']) {
      if (path !== '/odoo/contacts/5') await p.goto(url(path));
      await p.clock.fastForward(14000);
      assert.equal(await overlayUp(p), false, path);
    }
    // the daily hint's toast is the page layer's own text, not the page's
    p = await company('/blank', { clock: true, before: '' });
    await p.clock.fastForward(3000); // 3 s after the start, however slowly the page loaded
    assert.deepEqual(await toastTexts(p), [T.hint]);
    await p.clock.fastForward(9500);
    assert.equal(await overlayUp(p), false, 'not before 13 s');
    await p.clock.fastForward(600);
    const look = await p.eval(() => {
      const o = document.getElementById('qel-conn-overlay');
      return o && { z: getComputedStyle(o).zIndex, dir: getComputedStyle(o).direction,
        title: o.querySelector('h2').textContent, text: o.querySelector('p').textContent,
        retry: document.getElementById('qel-conn-retry').textContent, card: !!document.getElementById('qel-conn-card') };
    });
    assert.deepEqual(look, { z: '2147483645', dir: 'rtl', title: T.connTitle, text: T.connText, retry: T.connRetry, card: true });
    const loads = () => env.server.requests.filter((r) => r.path === '/blank').length;
    // The old document stays until the new one commits, so the new one is told by a mark the old one
    // carries, and the clock is moved and the overlay looked for only in the new one.
    const markOld = () => p.eval(() => { window.__qelOld = true; });
    const newDocument = () => quietly(p, () => !window.__qelOld && document.readyState === 'complete' && !!window.__QEL);
    let before = loads();
    await markOld();
    await p.clickOn('#qel-conn-retry');
    await waitFor(() => loads() === before + 1, { what: 'reload by the button' });
    await waitFor(newDocument, { what: 'the reloaded document' });
    const overlayHere = () => p.eval(() => !window.__qelOld && !!document.getElementById('qel-conn-overlay'));
    await p.clock.fastForward(13100);
    assert.equal(await overlayHere(), true, 'back after the reload');
    before = loads();
    await markOld();
    await p.clock.fastForward(15100);
    await waitFor(() => loads() > before, { what: 'automatic reload within 15 s' });
    await waitFor(newDocument, { what: 'the automatically reloaded document' });
  });

  // The document the native side shows at the address of a tab whose page failed to load.
  const failedDocument = (reason) => ({
    status: 200, headers: { 'content-type': 'text/html; charset=utf-8' },
    body: `<!DOCTYPE html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><meta name="qel-load-failed" content="${reason}"></head><body></body></html>`,
  });

  test('a page that failed to load gets the connection overlay at once, retries every 15 s and gives way to the page', async () => {
    const overlay = (page) => page.eval(() => {
      const o = document.getElementById('qel-conn-overlay');
      return o && { z: getComputedStyle(o).zIndex, dir: getComputedStyle(o).direction,
        texts: [...o.querySelectorAll('h2, p, button')].map((e) => e.textContent) };
    });
    const base = [T.connTitle, T.connText];
    for (const [reason, texts] of [['refused', [...base, T.connRetry]], ['tls', [...base, T.connTls, T.connRetry]]]) {
      const path = `/odoo/contacts/${reason.length}`;
      env.server.clearOverrides();
      env.server.override('GET', path, () => failedDocument(reason), { times: 2 });
      const loads = () => env.server.requests.filter((r) => r.path === path).length;
      // the clock stands still from the start: the 15 s are counted from when the overlay came
      const page = await company(path, { clock: true });
      assert.deepEqual(await overlay(page), { z: '2147483645', dir: 'rtl', texts }, reason);
      if (reason !== 'tls') continue;
      // the retry period, counted at the server
      let before = loads();
      await page.clock.fastForward(14900);
      await sleep(300);
      assert.equal(loads(), before, 'no retry before 15 s');
      // the old document stays until the next one commits: it carries a mark, the next one does not
      await page.eval(() => { window.__qelOld = true; });
      await page.clock.fastForward(200);
      await waitFor(() => loads() === before + 1, { what: 'the first automatic retry' });
      await waitFor(() => quietly(page, () => !window.__qelOld && document.readyState === 'complete'), { what: 'the next document' });
      await waitFor(() => overlay(page).catch(() => null), { what: 'the overlay on the next failed load' });
      // the server answers: the page itself, and no overlay
      before = loads();
      await page.clock.fastForward(15100);
      await waitFor(() => loads() === before + 1, { what: 'the second automatic retry' });
      await waitFor(() => quietly(page, () => !!document.querySelector('.o_web_client') && !!window.__QEL), { what: 'the page after the server answered' });
      assert.equal(await overlay(page), null);
    }
    env.server.clearOverrides();
  });
});
