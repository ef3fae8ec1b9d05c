// The login overlay driving the server's own login form, the password kept out of every store,
// the form shapes it copes with, and the daily hint; the form typed into with real keys in WebKitGTK.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSuite, openPage, waitFor, sleep, toastTexts, pauseClock, USER, PASSWORD } from './lib/harness.mjs';
import { loadPure } from './lib/script.mjs';
import { webkitSuite } from './lib/webkit.mjs';

const { TEXTS: T, SUBMIT_ESCALATE_MS } = loadPure();

// Everything the page's origin keeps: both storages, the cookies and the IndexedDB databases.
async function everyStore(page, context) {
  const inPage = await page.evaluate(async () => {
    const dump = (s) => Object.fromEntries(Object.keys(s).map((k) => [k, s.getItem(k)]));
    const dbs = indexedDB.databases ? await indexedDB.databases() : [];
    return { local: dump(localStorage), session: dump(sessionStorage), cookie: document.cookie, idb: dbs.map((d) => d.name) };
  });
  return { ...inPage, jar: (await context.cookies()).map((c) => `${c.name}=${c.value}`) };
}

browserSuite('login overlay', (env) => {
  // The overlay works on any host. Outside the company domain no probe navigation runs, which in
  // Chromium would abort a form post still in flight.
  const loginUrl = (q = '') => `${env.server.plainOrigin}/web/login${q}`;
  const posts = () => env.server.requests.filter((r) => r.method === 'POST' && r.path === '/web/login');

  async function loginPage(q = '', opts = {}) {
    const o = await openPage(env.browser, opts);
    await o.page.goto(loginUrl(q));
    await o.page.waitForSelector('#qel-login-overlay', { timeout: 15000 });
    return o;
  }

  test('logs in through the hidden server form and lands on the attendance page', async () => {
    const { context, page } = await loginPage();
    const form = await page.evaluate(() => {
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

    await page.fill('#qel_user', `  ${USER} `);
    await page.fill('#qel_pass', PASSWORD);
    const before = posts().length;
    await Promise.all([page.waitForURL('**/qel/checkin'), page.click('#qel_login_btn')]);
    const post = new URLSearchParams(posts()[before].body);
    assert.equal(post.get('login'), `  ${USER} `, 'the name goes as typed');
    assert.equal(post.get('password'), PASSWORD);
    assert.equal(post.get('redirect'), '/qel/checkin');
    assert.equal(post.get('csrf_token'), 'fake-csrf-token', 'the server form\'s own fields go along');
    assert.equal(posts().length, before + 1, 'one submit');

    const stores = await everyStore(page, context);
    assert.equal(stores.local.qel_remember_user, USER, 'the name is kept trimmed');
    assert.ok(!JSON.stringify(stores).includes(PASSWORD), `no store holds the password: ${JSON.stringify(stores)}`);

    // the next login page offers the kept name and asks for the password
    await page.goto(loginUrl());
    await page.waitForSelector('#qel-login-overlay');
    await sleep(100);
    const next = await page.evaluate(() => ({ user: document.getElementById('qel_user').value, focus: document.activeElement.id }));
    assert.deepEqual(next, { user: USER, focus: 'qel_pass' });

    // unchecking remember-me forgets the name
    await page.fill('#qel_pass', PASSWORD);
    await page.uncheck('#qel_remember');
    await page.focus('#qel_pass');
    await Promise.all([page.waitForURL('**/qel/checkin'), page.keyboard.press('Enter')]);
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_remember_user')), null);
    assert.ok(!JSON.stringify(await everyStore(page, context)).includes(PASSWORD));
    await context.close();
  });

  test('a wrong password brings the server\'s message back as plain text', async () => {
    const { context, page } = await loginPage();
    await page.fill('#qel_user', '<b>bad</b>');
    await page.fill('#qel_pass', 'wrong');
    await Promise.all([page.waitForURL('**/web/login'), page.click('#qel_login_btn')]);
    await page.waitForSelector('#qel-login-overlay');
    const err = await page.evaluate(() => {
      const e = document.getElementById('qel-login-err');
      return { text: e.textContent, children: e.children.length, shown: getComputedStyle(e).display, user: document.getElementById('qel_user').value };
    });
    assert.deepEqual(err, { text: 'Wrong login/password <<b>bad</b>>', children: 0, shown: 'block', user: '<b>bad</b>' });
    await context.close();
  });

  test('empty fields and the show button', async () => {
    const { context, page } = await loginPage();
    const before = posts().length;
    await page.click('#qel_login_btn');
    assert.equal(await page.textContent('#qel-login-err'), T.loginEmpty);
    await page.fill('#qel_user', 'someone');
    await page.click('#qel_login_btn');
    assert.equal(await page.textContent('#qel-login-err'), T.loginEmpty);
    await sleep(200);
    assert.equal(posts().length, before, 'nothing submitted');

    const eye = () => page.evaluate(() => {
      const b = document.getElementById('qel_pass_eye');
      return [document.getElementById('qel_pass').type, b.textContent, b.title, b.tabIndex];
    });
    assert.deepEqual(await eye(), ['password', '👁', T.showPass, -1]);
    await page.click('#qel_pass_eye');
    assert.deepEqual(await eye(), ['text', '🙈', T.hidePass, -1]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'qel_pass');
    await page.click('#qel_pass_eye');
    assert.deepEqual(await eye(), ['password', '👁', T.showPass, -1]);
    await context.close();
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
      const { context, page } = await loginPage(`?variant=${variant}`, { clock: true });
      // time stands still: a submit that needs the 800 ms wait cannot happen until the test moves it
      await pauseClock(page);
      await page.fill('#qel_user', USER);
      await page.fill('#qel_pass', PASSWORD);
      const before = posts().length;
      await page.click('#qel_login_btn', { noWaitAfter: true });
      if (variant === 'swallow') {
        await sleep(500);
        assert.equal(posts().length, before, `${what}: nothing before the wait`);
        await page.clock.runFor(SUBMIT_ESCALATE_MS);
      }
      await page.waitForURL('**/qel/checkin', { timeout: 5000 });
      assert.equal(posts().length, before + 1, `${what}: one post`);
      assert.equal(new URLSearchParams(posts().at(-1).body).get('redirect'), '/qel/checkin', what);
      await context.close();
    }
  });

  test('a submit that leads nowhere gives up after 12 s', async () => {
    const { context, page } = await loginPage('?variant=dead', { clock: true });
    await pauseClock(page);
    await page.fill('#qel_user', USER);
    await page.fill('#qel_pass', PASSWORD);
    await page.click('#qel_login_btn');
    const state = () => page.evaluate(() => {
      const b = document.getElementById('qel_login_btn');
      return { disabled: b.disabled, text: b.textContent, err: document.getElementById('qel-login-err').textContent };
    });
    assert.deepEqual(await state(), { disabled: true, text: T.loginBusy, err: '' });
    await page.clock.fastForward(11000);
    assert.deepEqual(await state(), { disabled: true, text: T.loginBusy, err: '' });
    await page.clock.fastForward(1100);
    assert.deepEqual(await state(), { disabled: false, text: T.loginBtn, err: T.loginGiveUp });
    assert.equal(await page.evaluate(() => window.__swallowed), 1, 'the requested submit; the plain one skips the submit event');
    await context.close();
  });

  test('a page without the login form keeps the server\'s own page', async () => {
    const o = await openPage(env.browser, { clock: true });
    await o.page.goto(`${env.server.plainOrigin}/web/login/extra`);
    await o.page.clock.fastForward(9000);
    assert.equal(await o.page.evaluate(() => document.getElementById('qel-login-overlay')), null);
    await o.context.close();
  });

  test('the daily hint: once per UTC day, never on the login or attendance page', async () => {
    // (off the company domain: no probe navigation, which trips playwright's fake clock)
    const o = await openPage(env.browser, { shell: false, clock: true });
    await o.page.goto(`${env.server.plainOrigin}/blank`);
    const hintDay = await o.page.evaluate(() => localStorage.getItem('qel_hint_day'));
    assert.equal(hintDay, new Date().toISOString().slice(0, 10), 'stored when scheduled');
    assert.deepEqual(await toastTexts(o.page), []);
    await o.page.clock.fastForward(1900);
    assert.deepEqual(await toastTexts(o.page), [T.hint]);
    await o.page.reload();
    await o.page.clock.fastForward(2500);
    assert.deepEqual(await toastTexts(o.page), [], 'not twice a day');
    await o.page.evaluate(() => localStorage.removeItem('qel_hint_day'));
    for (const path of ['/web/login', '/qel/checkin']) {
      await o.page.goto(env.server.plainOrigin + path);
      await o.page.clock.fastForward(2500);
      assert.deepEqual(await toastTexts(o.page), [], path);
      assert.equal(await o.page.evaluate(() => localStorage.getItem('qel_hint_day')), null, path);
    }
    await o.context.close();
  });
});

webkitSuite('login overlay in WebKitGTK (real keys)', (env) => {
  const posts = () => env.server.requests.filter((r) => r.method === 'POST' && r.path === '/web/login');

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
