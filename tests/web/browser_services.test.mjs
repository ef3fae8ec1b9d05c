// Page services: toasts, the zoom pill, theme tokens, captures (onShot, requestShot), server calls
// and the open record, the title reporter and probe, the progress bar and the connection overlay.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSuite, openPage, login, waitFor, sleep, sent, toastTexts, pauseClock } from './lib/harness.mjs';
import { state as fake } from '../fake_server/routes/odoo.mjs';
import { loadPure } from './lib/script.mjs';

const P = loadPure();
const T = P.TEXTS;
const NO_HINT = "try { localStorage.setItem('qel_hint_day', new Date().toISOString().slice(0, 10)); } catch (e) {}";
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

browserSuite('page services', (env) => {
  async function company(path, opts = {}) {
    const o = await openPage(env.browser, { before: NO_HINT, ...opts });
    await login(o.context);
    const errors = [];
    o.page.on('pageerror', (e) => errors.push(e.message));
    o.errors = errors;
    await o.page.goto(env.server.origin + path);
    return o;
  }

  test('toasts: kinds, plain text, at most three, dismissal and lifetimes', async () => {
    const { context, page } = await company('/odoo/contacts/5', { clock: true });
    await pauseClock(page);
    const cards = () => page.evaluate(() => [...document.querySelectorAll('#qel-toast .qel-tst')].map((c) => ({
      icon: c.querySelector('.ti').textContent, text: c.querySelector('.tx').textContent,
      tc: c.style.getPropertyValue('--tc'), out: c.classList.contains('out'), marks: c.querySelector('.tx').children.length,
    })));
    await page.evaluate(() => {
      window.__QEL.toast('تم <b>الحفظ</b>', 'ok');
      window.__QEL.onError('فشل');
      window.__QEL.toast('انتظر', 'busy');
    });
    assert.deepEqual(await cards(), [
      { icon: '✓', text: 'تم <b>الحفظ</b>', tc: 'var(--qeld-ok)', out: false, marks: 0 },
      { icon: '✕', text: 'فشل', tc: 'var(--qeld-err)', out: false, marks: 0 },
      { icon: '…', text: 'انتظر', tc: 'var(--qeld-busy)', out: false, marks: 0 },
    ]);
    await page.evaluate(() => window.__QEL.info('رابع'));
    assert.deepEqual((await cards()).map((c) => c.text), ['فشل', 'انتظر', 'رابع'], 'the oldest goes at once');
    const look = await page.evaluate(() => {
      const box = getComputedStyle(document.getElementById('qel-toast'));
      const card = getComputedStyle(document.querySelector('#qel-toast .qel-tst'));
      return [box.direction, box.zIndex, box.position, card.borderRightWidth, document.querySelector('#qel-toast .hx').title];
    });
    assert.deepEqual(look, ['rtl', '2147483647', 'fixed', '4px', T.close]);
    await page.evaluate(() => document.querySelector('#qel-toast .qel-tst:last-child .hx').click());
    assert.equal((await cards()).at(-1).out, true, 'fading');
    await page.clock.runFor(250);
    assert.deepEqual((await cards()).map((c) => c.text), ['فشل', 'انتظر']);
    await page.clock.runFor(5500);
    assert.deepEqual((await cards()).map((c) => c.text), ['فشل', 'انتظر']);
    await page.clock.runFor(500);
    assert.deepEqual((await cards()).map((c) => c.text), ['انتظر'], 'error gone after 6 s, busy stays');
    await page.clock.runFor(53000);
    assert.deepEqual((await cards()).map((c) => c.text), ['انتظر']);
    await page.clock.runFor(1000);
    assert.deepEqual(await cards(), [], 'busy gone after 60 s');
    await context.close();
  });

  test('zoom pill: latest percentage, one element, fades after 1.2 s', async () => {
    const { context, page } = await company('/odoo/contacts/5', { clock: true });
    await pauseClock(page);
    const pill = () => page.evaluate(() => {
      const p = document.getElementById('qel-zoom-pill');
      return { n: document.querySelectorAll('#qel-zoom-pill').length, text: p.textContent, opacity: p.style.opacity, dir: getComputedStyle(p).direction };
    });
    await page.evaluate(() => window.__QEL.zoomToast(110));
    await page.clock.runFor(800);
    await page.evaluate(() => window.__QEL.zoomToast(125));
    await page.clock.runFor(800);
    assert.deepEqual(await pill(), { n: 1, text: 'التكبير 125%', opacity: '1', dir: 'rtl' });
    await page.clock.runFor(500);
    assert.equal((await pill()).opacity, '0');
    await page.evaluate(() => { document.getElementById('qel-zoom-pill').remove(); window.__QEL.zoomToast(100); });
    assert.deepEqual(await pill(), { n: 1, text: 'التكبير 100%', opacity: '1', dir: 'rtl' }, 'made again when removed');
    await context.close();
  });

  test('at document start there is no head or body, and nothing fails', async () => {
    const early = "window.__early = [!!document.head, !!document.body]; window.__QEL.toast('مبكر', 'ok'); window.__QEL.zoomToast(120);";
    const { context, page, errors } = await company('/odoo/contacts/5', { after: early });
    const r = await page.evaluate(() => ({
      early: window.__early,
      toast: document.querySelector('#qel-toast .tx')?.textContent,
      pill: document.getElementById('qel-zoom-pill')?.textContent,
      tokens: document.querySelectorAll('#qel-theme-tokens').length,
      g800: getComputedStyle(document.documentElement).getPropertyValue('--qeld-g-800').trim(),
    }));
    assert.deepEqual(r, { early: [false, false], toast: 'مبكر', pill: 'التكبير 120%', tokens: 1, g800: '#04512a' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the dark token set only for color_scheme=dark', async () => {
    for (const [value, dark] of [['dark', true], ['darker', false]]) {
      const o = await openPage(env.browser, { before: NO_HINT });
      await o.context.addCookies([{ name: 'color_scheme', value, domain: 'erp.qelvora-group.test', path: '/' }]);
      await o.page.goto(`${env.server.origin}/blank`);
      const bg = await o.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--qeld-bg').trim());
      assert.equal(bg, dark ? P.TOKENS_DARK.bg : P.TOKENS_LIGHT.bg, value);
      await o.context.close();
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
    for (const c of cases) {
      const { context, page } = await company(c.path);
      await page.evaluate(() => window.addEventListener('focus', () => { window.__focused = (window.__focused || 0) + 1; }));
      const atts = fake.attachments.length;
      const msgs = fake.messages.length;
      const first = await page.evaluate((b64) => {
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
        assert.equal(await page.evaluate(() => window.__focused), 1, 'the chatter is told to refresh');
      }
      await context.close();
    }

    const { context, page } = await company('/odoo/contacts/5');
    const atts = fake.attachments.length;
    await page.evaluate((b64) => {
      window.__got = [];
      window.__QEL_AI = { isOpen: () => true, attachShot: (b, k) => window.__got.push([b.length, k]) };
      window.__QEL.onShot(b64, 'window');
    }, PNG);
    await sleep(300);
    assert.deepEqual(await page.evaluate(() => window.__got), [[PNG.length, 'window']]);
    assert.equal(fake.attachments.length, atts, 'no record attachment while the sidebar is open');
    assert.deepEqual(await toastTexts(page), []);

    env.server.override('POST', '/web/dataset/call_kw', () => ({ status: 413, headers: {}, body: 'too large' }),
      { times: 1, when: (r) => r.body.includes('ir.attachment') });
    await page.evaluate((b64) => { window.__QEL_AI = undefined; window.__QEL.onShot(b64, 'window'); }, PNG);
    await waitFor(async () => (await toastTexts(page))[0] !== T.uploading, { what: 'failed upload' });
    assert.deepEqual(await toastTexts(page), [`${T.uploadFailed}\u2068HTTP 413\u2069`]);
    await context.close();
  });

  test('requestShot asks the native side only through the page API', async () => {
    let o = await company('/odoo/contacts/5');
    assert.equal(await o.page.evaluate(() => window.__QEL.requestShot()), true);
    await sleep(100);
    assert.deepEqual(o.invokes.filter((i) => i.command === 'ai_capture_window'), [{ command: 'ai_capture_window', args: {} }]);
    await o.context.close();
    o = await company('/odoo/contacts/5', { shell: false });
    assert.equal(await o.page.evaluate(() => window.__QEL.requestShot()), false);
    assert.deepEqual(sent(o.cmds), []);
    await o.context.close();
  });

  test('callKw: the request, and every kind of failure as a display text', async () => {
    const { context, page } = await company('/odoo/contacts/5', { testmode: true });
    const result = await page.evaluate(() => window.__QEL._internal.callKw('ir.actions.act_window', 'search_read',
      [[['path', '=', 'contacts']], ['res_model']], { limit: 1 }));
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
      const got = await page.evaluate(() => window.__QEL._internal.callKw('res.partner', 'read', [[1]]).then(() => 'resolved', (e) => e.message));
      assert.equal(got, text);
    }
    await context.close();
  });

  test('currentRecord reads the address, looks models up once per document', async () => {
    const { context, page } = await company('/odoo/contacts/5', { testmode: true });
    await page.evaluate(() => {
      window.__calls = [];
      window.__QEL._internal.setCallKw((model, method, args) => {
        window.__calls.push(`${model}.${method}`);
        if (model === 'ir.model.data') return Promise.resolve([{ res_id: 80 }]);
        if (method === 'read') return Promise.resolve([{ res_model: args[0][0] === 123 ? 'crm.lead' : 'sale.order' }]);
        if (JSON.stringify(args).includes('broken')) return Promise.reject(new Error('HTTP 500'));
        return Promise.resolve([{ res_model: 'res.partner' }]);
      });
    });
    const at = (url) => page.evaluate(async (url) => {
      history.replaceState(null, '', url);
      window.__calls = [];
      return { rec: await window.__QEL.currentRecord(), calls: window.__calls };
    }, url);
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
    for (const [url, rec, calls] of cases) assert.deepEqual(await at(url), { rec, calls }, url);
    await page.evaluate(() => window.__QEL._internal.clearCache());
    assert.deepEqual((await at('/odoo/broken/2')).calls, ['ir.actions.act_window.search_read'], 'asked again after clearCache');
    const internal = await page.evaluate(() => Object.keys(window.__QEL._internal).sort());
    assert.deepEqual(internal, ['CLOSE_CONFIRM_MS', 'SUBMIT_ESCALATE_MS', 'callKw', 'capsLockOn', 'clearCache', 'closeDecision',
      'currentRecord', 'linkRoute', 'makeTitleReporter', 'menuHref', 'modelForPath', 'pageIsDirty', 'passToggleType',
      'setCallKw', 'shouldEscalate', 'stampName', 'submitPlan', 'tabIntent']);
    await context.close();
    const plain = await company('/odoo/contacts/5');
    assert.equal(await plain.page.evaluate(() => 'version' in window.__QEL && '_internal' in window.__QEL), false, 'no inspection hook without the test mode');
    assert.equal(await plain.page.evaluate(() => window.__QEL.version), '0.4.0');
    await plain.context.close();
  });

  test('titles are reported through the page API, retried when refused; the probe says whether it is there', async () => {
    let o = await company('/odoo/contacts/5?title=Partners', { replies: { tab_report_title: 'reject-once' } });
    const titles = () => o.invokes.filter((i) => i.command === 'tab_report_title').map((i) => i.args.title);
    await waitFor(() => titles().includes('Partners'), { what: 'first report' });
    await waitFor(() => titles().filter((t) => t === 'Partners').length >= 1 && titles().length >= 2, { timeout: 4000, what: 'retry' });
    await o.page.evaluate(() => { document.title = 'Orders'; });
    await waitFor(() => titles().includes('Orders'), { timeout: 2500, what: 'changed title' });
    await sleep(1700);
    assert.equal(titles().filter((t) => t === 'Orders').length, 1, 'a confirmed title is not sent again');
    await waitFor(() => o.cmds.some((c) => c.c === 'probe'));
    assert.deepEqual(o.cmds.filter((c) => c.c === 'probe').map((c) => c.a), [T.bridgeYes]);
    await o.context.close();

    o = await company('/odoo/contacts/5', { shell: false });
    await waitFor(() => o.cmds.some((c) => c.c === 'probe'));
    assert.deepEqual(o.cmds.filter((c) => c.c === 'probe').map((c) => c.a), [T.bridgeNo]);
    assert.deepEqual(o.invokes, []);
    await o.context.close();
  });

  test('the progress bar shows for a real navigation, not for a command one', async () => {
    const { context, page, cmds, invokes } = await company('/odoo/contacts/5');
    // the probe out of the way: the only command navigation is Ctrl+T's
    await waitFor(() => cmds.some((c) => c.c === 'probe'), { what: 'probe' });
    await page.keyboard.press('Control+t');
    await waitFor(() => sent(cmds).length === 1);
    // its beforeunload ran before the request went out, inside the 400 ms guard
    assert.equal(await page.evaluate(() => !!document.getElementById('qel-nav-progress')), false);
    await sleep(400);
    // While the navigation is pending the page reports the bar itself (no evaluation runs then).
    await page.evaluate(() => {
      new MutationObserver(() => {
        const b = document.getElementById('qel-nav-progress');
        if (b && parseFloat(b.style.width) > 8 && !window.__told) {
          window.__told = true;
          window.__qelRecord('bar', JSON.stringify({ z: getComputedStyle(b).zIndex, h: getComputedStyle(b).height }));
        }
      }).observe(document.documentElement, { subtree: true, childList: true, attributes: true });
      location.href = '/slow';
    });
    const bar = await waitFor(() => invokes.find((i) => i.command === 'bar'), { what: 'progress bar' });
    assert.deepEqual(bar.args, { z: '2147483647', h: '3px' });
    await page.waitForURL('**/slow');
    await context.close();
  });

  test('a real navigation on its way is not cut short: commands take the title, the probe waits', async () => {
    // Soon after loading (before its probe is due) the page leaves for a slow page; while that
    // navigation is on its way, Ctrl+T is pressed, then a zoom key. It reports its command titles
    // itself (no evaluation runs during the navigation).
    const after = `if (location.pathname === '/odoo/contacts/5') addEventListener('load', () => setTimeout(() => {
      new MutationObserver(() => {
        const t = document.title; // the getter leaves the prefix's control character out
        if (t.startsWith('QELCMD:')) window.__qelRecord('title', JSON.stringify(t.slice(7)));
      }).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
      location.href = '/slow';
      const press = (key, code) => document.dispatchEvent(new KeyboardEvent('keydown', { key, code, ctrlKey: true, bubbles: true, cancelable: true }));
      setTimeout(() => { press('t', 'KeyT'); press('=', 'Equal'); }, 300);
    }, 100));`;
    const { context, page, cmds, invokes } = await company('/odoo/contacts/5', { after });
    await page.waitForURL('**/slow', { timeout: 10000 });
    assert.equal(await page.textContent('p'), 'slow page arrived');
    const titles = invokes.filter((i) => i.command === 'title').map((i) => JSON.parse(Buffer.from(i.args, 'base64').toString('utf8')));
    assert.deepEqual(titles, [{ c: 'tab_new' }, { c: 'zoom', a: 'in' }], 'each by title, one after the other');
    // The slow page's own probe; the first page's was still held when that page went.
    await waitFor(() => cmds.some((c) => c.c === 'probe'), { what: 'the new page\'s probe' });
    await sleep(300);
    assert.deepEqual(cmds.map((c) => c.c), ['probe']);
    await context.close();
  });

  test('the connection overlay comes after 13 s on a page that does not look ready, and retries', async () => {
    for (const path of ['/odoo/contacts/5', '/web/login', '/qel/checkin']) {
      const { context, page } = await company(path, { clock: true, abortCommands: true });
      await page.clock.fastForward(14000);
      assert.equal(await page.evaluate(() => !!document.getElementById('qel-conn-overlay')), false, path);
      await context.close();
    }
    // the daily hint's toast is the page layer's own text, not the page's
    const { context, page } = await company('/blank', { clock: 'paused', abortCommands: true, before: '' });
    await page.clock.fastForward(3000); // now 3 s after the start, however slowly the page loaded
    assert.deepEqual(await toastTexts(page), [T.hint]);
    await page.clock.fastForward(9500);
    assert.equal(await page.evaluate(() => !!document.getElementById('qel-conn-overlay')), false, 'not before 13 s');
    await page.clock.fastForward(600);
    const look = await page.evaluate(() => {
      const o = document.getElementById('qel-conn-overlay');
      return o && { z: getComputedStyle(o).zIndex, dir: getComputedStyle(o).direction,
        title: o.querySelector('h2').textContent, text: o.querySelector('p').textContent,
        retry: document.getElementById('qel-conn-retry').textContent, card: !!document.getElementById('qel-conn-card') };
    });
    assert.deepEqual(look, { z: '2147483645', dir: 'rtl', title: T.connTitle, text: T.connText, retry: T.connRetry, card: true });
    const loads = () => env.server.requests.filter((r) => r.path === '/blank').length;
    // counted at the server: playwright's load tracking and its fake clock disagree after a reload
    // The old document stays until the new one commits, so the new one is told by a mark the old one
    // carries, and the clock is moved and the overlay looked for only in the new one.
    const markOld = () => page.evaluate(() => { window.__qelOld = true; });
    const newDocument = () => page.evaluate(() => !window.__qelOld && document.readyState === 'complete' && !!window.__QEL).catch(() => false);
    let before = loads();
    await markOld();
    await page.evaluate(() => document.getElementById('qel-conn-retry').click());
    await waitFor(() => loads() === before + 1, { what: 'reload by the button' });
    await waitFor(newDocument, { what: 'the reloaded document' });
    const overlayHere = () => page.evaluate(() => !window.__qelOld && !!document.getElementById('qel-conn-overlay'));
    await page.clock.fastForward(13100);
    assert.equal(await overlayHere(), true, 'back after the reload');
    before = loads();
    await markOld();
    await page.clock.fastForward(15100);
    await waitFor(() => loads() > before, { what: 'automatic reload within 15 s' });
    await waitFor(newDocument, { what: 'the automatically reloaded document' });
    await context.close();
  });

  // The document the native side shows at the address of a tab whose page failed to load.
  const failedDocument = (reason) => ({
    status: 200, headers: { 'content-type': 'text/html; charset=utf-8' },
    body: `<!DOCTYPE html><html lang="ar" dir="rtl"><head><meta charset="utf-8"><meta name="qel-load-failed" content="${reason}"></head><body></body></html>`,
  });

  test('a page that failed to load gets the connection overlay at once, retries every 15 s and gives way to the page', async () => {
    const overlay = (page) => page.evaluate(() => {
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
      // paused from the start: the 15 s are counted from when the overlay came, however slowly the page loaded
      const { context, page } = await company(path, { clock: 'paused', abortCommands: true });
      assert.deepEqual(await overlay(page), { z: '2147483645', dir: 'rtl', texts }, reason);
      if (reason !== 'tls') {
        await context.close();
        continue;
      }
      // the retry period, counted at the server
      let before = loads();
      await page.clock.fastForward(14900);
      assert.equal(loads(), before, 'no retry before 15 s');
      // the old document stays until the next one commits: it carries a mark, the next one does not
      await page.evaluate(() => { window.__qelOld = true; });
      await page.clock.fastForward(200);
      await waitFor(() => loads() === before + 1, { what: 'the first automatic retry' });
      await waitFor(() => page.evaluate(() => !window.__qelOld && document.readyState === 'complete').catch(() => false),
        { what: 'the next document' });
      await waitFor(() => overlay(page).catch(() => null), { what: 'the overlay on the next failed load' });
      // the server answers: the page itself, and no overlay
      before = loads();
      await page.clock.fastForward(15100);
      await waitFor(() => loads() === before + 1, { what: 'the second automatic retry' });
      await waitFor(() => page.evaluate(() => !!document.querySelector('.o_web_client') && !!window.__QEL).catch(() => false),
        { what: 'the page after the server answered' });
      assert.equal(await overlay(page), null);
      await context.close();
    }
    env.server.clearOverrides();
  });
});
