// The settings page (dist/settings.html) in WebKitGTK against a fake page API, clicked and typed
// into with real X input: what it loads and refreshes, every button with its texts and failures,
// the copy fallbacks and the toast line, the form's keys.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SERVER_URL } from './lib/local_page.mjs';
import { runKeyTable } from './lib/key_table.mjs';
import { localSuite } from './lib/webkit_pages.mjs';

const SETTINGS = { server_url: 'https://erp.qelvora-group.test', agent_enabled: true, has_key: true, key_hint: '…a1b2',
  autostart: false, version: '0.5.6' };
const STATUS = { enabled: true, last_reason: 'ok', last_config_poll: '2025-03-01 10:00:00', last_upload: '',
  uploaded_count: 12, queued_count: 1, dropped_count: 0, last_error: '' };
const ok = (v) => [{ ok: v }];
const dev = (state, message = `message of ${state}`) => ok({ state, message, reason: '' });
const base = (extra = {}) => ({ get_settings: ok(SETTINGS), get_status: ok(STATUS), check_enrollment_status: dev('pending'), ...extra });

localSuite('settings page', (env) => {
  const open = (replies = {}, cfg = {}) => env.open('settings.html', { replies: base(replies), ...cfg });
  const toast = async (h) => ({ text: await h.text('#toast'), cls: await h.cls('#toast') });
  const rows = (h) => h.eval(() => Object.fromEntries(
    ['st_reason', 'st_poll', 'st_up', 'st_count', 'st_queue', 'st_dropped', 'st_err', 'stpill'].map((id) => [id, document.getElementById(id).textContent])));

  test('loads the settings into the form; the key field stays empty and the hint tells of the stored key', async () => {
    const h = await open();
    await h.waitText('#diag_ver', 'إصدار التطبيق: 0.5.6');
    assert.equal(await h.value('#server'), SETTINGS.server_url);
    assert.equal(await h.attr('#server', 'placeholder'), DEFAULT_SERVER_URL);
    assert.equal(await h.value('#key'), '');
    assert.equal(await h.checked('#enabled'), true);
    assert.equal(await h.checked('#autostart'), false);
    assert.equal(await h.text('#keyhint'), 'مفتاح محفوظ ينتهي بـ …a1b2 — اتركه فارغاً للإبقاء عليه.');
    assert.equal(await h.title(), 'إعدادات QEL Desktop');
    assert.equal(await h.attr('html', 'dir'), 'rtl');

    const none = await open({ get_settings: ok({ ...SETTINGS, has_key: false, key_hint: '', version: '' }) });
    await none.waitText('#keyhint', 'لا يوجد مفتاح محفوظ بعد.');
    assert.equal(await none.text('#diag_ver'), '');
    assert.equal(await none.attr('#server_err', 'hidden'), '', 'no refusal, no line');
  });

  test('a server address from the file that the rule refuses is shown as it stands, with why, under the field', async () => {
    const why = 'عنوان الخادم في ملف الإعدادات مرفوض فلا يُتصل به: \u2068http://erp.qelvora-group.test\u2069 — ' +
      'يجب أن يكون العنوان https (المفتاح لا يُرسل بلا تشفير). صحّحه في نافذة الإعدادات.';
    const h = await open({ get_settings: ok({ ...SETTINGS, server_url: 'http://erp.qelvora-group.test', server_url_error: why }) });
    await h.waitText('#server_err', why);
    assert.equal(await h.value('#server'), 'http://erp.qelvora-group.test');
    assert.equal(await h.attr('#server_err', 'hidden'), null);
    assert.equal(await h.cls('#server_err'), 'hint err');
  });

  test('the agent status rows refresh every 5 s, show dashes for empty texts and keep their values on failure', async () => {
    const h = await open({ get_status: [{ ok: { ...STATUS, last_error: '<b>x</b>' } }, { ok: { enabled: false } }, { err: 'gone' }] }, { clock: true });
    await h.settle();
    assert.deepEqual(await rows(h), { st_reason: 'ok', st_poll: '2025-03-01 10:00:00', st_up: '—', st_count: '12',
      st_queue: '1', st_dropped: '0', st_err: '<b>x</b>', stpill: 'يعمل' });
    assert.equal(await h.cls('#stpill'), 'pill on');
    await h.run(4900);
    assert.equal(await h.count('get_status'), 1);
    await h.run(100);
    assert.deepEqual(await rows(h), { st_reason: '—', st_poll: '—', st_up: '—', st_count: '0', st_queue: '0',
      st_dropped: '0', st_err: '—', stpill: 'متوقف' });
    assert.equal(await h.cls('#stpill'), 'pill off');
    await h.run(5000);
    assert.equal(await h.count('get_status'), 3);
    assert.equal(await h.text('#stpill'), 'متوقف', 'a failure keeps the rows');
    assert.equal(await h.eval(() => [...document.querySelectorAll('.status *')].filter((e) => e.tagName === 'B').length), 0);
  });

  test('while the desktop takes no shots the pill does not say running, and the button beside it asks the desktop again', async () => {
    const cases = [
      // capture_permission, pill, class, button row shown
      ['refused', 'لا تُلتقط صور: سطح المكتب رفض', 'pill off', true],
      ['waiting', 'لا تُلتقط صور بعد: بانتظار إذن سطح المكتب', 'pill off', true],
      ['', 'يعمل', 'pill on', false],
    ];
    for (const [permission, pill, cls, shown] of cases) {
      const h = await open({ get_status: ok({ ...STATUS, capture_permission: permission, last_error: `why: ${permission}` }),
        ask_screenshot_again: [{ hold: true }] });
      await h.waitText('#stpill', pill);
      assert.equal(await h.cls('#stpill'), cls, permission);
      assert.equal(await h.eval(() => document.getElementById('st_ask_row').hidden), !shown, permission);
      if (!shown) continue;
      assert.equal(await h.text('#btn_ask_again'), 'اسأل سطح المكتب من جديد');
      await h.click('#btn_ask_again');
      await h.until((c) => window.__fake.held.some((x) => x.command === c), 'ask_screenshot_again');
      assert.equal(await h.text('#btn_ask_again'), 'يُسأل سطح المكتب…');
      const answer = 'سُئل سطح المكتب من جديد: أجب عن سؤاله الظاهر الآن على الشاشة واختر «السماح»';
      await h.release('ask_screenshot_again', { ok: answer });
      await h.waitText('#toast', answer);
      assert.equal(await h.text('#btn_ask_again'), 'اسأل سطح المكتب من جديد');
    }
  });

  test('the device pill follows every state, refreshes every 15 s and shows a dash on failure', async () => {
    const cases = [
      ['approved', 'pill on', 'الجهاز معتمد'],
      ['no_consent', 'pill on', 'معتمد — تنقص الموافقة'],
      ['no_policy', 'pill on', 'معتمد — بلا سياسة'],
      ['pending', 'pill off', 'بانتظار اعتماد HR'],
      ['idle', 'pill off', 'غير مسجّل'],
      ['offline', 'pill off', 'بلا اتصال'],
      ['error', 'pill off', 'خطأ'],
      ['mystery_state', 'pill off', 'mystery_state'],
    ];
    // one page, one answer per refresh, then a failure
    const h = await open({ check_enrollment_status: [...cases.map(([state]) => dev(state)[0]), { err: 'x' }] }, { clock: true });
    await h.settle();
    for (const [i, [state, cls, label]] of cases.entries()) {
      if (i > 0) {
        await h.run(14900);
        assert.equal(await h.count('check_enrollment_status'), i, 'not before 15 s');
        await h.run(100);
      }
      assert.equal(await h.text('#devstate'), label, state);
      assert.equal(await h.cls('#devstate'), cls, state);
      assert.equal(await h.attr('#devstate', 'title'), `message of ${state}`, state);
    }
    await h.run(15000);
    assert.equal(await h.text('#devstate'), '—');
    assert.equal(await h.cls('#devstate'), 'pill off', 'the class stays');
  });

  test('a periodic call still unanswered when the next is due is not sent twice', async () => {
    const h = await open({ check_enrollment_status: [{ hold: true }] }, { clock: true });
    await h.settle();
    await h.run(45000);
    assert.equal(await h.count('check_enrollment_status'), 1);
    await h.release('check_enrollment_status', dev('approved')[0]);
    await h.run(15000);
    assert.equal(await h.count('check_enrollment_status'), 2);
  });

  test('save sends the trimmed fields, empties the key and reloads; its failure and a failed reload are told apart', async () => {
    const h = await open({ get_settings: [{ ok: SETTINGS }, { ok: { ...SETTINGS, key_hint: '…NEW4' } }] });
    await h.waitText('#keyhint', 'مفتاح محفوظ ينتهي بـ …a1b2 — اتركه فارغاً للإبقاء عليه.');
    await h.fill('#server', '  https://staging-erp.qelvora-group.test/  ');
    await h.fill('#key', '\n  KEY-NEW4  \n');
    await h.check('#enabled', false);
    await h.check('#autostart');
    await h.click('#save');
    await h.waitText('#keyhint', 'مفتاح محفوظ ينتهي بـ …NEW4 — اتركه فارغاً للإبقاء عليه.');
    assert.deepEqual((await h.calls('save_settings')).map((c) => c.args),
      [{ serverUrl: 'https://staging-erp.qelvora-group.test/', deviceKey: 'KEY-NEW4', agentEnabled: false, autostart: true }]);
    assert.equal(await h.value('#key'), '');
    assert.deepEqual(await toast(h), { text: 'تم الحفظ.', cls: 'ok' });

    await h.setReplies({ save_settings: [{ err: 'يجب أن يكون العنوان https (المفتاح لا يُرسل بلا تشفير)' }] });
    await h.fill('#key', 'kept');
    await h.click('#save');
    await h.waitText('#toast', 'تعذّر الحفظ: \u2068يجب أن يكون العنوان https (المفتاح لا يُرسل بلا تشفير)\u2069');
    assert.equal(await h.cls('#toast'), 'err');
    assert.equal(await h.value('#key'), 'kept', 'a failed save keeps what was typed');

    await h.setReplies({ save_settings: ok(null), get_settings: [{ err: 'unreadable' }] });
    await h.click('#save');
    await h.settle();
    await h.settle();
    assert.deepEqual(await toast(h), { text: 'تم الحفظ.', cls: 'ok' }, 'a save that worked is not reported as failed');
  });

  test('clear, the wizard button and the folder button report their failures on the toast line', async () => {
    const h = await open({ clear_key: [{ ok: null }, { err: 'disk full' }], open_register_now: [{ err: 'no' }],
      open_diagnostics_folder: [{ err: 'تعذّر تحديد المجلد' }] });
    await h.waitText('#diag_ver', 'إصدار التطبيق: 0.5.6');
    await h.fill('#key', 'typed');
    await h.click('#clear');
    await h.waitText('#toast', 'تم مسح المفتاح وإيقاف الوكيل.');
    assert.equal(await h.value('#key'), '');
    assert.equal(await h.count('get_settings'), 2, 'the form is loaded again');
    const cases = [
      ['#clear', 'خطأ: \u2068disk full\u2069'],
      ['#enroll', 'تعذّر فتح المعالج: \u2068no\u2069'],
      ['#btn_openlog', 'تعذّر فتح المجلد: \u2068تعذّر تحديد المجلد\u2069'],
    ];
    for (const [button, text] of cases) {
      await h.click(button);
      await h.waitText('#toast', text);
      assert.equal(await h.cls('#toast'), 'err', button);
    }
    assert.equal(await h.count('open_register_now'), 1);
  });

  test('the connection test and the update check show that they are busy and toast their verdict', async () => {
    const cases = [
      // button, command, idle text, busy text, failure prefix
      ['#btn_testconn', 'test_connection', 'اختبار الاتصال', 'جارٍ الاختبار…', 'تعذّر الاختبار: '],
      ['#btn_update', 'check_update', 'التحقق من التحديثات', 'جارٍ التحقق…', 'تعذّر التحقق: '],
    ];
    for (const [button, command, idle, busy, prefix] of cases) {
      const h = await open({ [command]: [{ hold: true }] });
      // xdotool is done before the page has had the click: its call, held, says that it has; on
      // the disabled button, the press that still reaches the window
      const asked = () => h.until((c) => window.__fake.held.some((x) => x.command === c), command);
      await h.eval(() => { window.__ups = 0; addEventListener('pointerup', () => { window.__ups++; }, true); });
      await h.click(button);
      await asked();
      assert.equal(await h.text(button), busy);
      assert.equal(await h.disabled(button), true);
      await h.click(button);
      await h.until(() => window.__ups === 2);
      await h.settle();
      assert.equal(await h.count(command), 1, 'no second call while busy');
      const verdict = 'تعذّر الوصول إلى الخادم: network: down';
      await h.release(command, { ok: verdict });
      await h.waitText('#toast', verdict);
      assert.equal(await h.cls('#toast'), 'ok', 'a verdict is news, not a failure of the call');
      assert.equal(await h.text(button), idle);
      assert.equal(await h.disabled(button), false);

      await h.click(button);
      await asked();
      await h.release(command, { err: 'boom' });
      await h.waitText('#toast', `${prefix}\u2068boom\u2069`);
      assert.equal(await h.cls('#toast'), 'err');
      assert.equal(await h.disabled(button), false);
    }
  });

  test('the log button shows the tail, scrolled to its end, and hides it again without reading', async () => {
    const tail = Array.from({ length: 80 }, (_, i) => `line ${i} <i>`).join('\n');
    const h = await open({ read_log_tail: [{ err: 'no file' }, { ok: tail }] });
    await h.click('#btn_log');
    await h.waitText('#toast', 'تعذّر قراءة السجل: \u2068no file\u2069');
    assert.equal(await h.visible('#logbox'), false);
    await h.click('#btn_log');
    await h.waitText('#logbox', tail);
    assert.equal(await h.visible('#logbox'), true);
    const scroll = await h.eval(() => { const e = document.getElementById('logbox'); return e.scrollHeight - e.clientHeight - e.scrollTop; });
    assert.ok(scroll <= 1, `scrolled to the end (${scroll} px left)`);
    await h.click('#btn_log');
    assert.equal(await h.visible('#logbox'), false);
    assert.equal(await h.count('read_log_tail'), 2);
  });

  test('diagnostics are copied by the page, else by the shell; a copy that failed is not reported as done', async () => {
    const TAIL = 'tail line 1\ntail line 2';
    const want = `=== QEL Desktop — تشخيص ===\nالحالة: ${JSON.stringify(STATUS, null, 2)}\n=== آخر السجل ===\n${TAIL}`;
    const DONE = 'نُسخ التشخيص إلى الحافظة — ألصقه في رسالتك للدعم.';
    const copy = async (cfg, replies = {}) => {
      const h = await open({ read_log_tail: ok(TAIL), ...replies }, cfg);
      await h.waitText('#diag_ver', 'إصدار التطبيق: 0.5.6');
      await h.click('#btn_copydiag');
      await h.until(() => document.getElementById('toast').textContent !== '');
      return h;
    };

    // WebKitGTK lets the page write the clipboard after the user's click: no permission to grant.
    const own = await copy({});
    assert.deepEqual(await toast(own), { text: DONE, cls: 'ok' });
    assert.equal(await own.p.clipboard(), want);
    assert.deepEqual(await own.eval(() => window.__fake.clipboard), [], 'the shell was not needed');
    // a fresh status, then the tail (the page's own refresh every 5 s may ask for the status again after it)
    const asked = (await own.calls()).map((c) => c.command).filter((c) => c === 'get_status' || c === 'read_log_tail');
    const tail = asked.lastIndexOf('read_log_tail');
    assert.deepEqual(asked.slice(tail - 1, tail + 1), ['get_status', 'read_log_tail']);

    const refused = await copy({ denyClipboard: true });
    assert.deepEqual(await toast(refused), { text: DONE, cls: 'ok' });
    assert.deepEqual(await refused.eval(() => window.__fake.clipboard), [want], 'the shell copied it');

    const nowhere = await copy({ denyClipboard: true, clipboardRefuse: true });
    assert.deepEqual(await toast(nowhere), { text: 'تعذّر النسخ: \u2068clipboard unavailable\u2069', cls: 'err' });

    const noLog = await copy({}, { read_log_tail: [{ err: 'no file' }] });
    assert.deepEqual(await toast(noLog), { text: 'تعذّر النسخ: \u2068no file\u2069', cls: 'err' });
  });

  test('every toast empties the line 4 s after it was shown, even over a later one', async () => {
    const h = await open({ open_register_now: [{ err: 'a' }, { err: 'b' }] }, { clock: true });
    await h.settle();
    await h.click('#enroll');
    await h.settle();
    await h.run(3000);
    await h.click('#enroll');
    await h.settle();
    assert.deepEqual(await toast(h), { text: 'تعذّر فتح المعالج: \u2068b\u2069', cls: 'err' });
    await h.run(1000);
    assert.deepEqual(await toast(h), { text: '', cls: '' }, 'the first timer empties the second toast');
  });

  test('a script error names itself in the title', async () => {
    const h = await open();
    await h.waitText('#diag_ver', 'إصدار التطبيق: 0.5.6');
    await h.eval(() => { setTimeout(() => { throw new Error('boom'); }, 0); });
    await h.until(() => document.title.startsWith('خطأ — الإعدادات: '));
    assert.match(await h.title(), /^خطأ — الإعدادات: .*boom$/);
  });

  test('without the bridge every call fails quietly and the buttons still answer', async () => {
    const h = await env.open('settings.html', { noShell: true });
    await h.click('#btn_testconn');
    await h.waitText('#toast', 'تعذّر الاختبار: \u2068جسر التطبيق غير جاهز بعد\u2069');
    assert.equal(await h.text('#devstate'), '—');
    assert.equal(await h.disabled('#btn_testconn'), false);
  });

  // The prelude's key rule, its whole table, through the page: Escape closes the window.
  test('the key table: each row as the rule reads it', async () => {
    const h = await open({}, { composeIM: true });
    await h.waitText('#diag_ver', 'إصدار التطبيق: 0.5.6');
    const ops = () => h.eval(() => window.__fake.windowOps);
    await runKeyTable(h.p, {
      takes: (row) => row.mods === '' || row.compose,
      react: (row) => (row.reads === 'escape' ? ['close'] : []),
      snapshot: async () => (await ops()).length,
      since: async (n) => (await ops()).slice(n),
      field: '#server',
    });
  });

  test('the form takes typed text and clicks, Save sends it, Escape closes the window', async () => {
    const h = await open();
    await h.waitText('#diag_ver', 'إصدار التطبيق: 0.5.6');
    await h.click('#server');
    await h.keys('ctrl+a');
    await h.p.type('https://staging-erp.qelvora-group.test/');
    await h.click('#key');
    await h.p.type('KEY-NEW4');
    await h.click('#enabled');
    // Space on a focused checkbox switches it
    await h.keys('Tab');
    await h.keys('space');
    await h.until(() => document.getElementById('autostart').checked);
    await h.click('#save');
    await h.until(() => window.__fake.calls.some((c) => c.command === 'save_settings'));
    assert.deepEqual((await h.calls('save_settings')).map((c) => c.args),
      [{ serverUrl: 'https://staging-erp.qelvora-group.test/', deviceKey: 'KEY-NEW4', agentEnabled: false, autostart: true }]);
    await h.keys('Escape');
    await h.until(() => window.__fake.windowOps.length > 0);
    assert.deepEqual(await h.eval(() => window.__fake.windowOps), ['close']);
  });
});
