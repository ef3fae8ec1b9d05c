// The registration page (dist/register.html) in WebKitGTK against a fake page API, clicked and
// typed into with real X input: its cards, the login watch and the status polling with their
// timing on a fake clock, the enrolment and its failures, its keys.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { runKeyTable } from './lib/key_table.mjs';
import { localSuite } from './lib/webkit_pages.mjs';

const NOT_LOGGED_IN = 'لست مسجّلاً في نافذة QEL — سجّل دخولك أولاً ثم أعد المحاولة';
const info = (o = {}) => ({
  ok: { logged_in: false, has_key: false, agent_enabled: false, suggested_name: 'desk-7', fingerprint_short: '0123456789',
    server_url: 'https://erp.qelvora-group.test', user_name: '', ...o },
});
const status = (state, message = `message of ${state}`) => ({ ok: { state, message, reason: '' } });

// Visibility that a test can switch, as a hidden or shown window switches it.
const SWITCHABLE_VISIBILITY = `
  window.__hidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { get() { return window.__hidden; } });
  Object.defineProperty(Document.prototype, 'visibilityState', { get() { return window.__hidden ? 'hidden' : 'visible'; } });
  window.__setHidden = (h) => { window.__hidden = h; document.dispatchEvent(new Event('visibilitychange')); };
`;

