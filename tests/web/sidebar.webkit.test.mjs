// The assistant sidebar in a company page in WebKitGTK against the fake server's assistant routes,
// clicked, typed into and dragged with real X input: set-up and layout, a run through every state,
// confirmation cards, stop, shots and attachments, quota and errors, lost connections,
// conversations, the renderer and its links, the screen reader, silence once the document is
// gone, and its keys under two layouts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { waitFor, sleep } from './lib/harness.mjs';
import * as ai from '../fake_server/routes/ai.mjs';
import { state as odoo } from '../fake_server/routes/odoo.mjs';
import { loadSidebarPure } from './lib/script.mjs';
import { webkitSuite, sessionCookie, KEYCODE } from './lib/webkit.mjs';
import { COMPANY_HOST } from './lib/harness.mjs';
import { realPage } from './lib/webkit_pages.mjs';
import { runKeyTable } from './lib/key_table.mjs';

const S = loadSidebarPure();
const T = S.TEXTS;
const NO_HINT = "try { localStorage.setItem('qel_hint_day', new Date().toISOString().slice(0, 10)); } catch (e) {}";
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const SHOT_NAME = /^(شاشة|نافذة)-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.png$/;

// Local storage as a document of the page's origin finds it the first time (later documents keep
// what the sidebar itself wrote).
const seed = (values) => `if (!sessionStorage.getItem('seeded')) {
  sessionStorage.setItem('seeded', '1');
  const v = ${JSON.stringify(values)};
  for (const k in v) localStorage.setItem(k, v[k]);
}`;

const calls = (route) => ai.snapshot().calls.filter((c) => c.route === route);

// What the panel shows, read through its shadow root.
function panel(page) {
  return page.evaluate(() => {
    const host = document.getElementById('qel-ai-host');
    const r = host && host.shadowRoot;
    const q = (s) => (r ? r.querySelector(s) : null);
    const shown = (e) => !!e && !e.hidden && getComputedStyle(e).display !== 'none';
    const text = (e) => e.innerText.replace(/\s+/g, ' ').trim();
    const launch = document.getElementById('qel-ai-launch');
    return {
      open: !!host && getComputedStyle(host).display !== 'none',
      body: r ? [...r.querySelectorAll('#body > *')].map(text) : [],
      stop: shown(q('#bstop')),
      sendDisabled: q('#bsend') ? q('#bsend').disabled : null,
      quota: q('#quota') ? q('#quota').textContent : null,
      tight: !!q('#quota.tight'),
      atts: r ? [...r.querySelectorAll('#atts .at')].map((e) => ({ text: e.firstChild.textContent, title: e.title, bad: e.classList.contains('bad') })) : [],
      banner: shown(q('#banner')) ? q('#banner').textContent : null,
      input: q('#ta') ? q('#ta').value : null,
      focus: r && r.activeElement ? r.activeElement.id : null,
      launcher: launch ? { text: launch.textContent, busy: launch.classList.contains('busy'), shown: getComputedStyle(launch).display !== 'none' } : null,
    };
  });
}

async function until(page, what, pred, timeout = 8000) {
  return waitFor(async () => { const p = await panel(page); return pred(p) ? p : null; }, { what, timeout });
}

const has = (p, text) => p.body.some((b) => b.includes(text));
const ORIGIN = `http://${COMPANY_HOST}`;
// Uncaught errors and unhandled rejections of every document, recorded by the test server.
const RECORD_ERRORS = `window.addEventListener('error', (e) => window.__qelRecord('__pageerror', JSON.stringify(String((e.error && e.error.message) || e.message))));
window.addEventListener('unhandledrejection', (e) => window.__qelRecord('__pageerror', JSON.stringify(String((e.reason && e.reason.message) || e.reason))));`;

