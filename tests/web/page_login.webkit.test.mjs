// The login overlay driving the server's own login form, the password kept out of every store,
// the form shapes it copes with, and the daily hint: in WebKitGTK, typed into and clicked with real
// keys and clicks, on a fake clock where time matters.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor, sleep, USER, PASSWORD } from './lib/harness.mjs';
import { loadPure } from './lib/script.mjs';
import { webkitSuite } from './lib/webkit.mjs';
import odooRoutes from '../fake_server/routes/odoo.mjs';

const { TEXTS: T, SUBMIT_ESCALATE_MS } = loadPure();

// Everything the page's origin keeps: both storages, the cookies and the IndexedDB databases.
function everyStore(p) {
  return p.driver.executeAsyncScript(async (done) => {
    const dump = (s) => Object.fromEntries(Object.keys(s).map((k) => [k, s.getItem(k)]));
    const dbs = indexedDB.databases ? await indexedDB.databases() : [];
    done({ local: dump(localStorage), session: dump(sessionStorage), cookie: document.cookie, idb: dbs.map((d) => d.name) });
  }).then(async (inPage) => ({ ...inPage, jar: (await p.driver.manage().getCookies()).map((c) => `${c.name}=${c.value}`) }));
}

webkitSuite('login overlay (WebKitGTK, real keys and clicks)', (env) => {
  // The overlay works on any host. Outside the company domain no probe navigation runs, which
  // would cut a form post still in flight.
  const loginUrl = (q = '') => `${env.server.plainOrigin}/web/login${q}`;
  const posts = () => env.server.requests.filter((r) => r.method === 'POST' && r.path === '/web/login');
  // Evaluations wait while a navigation is on its way, and fail while a document goes.
  const quietly = (p, fn) => p.eval(fn).catch(() => undefined);
  const overlayUp = (p) => quietly(p, () => !window.__qelOld && !!document.getElementById('qel-login-overlay'));
  const landed = (p) => waitFor(() => quietly(p, () => location.pathname === '/qel/checkin'), { what: 'the attendance page', timeout: 15000 });
  const toasts = (p) => p.eval(() => [...document.querySelectorAll('#qel-toast .qel-tst .tx')].map((e) => e.textContent));

  // The login page with the overlay up, in the browser of the test before when it was opened with
  // the same options (its storage and cookies cleared), else in a fresh one. On the stopped clock
  // the overlay's search for the form moves only as the test moves it.
  let shared = null;
  async function loginPage(q = '', opts = {}) {
    const key = JSON.stringify(opts);
    let p = shared && !shared.p.closed && shared.key === key ? shared.p : null;
    if (p) {
      await p.eval(() => { localStorage.clear(); sessionStorage.clear(); });
      await p.driver.manage().deleteAllCookies();
      await p.goto(loginUrl(q));
    } else {
      p = await env.open(loginUrl(q), { ...opts, keep: true });
      shared = { key, p };
    }
    await waitFor(async () => {
      if (opts.clock) await p.clock.runFor(150);
      return overlayUp(p);
    }, { what: 'the overlay', timeout: 15000 });
    // The caret is placed after a moment: on the fake clock by moving it, else by waiting for the
    // card to put it into one of its fields (which one is for the test to check).
    if (opts.clock) await p.clock.runFor(100);
    else {
      await waitFor(() => p.eval(() => ['qel_user', 'qel_pass'].includes(document.activeElement && document.activeElement.id)),
        { what: 'the caret in the card', timeout: 15000 });
    }
    return p;
  }
  // A field's text replaced by real typing: a click into it, all selected, the keys.
  async function fill(p, sel, text) {
    await p.clickOn(sel);
    await p.keys('ctrl+a', 'BackSpace');
    await p.type(text);
    await waitFor(() => p.eval((s, t) => document.querySelector(s).value === t, sel, text), { what: `${sel} typed` });
  }

  test('logs in through the hidden server form and lands on the attendance page', async () => {
    const p = await loginPage();
    const form = await p.eval(() => {
      const f = document.querySelector('form.oe_login_form');
      const r = f.getBoundingClientRect();
      const cs = getComputedStyle(f);
      return { right: r.right, bottom: r.bottom, display: cs.display, opacity: cs.opacity, pe: cs.pointerEvents,
        overlays: document.querySelectorAll('#qel-login-overlay').length,
        focus: document.activeElement.id, remember: document.getElementById('qel_remember').checked };
    });
    assert.ok(form.right <= 0 && form.bottom <= 0, 'the server form is out of sight');
    assert.deepEqual([form.display, form.opacity, form.pe], ['block', '0', 'none'], 'but rendered');
    assert.deepEqual([form.overlays, form.focus, form.remember], [1, 'qel_user', true]);

    await fill(p, '#qel_user', `  ${USER} `);
    await fill(p, '#qel_pass', PASSWORD);
    const before = posts().length;
    await p.clickOn('#qel_login_btn');
    await landed(p);
    const post = new URLSearchParams(posts()[before].body);
    assert.equal(post.get('login'), `  ${USER} `, 'the name goes as typed');
    assert.equal(post.get('password'), PASSWORD);
    assert.equal(post.get('redirect'), '/qel/checkin');
    assert.equal(post.get('csrf_token'), 'fake-csrf-token', 'the server form\'s own fields go along');
    assert.equal(posts().length, before + 1, 'one submit');

    const stores = await everyStore(p);
    assert.equal(stores.local.qel_remember_user, USER, 'the name is kept trimmed');
    assert.ok(!JSON.stringify(stores).includes(PASSWORD), `no store holds the password: ${JSON.stringify(stores)}`);

    // the next login page offers the kept name and asks for the password
    await p.goto(loginUrl());
    await waitFor(() => overlayUp(p), { what: 'the overlay again' });
    await sleep(100);
    const next = await p.eval(() => ({ user: document.getElementById('qel_user').value, focus: document.activeElement.id }));
    assert.deepEqual(next, { user: USER, focus: 'qel_pass' });

    // unchecking remember-me forgets the name
    await p.type(PASSWORD);
    await p.clickOn('#qel_remember');
    await waitFor(() => p.eval(() => !document.getElementById('qel_remember').checked), { what: 'remember-me off' });
    await p.clickOn('#qel_pass');
    await p.keys('Return');
    await landed(p);
    assert.equal(await p.eval(() => localStorage.getItem('qel_remember_user')), null);
    assert.ok(!JSON.stringify(await everyStore(p)).includes(PASSWORD));
  });

  test('a wrong password brings the server\'s message back as plain text', async () => {
    const p = await loginPage();
    await fill(p, '#qel_user', '<b>bad</b>');
    await fill(p, '#qel_pass', 'wrong');
    await p.eval(() => { window.__qelOld = true; });
    const before = posts().length;
    await p.clickOn('#qel_login_btn');
    await waitFor(() => posts().length > before, { what: 'the post' });
    await waitFor(() => overlayUp(p), { what: 'the login page again', timeout: 15000 });
    const err = await p.eval(() => {
      const e = document.getElementById('qel-login-err');
      return { path: location.pathname, text: e.textContent, children: e.children.length, shown: getComputedStyle(e).display, user: document.getElementById('qel_user').value };
    });
    assert.deepEqual(err, { path: '/web/login', text: 'Wrong login/password <<b>bad</b>>', children: 0, shown: 'block', user: '<b>bad</b>' });
  });

  test('empty fields and the show button', async () => {
    const p = await loginPage();
    const before = posts().length;
    const errText = () => p.eval(() => document.getElementById('qel-login-err').textContent);
    // where the fields and the button are: the message that appears moves none of them
    // (layout places, which the card's entrance animation does not move)
    const places = () => p.eval(() => ['qel_user', 'qel_pass', 'qel_login_btn'].map((id) => {
      let top = 0;
      for (let e = document.getElementById(id); e; e = e.offsetParent) top += e.offsetTop;
      return top;
    }));
    const placed = await places();
    await p.clickOn('#qel_login_btn');
    await waitFor(async () => (await errText()) === T.loginEmpty, { what: 'the empty-fields message' });
    assert.deepEqual(await places(), placed, 'nothing moved when the message appeared');
    await p.eval(() => { document.getElementById('qel-login-err').textContent = ''; });
    await fill(p, '#qel_user', 'someone');
    await p.clickOn('#qel_login_btn');
    await waitFor(async () => (await errText()) === T.loginEmpty, { what: 'the message with the password empty' });
    await sleep(200);
    assert.equal(posts().length, before, 'nothing submitted');

    const eye = () => p.eval(() => {
      const b = document.getElementById('qel_pass_eye');
      return [document.getElementById('qel_pass').type, b.textContent, b.title, b.tabIndex];
    });
    assert.deepEqual(await eye(), ['password', '👁', T.showPass, -1]);
    await p.clickOn('#qel_pass_eye');
    await waitFor(async () => (await eye())[0] === 'text', { what: 'the password shown' });
    assert.deepEqual(await eye(), ['text', '🙈', T.hidePass, -1]);
    assert.equal(await p.eval(() => document.activeElement.id), 'qel_pass');
    await p.clickOn('#qel_pass_eye');
    await waitFor(async () => (await eye())[0] === 'password', { what: 'the password hidden' });
    assert.deepEqual(await eye(), ['password', '👁', T.showPass, -1]);
  });

  test('the server form shapes the overlay meets', async () => {
    const cases = [
      ['late', 'the form renders 1.5 s late'],
      ['btnprimary', 'no submit button: the requested submit throws, the plain submit goes'],
      ['noredirect', 'the redirect input is created'],
      ['invalid', 'an invalid form goes by plain submit at once'],
      ['swallow', 'a requested submit that does nothing is followed by the plain submit'],
    ];
    for (const [variant, what] of cases) {
      // time stands still: a submit that needs the 800 ms wait cannot happen until the test moves it
      const p = await loginPage(`?variant=${variant}`, { clock: true });
      await fill(p, '#qel_user', USER);
      await fill(p, '#qel_pass', PASSWORD);
      const before = posts().length;
      await p.clickOn('#qel_login_btn');
      if (variant === 'swallow') {
        await sleep(500);
        assert.equal(posts().length, before, `${what}: nothing before the wait`);
        await p.clock.runFor(SUBMIT_ESCALATE_MS);
      }
      await landed(p);
      assert.equal(posts().length, before + 1, `${what}: one post`);
      assert.equal(new URLSearchParams(posts().at(-1).body).get('redirect'), '/qel/checkin', what);
    }
  });

  test('a submit that leads nowhere gives up after 12 s', async () => {
    const p = await loginPage('?variant=dead', { clock: true });
    await fill(p, '#qel_user', USER);
    await fill(p, '#qel_pass', PASSWORD);
    await p.clickOn('#qel_login_btn');
    const state = () => p.eval(() => {
      const b = document.getElementById('qel_login_btn');
      return { disabled: b.disabled, text: b.textContent, err: document.getElementById('qel-login-err').textContent };
    });
    await waitFor(async () => (await state()).disabled, { what: 'the button busy' });
    assert.deepEqual(await state(), { disabled: true, text: T.loginBusy, err: '' });
    await p.clock.fastForward(11000);
    assert.deepEqual(await state(), { disabled: true, text: T.loginBusy, err: '' });
    await p.clock.fastForward(1100);
    assert.deepEqual(await state(), { disabled: false, text: T.loginBtn, err: T.loginGiveUp });
    assert.equal(await p.eval(() => window.__swallowed), 1, 'the requested submit; the plain one skips the submit event');
  });

  // The give-up text only offers another try: the post still on its way is answered, and its
  // page arrives. Evaluations wait for a pending navigation, so the card reports its changes to
  // the test server itself, and the page's own clock runs.
  test('a post held past the give-up time is still answered and its page arrives', async () => {
    const p = await loginPage();
    await fill(p, '#qel_user', USER);
    await fill(p, '#qel_pass', PASSWORD);
    await p.eval(() => {
      const err = document.getElementById('qel-login-err');
      const btn = document.getElementById('qel_login_btn');
      new MutationObserver(() => window.__qelRecord('__card', JSON.stringify({ err: err.textContent, busy: btn.disabled })))
        .observe(document.getElementById('qel-login-card'), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    let release;
    const held = new Promise((r) => { release = r; });
    const answer = odooRoutes.find((r) => r.method === 'POST' && r.path === '/web/login').handle;
    env.server.override('POST', '/web/login', async (r) => { await held; return answer(r); }, { times: 1 });
    const card = () => p.invokes.filter((i) => i.command === '__card').map((i) => i.args);
    const since = env.server.requests.length;
    try {
      await p.clickOn('#qel_login_btn');
      await waitFor(() => env.server.requests.slice(since).some((q) => q.method === 'POST' && q.path === '/web/login'), { what: 'the held post' });
      await waitFor(() => card().some((c) => c.err === T.loginGiveUp && !c.busy), { what: 'the give-up text', timeout: 40000 });
    } finally {
      release();
    }
    await landed(p);
    const after = env.server.requests.slice(since).map((q) => `${q.method} ${q.path}`);
    assert.deepEqual(after.filter((q) => /\/web\/login|\/qel\/checkin/.test(q)), ['POST /web/login', 'GET /qel/checkin'],
      'the held post answered, its redirect followed');
    assert.equal(await p.eval(() => document.querySelector('h1').textContent), 'الحضور');
  });

  test('a page without the login form keeps the server\'s own page', async () => {
    const p = await env.open(`${env.server.plainOrigin}/web/login/extra`, { clock: true });
    // every one of the overlay's looks for the form, and more
    await p.clock.runFor(9000);
    assert.equal(await p.eval(() => document.getElementById('qel-login-overlay')), null);
  });

  test('the daily hint: once per UTC day, never on the login or attendance page', async () => {
    const p = await env.open(`${env.server.plainOrigin}/blank`, { shell: false, clock: true });
    const hintDay = await p.eval(() => localStorage.getItem('qel_hint_day'));
    assert.equal(hintDay, new Date().toISOString().slice(0, 10), 'stored when scheduled');
    assert.deepEqual(await toasts(p), []);
    await p.clock.runFor(1900);
    assert.deepEqual(await toasts(p), [T.hint]);
    await p.driver.navigate().refresh();
    await p.clock.runFor(2500);
    assert.deepEqual(await toasts(p), [], 'not twice a day');
    await p.eval(() => localStorage.removeItem('qel_hint_day'));
    for (const path of ['/web/login', '/qel/checkin']) {
      await p.goto(env.server.plainOrigin + path);
      await p.clock.runFor(2500);
      assert.deepEqual(await toasts(p), [], path);
      assert.equal(await p.eval(() => localStorage.getItem('qel_hint_day')), null, path);
    }
  });

  // Odoo's page puts the caret into its own hidden field once its scripts have started, early or
  // well after the card took it: the card keeps it, and what is typed at once lands in the card.
  test('the caret stays in the card when the server\'s page takes it for its own field', async () => {
    for (const ms of [0, 400, 1500]) {
      const p = await env.open(`${env.server.plainOrigin}/web/login?focus_ms=${ms}`);
      await waitFor(() => p.eval(() => window.__odooFocused === true && !!document.getElementById('qel-login-overlay')),
        { what: `the page's own focus (${ms} ms)`, timeout: 15000 });
      await waitFor(() => p.eval(() => document.activeElement && document.activeElement.id === 'qel_user'),
        { what: `the caret in the card's name (${ms} ms)`, timeout: 15000 });
      await p.type('sara');
      await waitFor(() => p.eval(() => document.getElementById('qel_user').value === 'sara'), { what: `typed into the card (${ms} ms)` });
      assert.equal(await p.eval(() => document.getElementById('login').value), '', `nothing in the page's hidden field (${ms} ms)`);
      await p.close();
    }
  });

  test('typed without the mouse: the name, Enter to the password, the Caps Lock warning, Enter logs in', async () => {
    const p = await env.open(`${env.server.plainOrigin}/web/login`);
    await waitFor(() => p.eval(() => !!document.getElementById('qel-login-overlay')), { what: 'the overlay', timeout: 15000 });
    const state = () => p.eval(() => ({
      focus: document.activeElement.id, user: document.getElementById('qel_user').value,
      caps: getComputedStyle(document.getElementById('qel-caps-warn')).display,
    }));
    await waitFor(async () => (await state()).focus === 'qel_user', { what: 'the caret in the name' });
    await p.type(USER);
    await p.keys('Return');
    await waitFor(async () => (await state()).focus === 'qel_pass', { what: 'Enter in the name moves on' });
    assert.equal((await state()).user, USER);

    await p.keys('Caps_Lock', 'x');
    await waitFor(async () => (await state()).caps === 'block', { what: 'the Caps Lock warning' });
    await p.keys('Caps_Lock', 'BackSpace');
    await waitFor(async () => (await state()).caps === 'none', { what: 'the warning gone with Caps Lock off' });

    const before = posts().length;
    await p.type(PASSWORD);
    await p.keys('Return');
    await waitFor(async () => {
      try { return await p.eval(() => location.pathname === '/qel/checkin'); } catch { return false; }
    }, { what: 'the attendance page', timeout: 15000 });
    assert.equal(posts().length, before + 1, 'one submit');
    const post = new URLSearchParams(posts()[before].body);
    assert.deepEqual([post.get('login'), post.get('password')], [USER, PASSWORD]);
  });
});