localSuite('registration page', (env) => {
  const open = (cfg) => env.open('register.html', cfg);
  const shown = async (h) => {
    const out = [];
    for (const id of ['view_boot', 'view_login', 'view_main', 'view_err', 'sec_request', 'sec_status']) {
      if (await h.visible(`#${id}`)) out.push(id);
    }
    return out;
  };

  test('the bridge arriving late is waited for; one that never comes shows the error card after the retries', async () => {
    const late = await open({ shellAfter: 1500, replies: { enrollment_info: [info({ logged_in: true })] } });
    await late.waitText('#fp', '0123456789');
    assert.deepEqual(await shown(late), ['view_main', 'sec_request']);
    assert.equal(await late.count('enrollment_info'), 1);

    const never = await open({ noShell: true, clock: true });
    await never.run(3900);
    assert.deepEqual(await shown(never), ['view_boot'], 'still retrying after 3.9 s');
    await never.run(200);
    assert.deepEqual(await shown(never), ['view_err']);
    assert.equal(await never.text('#err_msg'), 'تعذّر تحميل حالة التسجيل: \u2068جسر التطبيق غير جاهز بعد\u2069');
    assert.equal(await never.cls('#err_msg'), 'msg show err');
  });

  test('an information call that outlasts 8 s shows the error card, and retrying loads the page', async () => {
    const h = await open({ clock: true, replies: { enrollment_info: [{ never: true }, info({ logged_in: true })] } });
    await h.run(7900);
    assert.deepEqual(await shown(h), ['view_boot']);
    await h.run(100);
    assert.deepEqual(await shown(h), ['view_err']);
    assert.equal(await h.text('#err_msg'), 'تعذّر تحميل حالة التسجيل: \u2068انتهت المهلة\u2069');
    await h.click('#btn_err_retry');
    await h.settle();
    assert.deepEqual(await shown(h), ['view_main', 'sec_request']);

    const refused = await open({ replies: { enrollment_info: [{ err: 'خطأ ما' }] } });
    await refused.waitText('#err_msg', 'تعذّر تحميل حالة التسجيل: \u2068خطأ ما\u2069');
    assert.equal(await refused.count('enrollment_info'), 1, 'only a missing bridge is retried');
  });

  test('the first answer picks the card; the greeting, fingerprint and suggested name come from it', async () => {
    const cases = [
      // answer, cards shown, greeting, fingerprint, device name
      [info(), ['view_login'], 'مرحباً!', '0123456789', ''],
      [info({ logged_in: true, user_name: 'سارة' }), ['view_main', 'sec_request'], 'مرحباً، سارة!', '0123456789', 'desk-7'],
      [info({ logged_in: true, fingerprint_short: '', suggested_name: undefined }), ['view_main', 'sec_request'], 'مرحباً!', '—', ''],
      [info({ logged_in: true, has_key: true }), ['view_main', 'sec_status'], 'مرحباً!', '0123456789', ''],
      [info({ logged_in: false, has_key: true }), ['view_main', 'sec_status'], 'مرحباً!', '0123456789', ''],
    ];
    for (const [answer, cards, hello, fp, name] of cases) {
      const h = await open({ replies: { enrollment_info: [answer], check_enrollment_status: [{ never: true }] } });
      await h.until(() => document.getElementById('view_boot').hidden);
      const what = JSON.stringify(answer.ok);
      assert.deepEqual(await shown(h), cards, what);
      assert.equal(await h.text('#hello'), hello, what);
      assert.equal(await h.text('#fp'), fp, what);
      assert.equal(await h.value('#dname'), name, what);
      if (cards.includes('sec_status')) {
        assert.equal(await h.text('#status_title'), 'جهازك مسجّل');
        assert.equal(await h.count('check_enrollment_status'), 1, 'polling starts at once');
      }
    }
  });

  test('server texts are shown as text, never as mark-up', async () => {
    const h = await open({ replies: {
      enrollment_info: [info({ logged_in: true, user_name: '<img src=x onerror="window.__x=1">' })],
    } });
    await h.waitText('#hello', 'مرحباً، <img src=x onerror="window.__x=1">!');
    await h.setReplies({ enroll_device: [{ err: '<b>رفض</b>' }] });
    await h.click('#btn_enroll');
    await h.waitText('#name_msg', 'تعذّر التسجيل: \u2068<b>رفض</b>\u2069');
    await h.setReplies({ enroll_device: [{ ok: { ok: true, device_id: 4, needs_approval: true, message: 'x' } }],
      check_enrollment_status: [status('pending', '<i>انتظر</i>')] });
    await h.click('#btn_enroll');
    await h.waitText('#status_msg', '<i>انتظر</i>');
    assert.equal(await h.eval(() => document.querySelectorAll('#hello *, #name_msg *, #status_msg *').length), 0);
    assert.equal(await h.eval(() => typeof window.__x), 'undefined');
  });

  test('the login watch asks every 2.5 s, never while its last call is unanswered, and hands over once logged in', async () => {
    const h = await open({ clock: true, replies: { enrollment_info: [info(), { hold: true }] } });
    await h.settle();
    assert.deepEqual(await shown(h), ['view_login']);
    await h.run(2400);
    assert.equal(await h.count('enrollment_info'), 1, 'nothing before 2.5 s');
    await h.run(100);
    assert.equal(await h.count('enrollment_info'), 2);
    await h.run(10000);
    assert.equal(await h.count('enrollment_info'), 2, 'a slow answer is waited for');
    await h.release('enrollment_info', info());
    await h.run(2400);
    assert.equal(await h.count('enrollment_info'), 2, 'the next call is due 2.5 s after the answer');
    await h.run(100);
    assert.equal(await h.count('enrollment_info'), 3);
    await h.release('enrollment_info', { err: 'network: down' });
    await h.run(2500);
    assert.equal(await h.count('enrollment_info'), 4, 'a failed call does not end the watch');
    assert.deepEqual(await shown(h), ['view_login']);
    await h.setReplies({ enrollment_info: [info({ logged_in: true, user_name: 'Omar' })] });
    await h.release('enrollment_info', info({ logged_in: true, user_name: 'Omar' }));
    assert.equal(await h.count('enrollment_info'), 5, 'the watch hands over to a fresh load');
    assert.deepEqual(await shown(h), ['view_main', 'sec_request']);
    assert.equal(await h.text('#hello'), 'مرحباً، Omar!');
    await h.run(20000);
    assert.equal(await h.count('enrollment_info'), 5, 'the watch has ended');
  });

  test('the open-window button brings the main window and restarts the watch without a second call in flight', async () => {
    const h = await open({ clock: true, replies: { enrollment_info: [info(), { hold: true }] } });
    await h.settle();
    await h.run(2500);
    assert.equal(await h.count('enrollment_info'), 2);
    await h.click('#btn_openmain');
    await h.click('#btn_openmain');
    await h.settle();
    assert.equal(await h.count('focus_main_window'), 2);
    await h.run(6000);
    assert.equal(await h.count('enrollment_info'), 2, 'the unanswered call is still out');
    await h.release('enrollment_info', info());
    await h.settle();
    assert.equal(await h.count('enrollment_info'), 3, 'the restarted watch, overdue, asks once the old call answered');
  });

  test('every device state sets the pill, the spinner and, once approved, the tick and the start button', async () => {
    const cases = [
      // state, pill class, pill text, spinner, done, title when done
      ['approved', 'approved', 'مُعتمد وجاهز', false, true, 'اكتمل التسجيل'],
      ['no_consent', 'approved', 'مُعتمد — تنقص الموافقة', false, true, 'اعتُمد الجهاز'],
      ['no_policy', 'approved', 'مُعتمد — بلا سياسة بعد', false, true, 'اعتُمد الجهاز'],
      ['offline', 'offline', 'تعذّر الاتصال', true, false, 'جهازك مسجّل'],
      ['error', 'error', 'خطأ', true, false, 'جهازك مسجّل'],
      ['idle', 'pending', 'غير مسجّل', false, false, 'جهازك مسجّل'],
      ['pending', 'pending', 'بانتظار اعتماد HR', true, false, 'جهازك مسجّل'],
      ['surprise', 'pending', 'بانتظار اعتماد HR', true, false, 'جهازك مسجّل'],
    ];
    const check = async (h, [state, cls, label, spin, done, title]) => {
      await h.waitText('#status_msg', `message of ${state}`);
      assert.equal(await h.cls('#status_pill'), `pill ${cls}`, state);
      assert.equal(await h.text('#status_pill'), label, state);
      assert.equal(await h.visible('#status_spin'), spin, state);
      assert.equal(await h.visible('#okmark'), done, state);
      assert.equal(await h.visible('#btn_start'), done, state);
      assert.equal(await h.text('#status_title'), title, state);
      assert.equal(await h.text('#status_dev'), '', state);
    };
    // the states that keep the polling going on one page, one per poll; each done state on its own
    const going = cases.filter((c) => !c[4]);
    const h = await open({ clock: true, replies: {
      enrollment_info: [info({ has_key: true })], check_enrollment_status: going.map(([state]) => status(state)) } });
    for (const [i, c] of going.entries()) {
      if (i > 0) await h.run(4000);
      await check(h, c);
    }
    for (const c of cases.filter((x) => x[4])) {
      const d = await open({ replies: { enrollment_info: [info({ has_key: true })], check_enrollment_status: [status(c[0])] } });
      await check(d, c);
    }
  });

  test('polling asks at once and 4 s after each answer, goes on through failures and ends once approved', async () => {
    const h = await open({ clock: true, replies: {
      enrollment_info: [info({ has_key: true })],
      check_enrollment_status: [status('pending'), { err: 'x' }, status('offline'), { hold: true }],
    } });
    await h.settle();
    assert.equal(await h.count('check_enrollment_status'), 1);
    await h.run(3900);
    assert.equal(await h.count('check_enrollment_status'), 1);
    await h.run(100);
    assert.equal(await h.count('check_enrollment_status'), 2);
    assert.equal(await h.text('#status_pill'), 'بانتظار اعتماد HR', 'a failed poll keeps the last view');
    await h.run(4000);
    assert.equal(await h.text('#status_pill'), 'تعذّر الاتصال');
    await h.run(4000);
    assert.equal(await h.count('check_enrollment_status'), 4);
    await h.run(9000);
    assert.equal(await h.count('check_enrollment_status'), 4, 'no poll while one is unanswered');
    await h.release('check_enrollment_status', status('approved', 'جاهز'));
    assert.equal(await h.text('#status_title'), 'اكتمل التسجيل');
    await h.run(20000);
    assert.equal(await h.count('check_enrollment_status'), 4, 'polling has ended');
  });

  test('a hidden window rests its watch and its polling and takes them up when shown again', async () => {
    const login = await open({ clock: true, init: SWITCHABLE_VISIBILITY, replies: { enrollment_info: [info()] } });
    await login.settle();
    await login.keys('Escape');
    await login.settle();
    assert.deepEqual(await login.eval(() => window.__fake.windowOps), ['hide']);
    await login.eval(() => window.__setHidden(true));
    await login.run(60000);
    assert.equal(await login.count('enrollment_info'), 1, 'no watch calls while hidden');
    await login.eval(() => window.__setHidden(false));
    await login.settle();
    assert.equal(await login.count('enrollment_info'), 2, 'taken up at once when shown');
    await login.run(2500);
    assert.equal(await login.count('enrollment_info'), 3);
    assert.deepEqual(await shown(login), ['view_login'], 'the page is as it was left');

    const polling = await open({ clock: true, init: SWITCHABLE_VISIBILITY, replies: {
      enrollment_info: [info({ has_key: true })], check_enrollment_status: [status('pending')] } });
    await polling.settle();
    await polling.eval(() => window.__setHidden(true));
    await polling.run(60000);
    assert.equal(await polling.count('check_enrollment_status'), 1);
    await polling.eval(() => window.__setHidden(false));
    await polling.settle();
    assert.equal(await polling.count('check_enrollment_status'), 2);
  });

  test('enrolling sends the trimmed name once, shows the status section and polls with the device number', async () => {
    const cases = [
      // needs_approval, device_id, title, device line
      [true, 41, 'وصل طلبك إلى الموارد البشرية', 'رقم الجهاز: #41'],
      [false, 42, 'اكتمل التسجيل', 'رقم الجهاز: #42'],
      [true, 0, 'وصل طلبك إلى الموارد البشرية', ''],
    ];
    for (const [needs, id, title, line] of cases) {
      const h = await open({ replies: {
        enrollment_info: [info({ logged_in: true })],
        enroll_device: [{ hold: true }],
        check_enrollment_status: [{ never: true }],
      } });
      await h.waitText('#fp', '0123456789');
      await h.fill('#dname', '  مكتب ٣  ');
      await h.click('#btn_enroll');
      // Enter in the name field, and the disabled button again: no second enrolment
      await h.click('#dname');
      await h.keys('Return');
      await h.click('#btn_enroll');
      assert.equal(await h.text('#btn_enroll'), 'جارٍ إرسال الطلب…');
      assert.equal(await h.disabled('#btn_enroll'), true);
      assert.deepEqual((await h.calls('enroll_device')).map((c) => c.args), [{ deviceName: 'مكتب ٣' }], 'one enrolment');
      await h.release('enroll_device', { ok: { ok: true, device_id: id, needs_approval: needs, message: 'm' } });
      assert.deepEqual(await shown(h), ['view_main', 'sec_status']);
      assert.equal(await h.text('#status_title'), title);
      assert.equal(await h.text('#status_dev'), line);
      assert.equal(await h.count('check_enrollment_status'), 1);
      assert.equal(await h.disabled('#btn_enroll'), true, 'stays disabled while hidden');
    }
  });

  test('enrolment answered approved at once shows the tick at the first poll', async () => {
    const h = await open({ replies: {
      enrollment_info: [info({ logged_in: true })],
      enroll_device: [{ ok: { ok: true, device_id: 9, needs_approval: false, message: 'm' } }],
      check_enrollment_status: [status('approved')],
    } });
    await h.waitText('#fp', '0123456789');
    await h.click('#btn_enroll');
    await h.waitText('#status_pill', 'مُعتمد وجاهز');
    assert.equal(await h.visible('#okmark'), true);
    assert.equal(await h.text('#status_dev'), 'رقم الجهاز: #9');
    await h.click('#btn_start');
    await h.until(() => window.__fake.windowOps.length === 1);
    assert.equal(await h.count('focus_main_window'), 1);
    assert.deepEqual(await h.eval(() => window.__fake.windowOps), ['hide']);
  });

  test('a refused enrolment offers the button again; one refused for want of a login goes to the login card', async () => {
    const h = await open({ clock: true, replies: {
      enrollment_info: [info({ logged_in: true }), info()],
      enroll_device: [{ err: 'http 500' }, { err: NOT_LOGGED_IN }],
    } });
    await h.settle();
    await h.click('#btn_enroll');
    await h.settle();
    assert.equal(await h.text('#name_msg'), 'تعذّر التسجيل: \u2068http 500\u2069');
    assert.equal(await h.cls('#name_msg'), 'msg show err');
    assert.equal(await h.text('#btn_enroll'), 'إعادة المحاولة');
    assert.equal(await h.disabled('#btn_enroll'), false);

    await h.click('#btn_enroll');
    await h.settle();
    assert.equal(await h.text('#name_msg'), `تعذّر التسجيل: \u2068${NOT_LOGGED_IN}\u2069`);
    await h.run(1100);
    assert.deepEqual(await shown(h), ['view_main', 'sec_request']);
    await h.run(100);
    assert.deepEqual(await shown(h), ['view_login']);
    const before = await h.count('enrollment_info');
    await h.run(2500);
    assert.equal(await h.count('enrollment_info'), before + 1, 'the login watch runs');
  });

  test('re-enrolling stops the polling and lets the first answer decide anew', async () => {
    const h = await open({ clock: true, replies: {
      enrollment_info: [info({ has_key: true }), info({ logged_in: true, suggested_name: 'new-name' })],
      check_enrollment_status: [status('pending')],
    } });
    await h.settle();
    await h.click('#btn_reenroll');
    await h.settle();
    assert.deepEqual(await shown(h), ['view_main', 'sec_request']);
    assert.equal(await h.text('#btn_enroll'), 'طلب تسجيل هذا الجهاز');
    assert.equal(await h.disabled('#btn_enroll'), false);
    assert.equal(await h.value('#dname'), 'new-name');
    const polls = await h.count('check_enrollment_status');
    await h.run(20000);
    assert.equal(await h.count('check_enrollment_status'), polls);

  });

  test('a name the user typed survives the page loading its information again', async () => {
    const h = await open({ replies: {
      enrollment_info: [info({ logged_in: true, suggested_name: 'first' }), info({ logged_in: true, suggested_name: 'other' })],
      enroll_device: [{ ok: { ok: true, device_id: 3, needs_approval: true, message: 'm' } }],
      check_enrollment_status: [{ never: true }],
    } });
    await h.waitText('#fp', '0123456789');
    await h.fill('#dname', 'mine');
    await h.click('#btn_enroll');
    await h.until(() => !document.getElementById('sec_status').hidden);
    await h.click('#btn_reenroll');
    await h.settle();
    assert.equal(await h.count('enrollment_info'), 2);
    assert.equal(await h.value('#dname'), 'mine');
  });

  test('the links open the settings, close hides the window, and every failure of theirs is quiet', async () => {
    const h = await open({ replies: { enrollment_info: [info({ logged_in: true })], open_settings_now: [{ err: 'no' }] } });
    await h.waitText('#fp', '0123456789');
    await h.click('#lnk_settings');
    await h.click('#lnk_close');
    await h.settle();
    assert.equal(await h.count('open_settings_now'), 1);
    assert.deepEqual(await h.eval(() => window.__fake.windowOps), ['hide']);
    assert.equal(await h.text('#boot_msg'), '');

    const login = await open({ replies: { enrollment_info: [info()] } });
    await login.until(() => !!document.querySelector('#view_login:not([hidden])'));
    await login.click('#lnk_settings0');
    await login.settle();
    assert.equal(await login.count('open_settings_now'), 1);
    assert.deepEqual(await login.errors(), []);
  });

  test('script errors and unhandled rejections land in the boot message', async () => {
    const h = await open({ replies: { enrollment_info: [{ never: true }] } });
    await h.eval(() => { setTimeout(() => { throw new Error('boom'); }, 0); });
    await h.until(() => document.title === 'خطأ — تسجيل الجهاز');
    const text = await h.text('#boot_msg');
    assert.match(text, /^خطأ داخلي: .*boom \(سطر \d+\) — أغلق النافذة وأعد فتحها\.$/);
    assert.equal(await h.cls('#boot_msg'), 'msg show err');

    const r = await open({ replies: { enrollment_info: [{ never: true }] } });
    await r.eval(() => { Promise.reject(new Error('lost')); });
    await r.waitText('#boot_msg', 'تعذّر طلب داخلي: lost');
    await r.eval(() => { Promise.reject('second'); });
    await r.settle();
    assert.equal(await r.text('#boot_msg'), 'تعذّر طلب داخلي: lost', 'only the first rejection is shown');
  });

  // The prelude's key rule, its whole table, through the page: Enter in the name field asks for
  // the enrolment (refused at once, so the next Enter asks again), Escape hides the window.
  test('the key table: each row as the rule reads it', async () => {
    const h = await open({ composeIM: true, replies: {
      enrollment_info: [info({ logged_in: true })],
      enroll_device: [{ err: 'refused' }],
      check_enrollment_status: [{ never: true }],
    } });
    await h.waitText('#fp', '0123456789');
    await h.click('#dname');
    const state = async () => ({ enrolls: await h.count('enroll_device'), ops: await h.eval(() => window.__fake.windowOps) });
    const REACTIONS = { enter: 'enroll', escape: 'hide' };
    await runKeyTable(h.p, {
      takes: (row) => row.mods === '' || row.compose,
      react: (row) => (REACTIONS[row.reads] ? [REACTIONS[row.reads]] : []),
      snapshot: state,
      since: async (before) => {
        const now = await state();
        return [...Array(now.enrolls - before.enrolls).fill('enroll'), ...now.ops.slice(before.ops.length)];
      },
      field: '#dname',
    });
  });

  test('a typed name and Enter send one enrolment; Escape hides the window', async () => {
    const h = await open({ replies: {
      enrollment_info: [info({ logged_in: true })],
      enroll_device: [{ hold: true }],
      check_enrollment_status: [{ never: true }],
    } });
    await h.waitText('#fp', '0123456789');
    await h.click('#dname');
    await h.keys('ctrl+a', 'BackSpace');
    await h.p.type('  مكتب 3  ');
    await h.keys('Return');
    await h.until(() => window.__fake.calls.some((c) => c.command === 'enroll_device'));
    await h.keys('Return');
    assert.deepEqual((await h.calls('enroll_device')).map((c) => c.args), [{ deviceName: 'مكتب 3' }], 'one enrolment, the name trimmed');
    await h.keys('Escape');
    await h.until(() => window.__fake.windowOps.length > 0);
    assert.deepEqual(await h.eval(() => window.__fake.windowOps), ['hide']);
  });
});