webkitSuite('AI sidebar', (env) => {
  // A fresh browser on a company page with a session; `fake` configures the assistant routes.
  async function company(path, { fake = {}, store = null, shell = true, testmode = true, clock = false } = {}) {
    ai.reset();
    assert.deepEqual(ai.configure(fake), { ok: true });
    const before = [RECORD_ERRORS, NO_HINT, store ? seed(store) : '', shell ? '' : 'delete window.__QEL_SHELL;'].join('\n');
    const p = await env.open(ORIGIN + path, { testmode, before, clock, cookies: [sessionCookie()] });
    return {
      p, page: realPage(p, env), context: { close: () => p.close() },
      get invokes() { return p.invokes.filter((i) => i.command !== '__pageerror'); },
      errors: async () => p.invokes.filter((i) => i.command === '__pageerror').map((i) => i.args),
    };
  }

  // Open and booted: the boot's answer drawn (the quota line). A shot given before it is now
  // and then lost in WebKitGTK.
  async function openPanel(page) {
    await page.evaluate(() => window.__QEL_AI.open());
    return until(page, 'the panel booted', (p) => p.open && p.body.length > 0 && !!p.quota);
  }

  async function say(page, text) {
    await page.locator('#ta').fill(text);
    await page.locator('#ta').press('Enter');
  }

  test('launcher, the page shortcut, push and overlay, resizing and stored preferences', async () => {
    const { context, page, errors } = await company('/odoo/contacts/5');
    // in the web client, an item of its top bar
    const launch = await page.evaluate(() => {
      const l = document.getElementById('qel-ai-launch');
      const cs = getComputedStyle(l);
      return [l.textContent, l.title, l.parentNode === document.querySelector('.o_main_navbar .o_menu_systray'), cs.position];
    });
    assert.deepEqual(launch, [T.launch, 'Ctrl+Shift+A', true, 'static']);
    assert.equal(await page.evaluate(() => !!document.getElementById('qel-ai-host')), false, 'the panel is made on first opening');
    assert.deepEqual(ai.snapshot().calls, [], 'no boot before opening');

    const layout = () => page.evaluate(() => {
      const root = document.documentElement;
      const host = document.getElementById('qel-ai-host');
      return {
        w: getComputedStyle(root).getPropertyValue('--qel-ai-w').trim(), push: root.classList.contains('qel-ai-push'),
        host: host.getBoundingClientRect().width, z: getComputedStyle(host).zIndex,
        bodyLeft: document.body.getBoundingClientRect().left, bodyWidth: Math.round(document.body.getBoundingClientRect().width),
        viewport: document.documentElement.clientWidth,
      };
    });
    await page.keyboard.press('Control+Shift+A');
    let p = await until(page, 'open and booted', (x) => x.open && x.focus === 'ta');
    assert.equal(p.launcher.shown, false, 'the launcher hides while the panel is open');
    assert.deepEqual(p.body, [`${T.empty1} ${T.empty2}`]);
    let l = await layout();
    // Beside the panel with a 12 px margin of its own, and up to the view's edge, not under its scroll bar.
    assert.deepEqual([l.w, l.push, l.host, l.z, l.bodyLeft], ['420px', true, 420, '2147482500', 432]);
    assert.ok(Math.abs(l.bodyWidth - (l.viewport - 432)) <= 1, `the page is narrowed, not covered: ${l.bodyWidth} of ${l.viewport}`);
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_open')), '1');

    // Header, context bar and footer as drawn after the boot.
    const drawn = () => page.evaluate(() => {
      const r = document.getElementById('qel-ai-host').shadowRoot;
      return {
        picker: [...r.querySelectorAll('#assist option')].map((o) => o.textContent), chosen: r.getElementById('assist').value,
        badge: r.getElementById('ctxbadge').textContent, skills: [...r.querySelectorAll('#skills .sk')].map((c) => [c.textContent, c.title]),
        tokens: [getComputedStyle(document.documentElement).getPropertyValue('--qeld-g-900').trim(),
          getComputedStyle(r.getElementById('panel')).direction],
      };
    });
    await waitFor(async () => (await drawn()).badge === '👁 res.partner #5', { what: 'the context badge' });
    assert.deepEqual(await drawn(), {
      picker: ['🤖 المساعد العام', '📊 محلل المبيعات'], chosen: '1', badge: '👁 res.partner #5',
      skills: [['📝 لخّص السجل', 'ملخص قصير للسجل المفتوح']], tokens: ['#003b1f', 'rtl'],
    });
    await page.evaluate(() => history.pushState(null, '', '/odoo/contacts'));
    await waitFor(async () => (await drawn()).badge === T.ctxNone, { what: 'the badge follows the location', timeout: 4000 });
    await page.locator('#ctxchk').click();
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_ctx')), '0');
    await page.locator('#skills .sk').click();
    assert.equal((await panel(page)).input, 'لخّص هذا السجل في ثلاث نقاط.');
    // The text area grows with its content, up to 170 px.
    const height = () => page.evaluate(() => document.getElementById('qel-ai-host').shadowRoot.getElementById('ta').getBoundingClientRect().height);
    assert.equal(await height(), 46);
    await page.locator('#ta').fill('سطر\n'.repeat(3));
    await page.locator('#ta').press('Shift+Enter');
    const mid = await height();
    assert.ok(mid > 46 && mid < 170, String(mid));
    await page.locator('#ta').fill('سطر\n'.repeat(30));
    await page.locator('#ta').press('End');
    assert.equal(await height(), 170);
    assert.equal(calls('send').length, 0, 'Shift+Enter only makes a new line');
    await page.locator('#ta').fill('');

    await page.locator('#bmode').click();
    l = await layout();
    assert.deepEqual([l.w, l.push, l.host, l.bodyLeft], ['0px', false, 420, 0], 'overlay covers the page');

    // Dragging the grip: the pointer's distance from the left edge, clamped; stored on release.
    const grip = await page.locator('#grip').boundingBox();
    await page.mouse.move(grip.x + grip.width / 2, grip.y + 200);
    await page.mouse.down();
    await page.mouse.move(900, 300, { steps: 3 });
    assert.equal((await layout()).host, 720);
    await page.mouse.move(100, 300, { steps: 3 });
    assert.equal((await layout()).host, 320);
    await page.mouse.move(500, 300, { steps: 2 });
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_width')), null, 'not while dragging');
    await page.mouse.up();
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_width')), '500');

    // Escape inside the panel closes it and does not reach the page.
    await page.evaluate(() => { window.__pageEscapes = 0; document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__pageEscapes++; }); });
    await page.locator('#ta').press('Escape');
    p = await until(page, 'closed', (x) => !x.open);
    assert.equal(p.launcher.shown, true);
    assert.deepEqual([await page.evaluate(() => window.__pageEscapes), (await layout()).w], [0, '0px']);
    await page.keyboard.press('Control+Shift+A');
    await until(page, 'open again', (x) => x.open);
    await page.keyboard.press('Control+Shift+a');
    await until(page, 'closed by the shortcut', (x) => !x.open);
    await page.keyboard.press('Control+Shift+A');
    assert.equal(calls('init').length, 1, 'booted once per document');

    // A new document finds the panel open, in overlay mode, at the stored width; a width out of
    // range is clamped.
    await page.evaluate(() => localStorage.setItem('qel_ai_sb_width', '100'));
    await page.reload();
    await until(page, 'open at once', (x) => x.open && x.body.length > 0);
    l = await layout();
    assert.deepEqual([l.host, l.push], [320, false]);
    assert.equal(calls('init').length, 2);

    // The login page has the object but no launcher and no panel, whatever is stored.
    await page.goto(`${ORIGIN}/web/login`);
    await page.keyboard.press('Control+Shift+A');
    const login = await page.evaluate(() => {
      window.__QEL_AI.toggle();
      window.__QEL_AI.open();
      return [window.__QEL_AI.version, !!document.getElementById('qel-ai-launch'), !!document.getElementById('qel-ai-host'), window.__QEL_AI.isOpen()];
    });
    assert.deepEqual(login, ['0.3.0', false, false, false]);
    await sleep(300);
    assert.equal(calls('init').length, 2, 'no boot there');
    assert.deepEqual(await errors(), []);
    await context.close();
  });

  // The launcher and a toast beside Odoo's own controls, at the staff's screen sizes: each control
  // stays the element under the pointer at its middle, the chatter's scrolled into the corner too.
  test('the launcher and the toasts leave Odoo\'s controls free', async () => {
    for (const size of [[1366, 768], [1920, 1080]]) {
      ai.reset();
      const p = await env.open(`${ORIGIN}/odoo/contacts/5`, { testmode: true, before: NO_HINT, cookies: [sessionCookie()], size });
      await waitFor(() => p.eval(() => !!document.querySelector('.o_menu_systray #qel-ai-launch')), { what: 'the launcher in the bar' });
      const covered = await p.eval(() => {
        // the chatter below a long form, its buttons scrolled to the bottom, where the toasts go first
        document.querySelector('.o-mail-Chatter').style.marginTop = '1500px';
        document.querySelector('.o-mail-Chatter-topbar').scrollIntoView({ block: 'end' });
        window.__QEL.toast('تلميح يبقى دقيقة', 'busy');
        window.__QEL.toast('وآخر', 'ok');
        const ours = ['#qel-toast', '#qel-ai-launch'].map((sel) => [sel, document.querySelector(sel).getBoundingClientRect()]);
        const out = [];
        for (const sel of ['.o-mail-Chatter-sendMessage', '.o-mail-Chatter-logNote']) {
          const e = document.querySelector(sel);
          const r = e.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (!(hit && (hit === e || e.contains(hit)))) out.push(`${sel} not under the pointer`);
          for (const [name, q] of ours) {
            if (q.left < r.right && q.right > r.left && q.top < r.bottom && q.bottom > r.top) out.push(`${sel} under ${name}`);
          }
        }
        return out;
      });
      assert.deepEqual(covered, [], `${size.join('x')}: controls under ours`);
      await p.close();
    }
  });

  test('a run through queued, running, waiting for a confirmation, approved, finished', async () => {
    const { context, page, errors } = await company('/odoo/contacts/5', {
      fake: {
        delay_ms: { poll: 300 },
        plan: [
          { state: 'queued' },
          { state: 'running', progress: 'يبحث في العملاء', answer: 'وجدت **ثلاثة**', polls: 2 },
          { state: 'waiting_confirm', pending: [{ tool_code: 'partner_write', preview: { title: 'تعديل العميل', lines: [{ label: 'الاسم', value: 'أزور الجديدة' }] } }] },
          { state: 'running', progress: 'يحفظ' },
          { state: 'finished', reply: 'تمّ تعديل **العميل**.', messages: [{ role: 'tool', tool_code: 'partner_read', status: 'partial' }] },
        ],
      },
    });
    await openPanel(page);
    await until(page, 'the quota', (x) => !!x.quota);
    assert.equal((await panel(page)).quota, 'توكنز اليوم 1200/100000 • أسئلة 3/50');
    await say(page, 'عدّل اسم العميل');
    let p = await until(page, 'the partial answer', (x) => has(x, 'وجدت ثلاثة'));
    assert.equal(p.stop, true);
    assert.equal(p.sendDisabled, true);
    assert.equal(p.input, '', 'the text area is cleared');
    assert.ok(has(p, 'عدّل اسم العميل'), 'the user message');
    assert.ok(has(p, 'يبحث في العملاء'), 'the progress text');
    assert.equal(p.launcher.busy, true);

    const [sent] = calls('send');
    assert.equal(sent.params.conversation_id, undefined);
    assert.deepEqual([sent.params.provider_id, sent.params.attachment_ids, sent.params.context_model, sent.params.context_res_id, sent.params.skip_faq],
      [1, [], 'res.partner', 5, undefined]);
    assert.ok(sent.params.message.startsWith(`${T.screenOpen}\n`), 'the screen block goes first');
    assert.ok(sent.params.message.endsWith(`\n${T.screenClose}\n\nعدّل اسم العميل`), 'then the user text');
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_conv')), String(ai.snapshot().conversations[0].id));

    p = await until(page, 'the confirmation card', (x) => has(x, '🛡 تعديل العميل'));
    assert.ok(has(p, 'الاسم أزور الجديدة'));
    assert.equal(p.stop, false, 'waiting for the user is not busy');
    assert.equal(has(p, 'وجدت ثلاثة'), false, 'no partial answer while waiting');
    assert.equal(p.launcher.busy, true, 'the launcher still says the assistant works');
    await page.locator('.card .btn.pri').click();
    p = await until(page, 'the final answer', (x) => has(x, 'تمّ تعديل العميل.'));
    assert.ok(has(p, '⚙ partner_write — تمّت') && has(p, '⚙ partner_read — جزئياً'));
    assert.equal(has(p, '🛡'), false);
    assert.deepEqual([p.stop, p.sendDisabled, p.launcher.busy], [false, false, false]);
    assert.match(p.quota, /^توكنز اليوم 1[2-9]\d\d\/100000 • أسئلة 4\/50$/, 'quota of the later answers');
    assert.deepEqual(calls('action/resolve').map((c) => c.params.approve), [true]);
    assert.equal(ai.snapshot().max_in_flight.poll, 1, 'never two polls at once');
    // Another assistant for the conversation: stored, and the server told.
    await page.locator('#assist').selectOption('2');
    await waitFor(async () => calls('conversation/update').length === 1, { what: 'the update' });
    assert.deepEqual(calls('conversation/update')[0].params, { conversation_id: ai.snapshot().conversations[0].id, provider_id: 2 });
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_assistant')), '2');
    const polls = calls('poll').length;
    await sleep(1200);
    assert.equal(calls('poll').length, polls, 'a finished run is not polled');
    // Each message shows once, whatever polls overlapped.
    assert.equal(p.body.filter((b) => b.includes('تمّ تعديل العميل.')).length, 1);
    assert.deepEqual(await errors(), []);
    await context.close();
  });

  test('a card that arrives while the panel is closed opens it; refusing it', async () => {
    const { context, page } = await company('/odoo/contacts/5', {
      fake: {
        // A few polls before the card: a real click on close takes a moment, and the card must
        // come while the panel is closed.
        plan: [
          { state: 'running', polls: 4 },
          { state: 'waiting_confirm', pending: [{ tool_code: 'partner_unlink', preview: { title: '', lines: [] } }] },
          { state: 'finished', reply: 'لم أحذف شيئاً.' },
        ],
      },
    });
    await openPanel(page);
    await say(page, 'احذف العميل');
    await waitFor(async () => calls('poll').length >= 1, { what: 'the first poll' });
    await page.locator('#bclose').click();
    let p = await panel(page);
    assert.deepEqual([p.open, p.launcher.text, p.launcher.busy], [false, T.launchBusy, true]);
    p = await until(page, 'opened by the card', (x) => x.open && has(x, '🛡 partner_unlink'), 20000);
    const gaps = calls('poll').map((c) => c.at).map((t, i, a) => (i ? t - a[i - 1] : 0)).slice(1);
    assert.ok(gaps.some((g) => g >= 2800), `slower polling while closed: ${gaps}`);
    await page.locator('.card .btn.sec').click();
    p = await until(page, 'the answer after the refusal', (x) => has(x, 'لم أحذف شيئاً.'));
    assert.ok(has(p, '⚙ partner_unlink — مرفوضة'));
    assert.equal(await page.evaluate(() => document.getElementById('qel-ai-host').shadowRoot.querySelector('.tool').className), 'tool bad');
    const [resolved] = calls('action/resolve');
    assert.equal(resolved.params.approve, false);
    assert.ok(Number.isInteger(resolved.params.request_id));
    await context.close();
  });

  test('stop cancels the run; an unchanged poll leaves the body alone', async () => {
    const { context, page } = await company('/odoo/contacts/5', {
      fake: { plan: [{ state: 'running', progress: 'يفكّر', answer: 'جزء ثابت', polls: 1000 }] },
    });
    await openPanel(page);
    await say(page, 'سؤال طويل');
    await until(page, 'the partial answer', (x) => has(x, 'جزء ثابت'));
    // Polls that change nothing keep the drawn nodes (and so a selection and the scroll position).
    await page.evaluate(() => { document.getElementById('qel-ai-host').shadowRoot.querySelector('#body').firstElementChild.__kept = true; });
    const before = calls('poll').length;
    await waitFor(async () => calls('poll').length >= before + 2, { what: 'two more polls' });
    assert.equal(await page.evaluate(() => document.getElementById('qel-ai-host').shadowRoot.querySelector('#body').firstElementChild.__kept), true);

    await page.locator('#bstop').click();
    const p = await until(page, 'stopped', (x) => !x.stop);
    assert.equal(has(p, 'جزء ثابت'), false);
    assert.equal(has(p, 'يفكّر'), false);
    assert.equal(p.launcher.busy, false);
    // The panel stops at the click; its cancel reaches the server a moment later.
    await waitFor(async () => calls('cancel').length > 0, { what: 'the cancel request' });
    const run = ai.snapshot().runs[0];
    assert.deepEqual(calls('cancel').map((c) => c.params), [{ run_id: run.id }]);
    assert.equal(run.state, 'cancelled');
    const polls = calls('poll').length;
    await sleep(1500);
    assert.equal(calls('poll').length, polls, 'no poll after stop');
    await context.close();
  });

  test('shots become attachments; a failed read, deletion, and the capture button', async () => {
    const o = await company('/odoo/contacts/5');
    const { context, page } = o;
    await openPanel(page);
    await page.evaluate((png) => window.__QEL.onShot(png, 'screen'), PNG);
    let p = await until(page, 'the first chip', (x) => x.atts.length === 1);
    assert.match(p.atts[0].text, /^📎 شاشة-/);
    assert.equal(p.focus, 'ta');
    assert.equal(p.body.some((b) => b.includes(T.attaching)), false, 'the line is cleared');
    const [made] = calls('conversation/new');
    assert.deepEqual(made.params, { provider_id: 1 });
    const [up] = calls('upload');
    assert.match(up.params.filename, SHOT_NAME);
    assert.equal(up.params.data, PNG);
    assert.equal(up.params.conversation_id, ai.snapshot().conversations[0].id);
    assert.deepEqual(odoo.attachments, [], 'no record attachment: the sidebar took it');

    ai.configure({ unreadable: 'صورة تالفة' });
    await page.evaluate((png) => window.__QEL_AI.attachShot(png, 'window'), PNG);
    p = await until(page, 'the failed chip', (x) => x.atts.length === 2);
    assert.match(p.atts[1].text, /^⚠ نافذة-.*\.png — تعذّرت قراءته$/);
    assert.deepEqual([p.atts[1].title, p.atts[1].bad], ['صورة تالفة', true]);
    assert.ok(has(p, `${T.shotUnreadable}\u2068صورة تالفة\u2069`));
    assert.equal(calls('conversation/new').length, 1, 'the same conversation');

    const [first, second] = ai.snapshot().attachments;
    await page.locator('#atts .at .x').first().click();
    p = await until(page, 'one chip left', (x) => x.atts.length === 1);
    await waitFor(async () => calls('attachment/delete').length > 0, { what: 'the deletion' });
    assert.deepEqual(calls('attachment/delete').map((c) => c.params), [{ attachment_id: first.id }]);
    await say(page, 'ما في اللقطة؟');
    p = await until(page, 'the message with its attachment', (x) => has(x, `📎 ${second.name}`));
    assert.equal(calls('send')[0].params.conversation_id, second.conversation_id);
    assert.deepEqual(calls('send')[0].params.attachment_ids, [second.id]);
    assert.deepEqual(p.atts, [], 'chips go with the message');

    ai.configure({ fail: { upload: { status: 500, times: 1 } } });
    await page.evaluate((png) => window.__QEL_AI.attachShot(png, 'screen'), PNG);
    await until(page, 'the upload failure', (x) => has(x, `${T.shotFailed}\u2068HTTP 500\u2069`));

    await page.locator('#bshot').click();
    await waitFor(async () => o.invokes.some((i) => i.command === 'ai_capture_window'), { what: 'the capture asked for' });
    await context.close();

    // Without the page API the button can only say which key to press.
    const bare = await company('/odoo/contacts/5', { shell: false, testmode: false });
    await openPanel(bare.page);
    assert.equal(await bare.page.evaluate(() => '_internal' in window.__QEL_AI), false, 'the inspection hook is for test mode only');
    await bare.page.locator('#bshot').click();
    await until(bare.page, 'the hint', (x) => has(x, T.shotHint));
    await bare.context.close();
  });

  test('quota, refused and failed sends, and sending made impossible', async () => {
    const tightQuota = { day: { used: 90, limit: 100 }, questions_today: 1, max_questions_today: 50 };
    const { context, page } = await company('/odoo/contacts/5', { fake: { quota: tightQuota } });
    let p = await openPanel(page);
    p = await until(page, 'the quota', (x) => !!x.quota);
    assert.deepEqual([p.quota, p.tight], ['توكنز اليوم 90/100 • أسئلة 1/50', true]);

    ai.configure({ fail: { send: { status: 502, times: 1 } } });
    await say(page, 'سؤال أول');
    p = await until(page, 'the transport failure', (x) => has(x, `${T.sendFailed}\u2068HTTP 502\u2069`));
    assert.deepEqual([p.input, p.sendDisabled, p.stop], ['سؤال أول', false, false], 'nothing is lost');

    ai.configure({ fail: { send: { rpc_error: 'لا صلاحية لك', times: 1 } } });
    await page.locator('#ta').press('Enter');
    await until(page, 'the server error', (x) => has(x, `${T.sendFailed}\u2068لا صلاحية لك\u2069`));

    ai.configure({ quota: { day: { used: 10, limit: 100 }, questions_today: 50, max_questions_today: 50 } });
    await page.locator('#ta').press('Enter');
    p = await until(page, 'the refusal', (x) => has(x, 'بلغت حدّ الأسئلة اليومي.'));
    assert.deepEqual([p.quota, p.tight, p.input], ['توكنز اليوم 10/100 • أسئلة 50/50', true, 'سؤال أول']);

    const sends = calls('send').length;
    await page.locator('#ta').fill('ن'.repeat(12001));
    await page.locator('#bsend').click();
    await until(page, 'the length message', (x) => has(x, T.tooLong));
    assert.equal(calls('send').length, sends, 'not sent');

    // An approved answer instead of the model: enough as it is, or asked again past it.
    ai.configure({ quota: tightQuota, faq: { match: 'إجازة', suggestion: { name: 'رصيد الإجازات', body: 'راجع **الدليل**', space: 'الموارد البشرية' } } });
    await page.locator('#ta').fill('كم يوم إجازة لي؟');
    await page.locator('#ta').press('Enter');
    p = await until(page, 'the approved answer', (x) => has(x, T.faqHead));
    assert.ok(has(p, 'رصيد الإجازات') && has(p, 'راجع الدليل') && has(p, '📁 الموارد البشرية'));
    assert.deepEqual([p.stop, p.sendDisabled, p.input], [false, false, '']);
    await page.locator('.card.faq .btn.pri').click();
    p = await panel(page);
    assert.equal(has(p, T.faqHead), false);
    await page.evaluate(() => { window.__QEL_AI.close(); window.__QEL_AI.ask('كم يوم إجازة لي؟'); });
    p = await until(page, 'asked again, the card is back', (x) => x.open && has(x, T.faqHead));
    await page.locator('.card.faq .btn.sec').click();
    p = await until(page, 'the model\'s answer', (x) => has(x, 'إجابة المساعد على'), 10000);
    assert.equal(has(p, T.faqHead), false);
    const asked = calls('send').slice(-3).map((c) => [c.params.skip_faq, c.params.message.endsWith('كم يوم إجازة لي؟')]);
    assert.deepEqual(asked, [[undefined, true], [undefined, true], [true, true]]);

    const cases = [
      [{ enabled: false }, [T.notEnabled], null],
      [{ enabled: false, message: 'الاشتراك منتهٍ' }, ['الاشتراك منتهٍ'], null],
      [{ can_send: false, message: 'الصيانة جارية حتى الظهر' }, [`${T.empty1} ${T.empty2}`], 'الصيانة جارية حتى الظهر'],
      [{ fail: { init: { status: 500 } } }, [`${T.bootFailed}\u2068HTTP 500\u2069`], null],
    ];
    for (const [fake, body, banner] of cases) {
      ai.reset();
      ai.configure(fake);
      await page.reload();
      p = await until(page, 'booted', (x) => x.open && x.body.length > 0);
      assert.deepEqual([p.body, p.banner, p.sendDisabled], [body, banner, true], JSON.stringify(fake));
      await page.locator('#ta').fill('مرحبا');
      await page.locator('#ta').press('Enter');
      await page.evaluate(() => { window.__QEL_AI.close(); window.__QEL_AI.open(); });
      await sleep(100);
      assert.deepEqual([calls('send').length, calls('init').length], [0, 1], 'nothing sent, no second boot');
    }
    await context.close();
  });

  test('five failed polls show the disconnection; reopening follows the same run again', async () => {
    const { context, page } = await company('/odoo/contacts/5', {
      clock: true,
      fake: { plan: [{ state: 'running', answer: 'ما زلت أعمل', polls: 1000 }], fail: { poll: { status: 503, times: 5 } } },
    });
    await page.evaluate(() => window.__QEL_AI.open());
    await waitFor(async () => { await page.clock.runFor(50); return calls('init').length === 1 && (await panel(page)).body.length; }, { what: 'boot' });
    // A notice clears itself after 5 s.
    await page.evaluate(() => { window.__QEL.requestShot = () => false; });
    await page.locator('#bshot').click();
    assert.ok(has(await panel(page), T.shotHint));
    await page.clock.runFor(4900);
    assert.ok(has(await panel(page), T.shotHint));
    await page.clock.runFor(200);
    assert.equal(has(await panel(page), T.shotHint), false);
    await say(page, 'سؤال');
    await waitFor(async () => { await page.clock.runFor(10); return calls('poll').length === 1; }, { what: 'the first poll' });
    const fails = () => page.evaluate(() => window.__QEL_AI._state.pollFails);
    for (let n = 2; n <= 5; n++) {
      await waitFor(async () => (await fails()) === n - 1, { what: `failure ${n - 1} counted` });
      await page.clock.runFor(2400);
      assert.equal(calls('poll').length, n - 1, 'not before 2.5 s');
      await waitFor(async () => { await page.clock.runFor(20); return calls('poll').length === n; }, { what: `poll ${n}` });
    }
    let p = await until(page, 'the disconnection', (x) => has(x, T.disconnected));
    assert.deepEqual([p.stop, p.sendDisabled], [false, false]);
    await page.clock.runFor(10000);
    assert.equal(calls('poll').length, 5, 'polling stopped');

    await page.evaluate(() => { window.__QEL_AI.close(); });
    await page.clock.runFor(10000);
    assert.equal(calls('poll').length, 5, 'a closed panel does not resume it');
    await page.evaluate(() => { window.__QEL_AI.open(); });
    await waitFor(async () => { await page.clock.runFor(50); return calls('poll').length === 6; }, { what: 'polling again' });
    p = await until(page, 'the run again', (x) => has(x, 'ما زلت أعمل'));
    assert.equal(has(p, T.disconnected), false);
    const runs = new Set(calls('poll').map((c) => c.params.run_id));
    assert.equal(runs.size, 1, 'the same run');
    await context.close();
  });

  test('conversations: a stored one unknown to the server, switching during a run, resuming a run', async () => {
    const old = { id: 50, name: 'محادثة قديمة', messages: [{ role: 'user', content: 'سؤال قديم' }, { role: 'assistant', content: 'جواب قديم' }] };
    const { context, page } = await company('/odoo/contacts/5', {
      store: { qel_ai_sb_conv: '999', qel_ai_sb_ctx: '0' },
      fake: { conversations: [old], plan: [{ state: 'running', answer: 'جواب جارٍ', polls: 1000 }] },
    });
    await openPanel(page);
    assert.equal(calls('conversation/messages').length, 0, 'not loaded');
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_conv')), '0', 'forgotten');

    assert.equal(await page.evaluate(() => document.getElementById('qel-ai-host').shadowRoot.getElementById('ctxchk').checked), false);
    await say(page, 'سؤال جديد');
    await until(page, 'the run', (x) => has(x, 'جواب جارٍ'));
    assert.equal(calls('send')[0].params.message, 'سؤال جديد', 'no screen block when the box is off');
    ai.configure({ delay_ms: { poll: 1500 } });
    const before = calls('poll').length;
    await waitFor(async () => calls('poll').length > before, { what: 'a slow poll under way', timeout: 4000 });
    await page.locator('#bhist').click();
    const rows = await page.evaluate(() => [...document.getElementById('qel-ai-host').shadowRoot.querySelectorAll('#hist .cv')].map((r) => [r.textContent, r.className]));
    assert.deepEqual(rows, [['سؤال جديد', 'cv on'], ['محادثة قديمة', 'cv']]);
    await page.locator('#hist .cv >> nth=1').click();
    let p = await until(page, 'the old conversation', (x) => has(x, 'جواب قديم'));
    await sleep(1800);
    p = await panel(page);
    assert.equal(has(p, 'جواب جارٍ') || has(p, 'سؤال جديد'), false, 'the late answer of the other run is dropped');
    assert.deepEqual([p.stop, p.body.length], [false, 2]);
    const polls = calls('poll').length;
    await sleep(1000);
    assert.equal(calls('poll').length, polls, 'the other run is no longer followed');
    assert.equal(calls('cancel').length, 0, 'nor cancelled');

    // The new conversation still has its run going: opening it follows the run again.
    ai.configure({ delay_ms: {} });
    await page.locator('#bhist').click();
    await page.locator('#hist .cv >> nth=0').click();
    p = await until(page, 'the run resumed', (x) => has(x, 'جواب جارٍ') && x.stop);
    assert.ok(has(p, 'سؤال جديد'));

    await page.locator('#bnew').click();
    p = await panel(page);
    assert.deepEqual([p.body, p.stop, p.focus], [[`${T.empty1} ${T.empty2}`], false, 'ta']);
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_conv')), '0');
    await context.close();
  });

  test('a shot whose upload is still on its way when the user goes to another conversation and back stays on screen', async () => {
    const a = { id: 70, name: 'أ', messages: [{ role: 'user', content: 'سؤال أ' }, { role: 'assistant', content: 'جواب أ' }] };
    const b = { id: 71, name: 'ب', messages: [{ role: 'user', content: 'سؤال ب' }, { role: 'assistant', content: 'جواب ب' }] };
    const { context, page } = await company('/odoo/contacts/5', { fake: { conversations: [a, b] } });
    await openPanel(page);
    const openOne = async (name, answer) => {
      await page.locator('#bhist').click();
      await page.locator('#hist .cv', { hasText: name }).click();
      await until(page, `conversation ${name}`, (x) => has(x, answer));
    };
    await openOne('أ', 'جواب أ');
    ai.configure({ delay_ms: { upload: 2500 } });
    await page.evaluate((png) => { window.__QEL.onShot(png, 'window'); }, PNG);
    await waitFor(async () => calls('upload').length > 0, { what: 'the upload asked for' });
    await openOne('ب', 'جواب ب');
    await openOne('أ', 'جواب أ');
    const p = await until(page, 'the chip', (x) => x.atts.length === 1, 10000);
    assert.equal(has(p, T.shotElsewhere), false, 'no notice that it went elsewhere');
    assert.deepEqual(calls('upload').map((c) => c.params.conversation_id), [a.id]);
    await context.close();
  });

  test('a shot whose conversation is still being made when the user opens another keeps to its own', async () => {
    const old = { id: 60, name: 'أ', messages: [{ role: 'user', content: 'سؤال قديم' }, { role: 'assistant', content: 'جواب قديم' }] };
    const { context, page } = await company('/odoo/contacts/5', { fake: { conversations: [old] } });
    await openPanel(page);
    // The new conversation's answer is held until the user has opened the old one, however long
    // the clicks take.
    const route = ai.routes.find((r) => r.path === '/qel_ai/conversation/new');
    let answer;
    const held = new Promise((r) => { answer = r; });
    env.server.override('POST', route.path, async (req) => { await held; return route.handle(req); }, { times: 1 });
    await page.evaluate((png) => { window.__QEL.onShot(png, 'window'); window.__QEL.onShot(png, 'screen'); }, PNG);
    await waitFor(async () => env.server.requests.some((q) => q.path === route.path), { what: 'the conversation asked for' });
    await page.locator('#bhist').click();
    await page.locator('#hist .cv >> nth=-1').click();
    await until(page, 'the old conversation', (x) => has(x, 'جواب قديم'));
    answer();
    let p = await until(page, 'the notice where the shots went', (x) => has(x, T.shotElsewhere) && has(x, 'جواب قديم'), 10000);
    await waitFor(async () => calls('upload').length === 2, { what: 'both uploads' });
    assert.equal(calls('conversation/new').length, 1, 'one conversation for both shots');
    const made = ai.snapshot().conversations.find((c) => c.id !== old.id);
    assert.deepEqual(calls('upload').map((c) => c.params.conversation_id), [made.id, made.id]);
    p = await panel(page);
    assert.deepEqual(p.atts, [], 'no chip of another conversation here');
    assert.equal(await page.evaluate(() => localStorage.getItem('qel_ai_sb_conv')), String(old.id));

    await say(page, 'تابع');
    await waitFor(async () => calls('send').length === 1, { what: 'the message' });
    assert.deepEqual([calls('send')[0].params.conversation_id, calls('send')[0].params.attachment_ids], [old.id, []]);

    // The shots' own conversation, opened from the list, has their chips.
    await until(page, 'the answer', (x) => !x.stop && has(x, 'تابع'), 10000);
    await page.locator('#bhist').click();
    await page.locator('#hist .cv >> nth=0').click();
    p = await until(page, 'the chips back', (x) => x.atts.length === 2);
    assert.match(p.atts[0].text, /^📎 نافذة-/);
    await context.close();
  });

  test('rendering: mark-up stays text, links lead only to paths, copy, actions opened by path', async () => {
    const content = [
      'انظر [العميل](/odoo/contacts/7) و[خارجي](https://evil.example/) و[مزدوج](//evil.example/x) و[مائل](/\\evil.example)',
      '<img src=x onerror="window.__pwned=1"> <b>غامق؟</b>',
      '```',
      '<script>window.__pwned=2</script>',
      '```',
    ].join('\n');
    const conv = {
      id: 60, name: 'عرض',
      messages: [
        { role: 'assistant', content, ui_action: { type: 'ir.actions.act_window', res_model: 'res.partner', res_id: 7 } },
        { role: 'assistant', content: 'إجراء سيئ', ui_action: { res_model: 'res.partner/../../web', res_id: 1 } },
      ],
    };
    const { context, page, errors } = await company('/odoo/contacts/5', { fake: { conversations: [conv] }, store: { qel_ai_sb_conv: '60', qel_ai_sb_open: '1' } });
    await until(page, 'the conversation', (x) => x.open && has(x, 'انظر'));
    const r = await page.evaluate(() => {
      const root = document.getElementById('qel-ai-host').shadowRoot;
      return {
        links: [...root.querySelectorAll('#body a')].map((a) => a.getAttribute('href')),
        marks: root.querySelectorAll('#body img, #body script, #body b').length,
        code: root.querySelector('#body pre code').textContent,
        pwned: typeof window.__pwned,
      };
    });
    assert.deepEqual(r, { links: ['/odoo/contacts/7'], marks: 0, code: '<script>window.__pwned=2</script>\n', pwned: 'undefined' });
    const p = await panel(page);
    assert.ok(has(p, '[خارجي](https://evil.example/)') && has(p, '[مزدوج](//evil.example/x)') && has(p, '[مائل](/\\evil.example)'));
    assert.ok(has(p, '<img src=x onerror="window.__pwned=1"> <b>غامق؟</b>'));

    // The clipboard interface, else the copy command; a notice either way.
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (t) => { window.__copied.push(t); return Promise.resolve(); } } });
    });
    await page.locator('.cp >> nth=0').click();
    await until(page, 'the copy notice', (x) => has(x, T.copied));
    assert.deepEqual(await page.evaluate(() => window.__copied), [content]);
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('no')) } });
      document.execCommand = () => false;
    });
    await page.locator('.cp >> nth=1').click();
    await until(page, 'the failure notice', (x) => has(x, T.copyFailed) && !has(x, T.copied));

    // An action whose model is not a model name opens nothing.
    await page.locator('.btn.out >> nth=1').click();
    await sleep(300);
    assert.equal(new URL(await page.url()).pathname, '/odoo/contacts/5');
    await page.locator('#body a').click();
    await page.waitForURL((u) => u.pathname === '/odoo/contacts/7');
    await until(page, 'open again in the new document', (x) => x.open && has(x, 'انظر'));
    await page.locator('.btn.out >> nth=0').click();
    await page.waitForURL((u) => u.pathname === '/odoo/m-res.partner/7');
    assert.deepEqual(await errors(), []);

    // With the server's client in the page, its action service opens the action; a URL action
    // is followed only to a path of the page's own origin.
    const opened = await page.evaluate(() => {
      const done = [];
      window.odoo = { __WOWL_DEBUG__: { root: { env: { services: { action: { doAction: (a) => { done.push(a); return Promise.resolve(); } } } } } } };
      const open = window.__QEL_AI._internal.openUiAction;
      const results = [
        open({ type: 'ir.actions.act_window', res_model: 'sale.order', res_id: 3 }),
        open('sale.action_orders'),
        open({ type: 'ir.actions.act_url', url: 'https://evil.example/' }),
        open({ type: 'ir.actions.act_url', url: '//evil.example/' }),
        open('javascript:alert(1)'),
        open(null),
        open(42),
      ];
      return { results, done };
    });
    assert.deepEqual(opened, {
      results: [true, true, false, false, false, false, false],
      done: [{ type: 'ir.actions.act_window', res_model: 'sale.order', res_id: 3 }, 'sale.action_orders'],
    });

    // A client that cannot open the action, by refusing it or by throwing, leaves the path.
    for (const [refusal, want] of [['reject', '/odoo/m-sale.order/3'], ['throw', '/odoo/m-res.partner']]) {
      await until(page, 'the sidebar in this document', (x) => x.open);
      await page.evaluate(([how, action]) => {
        const doAction = () => { if (how === 'throw') throw new Error('no view'); return Promise.reject(new Error('no view')); };
        window.odoo = { __WOWL_DEBUG__: { root: { env: { services: { action: { doAction } } } } } };
        window.__QEL_AI._internal.openUiAction(action);
      }, [refusal, refusal === 'reject' ? { type: 'ir.actions.act_window', res_model: 'sale.order', res_id: 3 } : { res_model: 'res.partner' }]);
      await waitFor(async () => new URL(await page.url()).pathname === want, { what: `the path after a ${refusal}` });
    }
    await context.close();
  });

  // Each text of the server in the right-to-left panel takes the direction of its own first
  // letter; without that, English, a phone number or a name with brackets read scrambled.
  test('English, Arabic and mixed texts read as written in bubbles, lists, headings and cards', async () => {
    const reply = [
      '### Order summary', '### ملخص الطلبات',
      'You have 5 orders (2 late).', 'لديك 5 طلبات (2 متأخرة).',
      'Acme <Ltd> ordered 3 times.', 'طلب العميل Acme <Ltd> ثلاث مرات.',
      '- Call +1 555 today.', '- اتصل بالرقم +1 555 اليوم.', '1. Acme <Ltd>',
    ].join('\n');
    const { context, page, errors } = await company('/odoo/contacts/5', {
      store: { qel_ai_sb_ctx: '0' },
      fake: {
        plan: [{
          state: 'waiting_confirm', reply,
          pending: [{ tool_code: 'create_order', preview: { title: 'Create order', lines: [
            { label: 'Phone', value: '+1 555' }, { label: 'Customer', value: 'Acme <Ltd>' }, { label: 'الاسم', value: 'شركة أكمي' },
          ] } }],
        }],
      },
    });
    await openPanel(page);
    await say(page, 'How many orders today?');
    await until(page, 'the answer and the card', (x) => has(x, 'Order summary') && has(x, 'Create order'));
    // Per text: the element that holds it, the direction the engine gave it, and the order on
    // the screen (is the first character left of the last?) and which side of its box it starts at.
    const seen = await page.evaluate(() => {
      const root = document.getElementById('qel-ai-host').shadowRoot;
      const out = {};
      for (const e of root.querySelectorAll('.bub p, .bub li, .bub h4, .card td, .card .ch bdi')) {
        const text = e.textContent;
        const nodes = [];
        const walk = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
        while (walk.nextNode()) if (walk.currentNode.length) nodes.push(walk.currentNode);
        const rect = (node, i) => { const r = document.createRange(); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect(); };
        const first = rect(nodes[0], 0);
        const last = rect(nodes.at(-1), nodes.at(-1).length - 1);
        const box = e.getBoundingClientRect();
        const gaps = [Math.min(first.left, last.left) - box.left, box.right - Math.max(first.right, last.right)];
        out[`${e.tagName.toLowerCase()} ${text}`] = {
          dir: getComputedStyle(e).direction,
          order: first.left < last.left ? 'ltr' : 'rtl',
          from: Math.abs(gaps[0] - gaps[1]) < 2 ? 'either' : gaps[0] < gaps[1] ? 'left' : 'right',
        };
      }
      return out;
    });
    const cases = [
      ['p', 'How many orders today?', 'ltr'],
      ['h4', 'Order summary', 'ltr'], ['h4', 'ملخص الطلبات', 'rtl'],
      ['p', 'You have 5 orders (2 late).', 'ltr'], ['p', 'لديك 5 طلبات (2 متأخرة).', 'rtl'],
      ['p', 'Acme <Ltd> ordered 3 times.', 'ltr'], ['p', 'طلب العميل Acme <Ltd> ثلاث مرات.', 'rtl'],
      ['li', 'Call +1 555 today.', 'ltr'], ['li', 'اتصل بالرقم +1 555 اليوم.', 'rtl'], ['li', 'Acme <Ltd>', 'ltr'],
      ['bdi', 'Create order', 'ltr'],
      ['td', 'Phone', 'ltr'], ['td', '+1 555', 'ltr'], ['td', 'Customer', 'ltr'], ['td', 'Acme <Ltd>', 'ltr'],
      ['td', 'الاسم', 'rtl'], ['td', 'شركة أكمي', 'rtl'],
    ];
    for (const [tag, text, dir] of cases) {
      const got = seen[`${tag} ${text}`];
      assert.ok(got, `${tag} "${text}" among ${JSON.stringify(Object.keys(seen))}`);
      assert.deepEqual([got.dir, got.order], [dir, dir], `${tag} "${text}": direction, then order on the screen`);
    }
    // A text narrower than its box starts at the side it reads from (a list item is aligned as
    // its list is, by the engine's own style); a card's cells keep one column on the panel's side,
    // whatever they read in.
    for (const [tag, text, dir] of cases.filter((c) => c[0] !== 'li')) {
      const { from } = seen[`${tag} ${text}`];
      const side = tag === 'td' ? 'right' : dir === 'ltr' ? 'left' : 'right';
      assert.ok([side, 'either'].includes(from), `${tag} "${text}" aligned from the ${from}`);
    }
    assert.deepEqual(await errors(), []);
    await context.close();
  });

  test('the screen reader describes forms, lists and cuts long descriptions', async () => {
    const { context, page } = await company('/odoo/contacts/5');
    const fixture = async (body) => {
      page.route('/odoo/fixture', () => ({
        status: 200, headers: { 'content-type': 'text/html; charset=utf-8' },
        body: `<!DOCTYPE html><html><head><meta charset="utf-8"><title>fixture</title></head><body class="o_web_client">${body}</body></html>`,
      }));
      await page.goto(`${ORIGIN}/odoo/fixture`);
      return page.evaluate(() => window.__QEL_AI._internal.readScreen());
    };
    const fields = Array.from({ length: 80 }, (_, i) => `<tr><td class="o_cell"><label class="o_form_label">حقل ${i}</label></td>
      <td class="o_cell"><div class="o_field_widget" name="f${i}"><span>قيمة ${i}</span></div></td></tr>`).join('');
    const form = await fixture(`
      <div class="o_breadcrumb">جهات الاتصال   /  أزور</div>
      <div class="o_searchview_facet">شركات</div><div class="o_searchview_facet"> نشط </div>
      <div class="o_form_view">
        <div class="o_statusbar_status">مسودة مؤكد</div>
        <div class="o_statusbar_buttons"><button>تأكيد</button><button disabled>معطّل</button><button>تأكيد</button>
          <button>${'ط'.repeat(41)}</button><button> </button></div>
        <div class="o_form_statusbar"><button>إلغاء</button></div>
        <div class="o_group">
          <div class="o_cell"><label for="in_a">البريد</label></div><div class="o_cell"><label for="in_b">الهاتف</label></div>
          <div class="o_cell"><div class="o_field_widget" name="email"><span>a@b.c</span><input id="in_b" type="checkbox"></div></div>
          <div class="o_cell"><div class="o_field_widget" name="phone"><span>0100</span><input id="in_a" type="checkbox"></div></div>
          <div class="o_cell"><div class="o_field_widget" name="empty"><input id="x" type="checkbox"></div></div>
          <div class="o_field_widget" name="lonely" aria-label="وحيد">نص</div>
          <div class="o_field_widget" name="nameless">بلا تسمية</div>
        </div>
        <table>${fields}</table>
      </div>`);
    const lines = form.split('\n');
    assert.deepEqual(lines.slice(0, 10), [
      'المسار: جهات الاتصال / أزور',
      'نوع العرض: نموذج',
      'المرشّحات النشطة: شركات • نشط',
      'شريط الحالة: مسودة مؤكد',
      'أزرار متاحة: تأكيد • إلغاء',
      '',
      '- الهاتف: a@b.c',
      '- البريد: 0100',
      '- وحيد: نص',
      '- nameless: بلا تسمية',
    ]);
    assert.equal(lines.length, 6 + 60, 'the first 60 fields');
    assert.equal(lines.at(-1), '- حقل 55: قيمة 55');

    const row = (i) => `<tr class="o_data_row"><td class="o_data_cell">عميل ${i}</td><td class="o_data_cell"></td><td class="o_data_cell">القاهرة</td></tr>`;
    const list = await fixture(`<div class="o_list_view"><table><thead><tr><th>الاسم</th><th></th><th>المدينة</th></tr></thead>
      <tbody><tr class="o_data_row"><td class="o_data_cell"> </td><td class="o_data_cell"></td></tr>${Array.from({ length: 30 }, (_, i) => row(i)).join('')}</tbody></table></div>`);
    assert.deepEqual(list.split('\n'), [
      'نوع العرض: قائمة', '', '| الاسم | المدينة |',
      ...Array.from({ length: 14 }, (_, i) => `| عميل ${i} |  | القاهرة |`),
    ], 'the first 15 rows, the empty one left out');

    const long = await fixture(`<div class="o_kanban_view"></div><div class="o_list_table"><table><tbody>${Array.from({ length: 15 }, () =>
      `<tr class="o_data_row">${'<td class="o_data_cell">' + 'س'.repeat(300) + '</td>'}</tr>`).join('')}</tbody></table></div>`);
    assert.ok(long.length <= S.SCREEN_CAP, String(long.length));
    assert.ok(long.endsWith(`\n${T.cutMark}`));
    assert.ok(long.startsWith('نوع العرض: كانبان\n\n| سسس'));
    await context.close();
  });

  test('once the document is gone, no more requests', async () => {
    const { context, page } = await company('/odoo/contacts/5', {
      fake: { plan: [{ state: 'running', answer: 'يعمل', polls: 1000 }] },
    });
    await openPanel(page);
    await say(page, 'سؤال');
    await until(page, 'the run', (x) => has(x, 'يعمل'));
    // document.open() replaces the document but keeps the window, its timers and its fetch.
    const at = await page.evaluate(() => {
      window.__kept = setInterval(() => { window.__ticks = (window.__ticks || 0) + 1; }, 100);
      document.open();
      document.write('<!DOCTYPE html><p>صفحة أخرى</p>');
      document.close();
      return Date.now();
    });
    await sleep(2500);
    assert.ok(await page.evaluate(() => window.__ticks > 10), 'the window\'s timers still run');
    const late = ai.snapshot().calls.filter((c) => c.at > at + 50);
    assert.deepEqual(late.map((c) => c.route), []);
    await context.close();
  });

  // The prelude's key rule, its whole table, through the sidebar: Ctrl+Shift+A as the rule reads it.
  test('the key table: each row as the rule reads it', async () => {
    ai.reset();
    assert.deepEqual(ai.configure({}), { ok: true });
    const p = await env.open(`http://${COMPANY_HOST}/odoo/contacts/5`, {
      testmode: true, before: NO_HINT, cookies: [sessionCookie()], composeIM: true,
    });
    await waitFor(() => p.eval(() => !!document.getElementById('qel-ai-launch')), { what: 'the launcher' });
    await p.eval(() => {
      const f = document.createElement('input');
      f.id = 'qel-test-field';
      f.style.cssText = 'position:fixed;z-index:2147483647;left:600px;top:20px;width:300px;height:26px';
      document.body.appendChild(f);
    });
    const isOpen = () => p.eval(() => window.__QEL_AI.isOpen());
    await runKeyTable(p, {
      takes: (row) => row.mods === 'ctrl+shift',
      react: (row) => (row.reads === 'a' ? ['toggle'] : []),
      snapshot: isOpen,
      since: async (was) => ((await isOpen()) !== was ? ['toggle'] : []),
      field: '#qel-test-field',
    });
  });

  // Ctrl+Shift+A under the Arabic layout gives no Latin "A": the physical key counts.
  // The words are the layout's own: a character the layout lacks is typed through a key mapped
  // for it just then, which a busy client can read with the old map.
  for (const [layout, toggle, [one, two]] of [['us', 'ctrl+shift+a', ['one', 'two']], ['ara', `ctrl+shift+${KEYCODE.a}`, ['سلام', 'شكرا']]]) {
    test(`Ctrl+Shift+A opens the panel with the caret in its text area; Shift+Enter, Enter and Escape (layout ${layout})`, async () => {
      ai.reset();
      assert.deepEqual(ai.configure({}), { ok: true });
      const p = await env.open(`http://${COMPANY_HOST}/odoo/contacts/5`, { testmode: true, before: NO_HINT, cookies: [sessionCookie()] });
      const page = { evaluate: (fn, ...args) => p.eval(fn, ...args) };
      await waitFor(() => p.eval(() => !!document.getElementById('qel-ai-launch')), { what: 'the launcher' });
      await p.eval(() => {
        window.__pageEscapes = 0;
        document.addEventListener('keydown', (e) => { if (e.key === 'Escape') window.__pageEscapes++; });
      });
      await p.layout(layout);
      await p.keys(toggle);
      await until(page, 'open and booted, the caret in the text area', (x) => x.open && x.focus === 'ta' && x.body.length > 0);
      await p.type(one);
      await p.keys('shift+Return');
      await p.type(two);
      await until(page, 'two lines typed', (x) => x.input === `${one}\n${two}`);
      assert.equal(calls('send').length, 0, 'Shift+Enter only makes a new line');
      await p.keys('Return');
      await waitFor(() => calls('send').length === 1, { what: 'Enter sends' });
      await p.keys('Escape');
      await until(page, 'Escape closes the panel', (x) => !x.open);
      assert.equal(await p.eval(() => window.__pageEscapes), 0, 'the page saw no Escape');
      await p.keys(toggle);
      await until(page, 'open again', (x) => x.open);
    });
  }
});
