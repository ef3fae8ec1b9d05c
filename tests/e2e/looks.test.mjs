// What the user sees of the real program, in WebKitGTK and on the X desktop: screenshots of the
// window read pixel by pixel where a look depends on the engine (the login card after its
// give-up guard, the assistant picker), the tab bar while a slow page loads, the tab menu's
// direction, a notification's text, and the timers of a page whose window went to the tray.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld } from './lib/program.mjs';
import { chips, goTo, logInThroughCard, sleep, startMain, submitLoginCard, waitFor } from './lib/session.mjs';
import { said, texts } from './lib/texts.mjs';
import { closeByWindowManager, pixel, screenshot } from './lib/x11.mjs';
import { findTrayIcon, popups, startNotificationHost, startNotifierHost, startTrayer } from './lib/desktop.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });
const GIVE_UP = said('injected.loginGiveUp');
const BAR = 38;  // the tab bar above the page, in the window's pixels (scale 1)
// Kept where the run can be looked at afterwards.
const shot = (name) => path.join(process.env.QEL_SHOTS_DIR || process.env.WORLD_TMP, `looks-${name}.png`);

const near = (hex, want, tolerance = 10) => {
  const c = (h, i) => parseInt(h.slice(1 + 2 * i, 3 + 2 * i), 16);
  return [0, 1, 2].every((i) => Math.abs(c(hex, i) - c(want, i)) <= tolerance);
};
const rectOf = (session, expr) => session.evaluate(`(() => { const r = (${expr}).getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) }; })()`);

// A colour under the dim of a waiting page's picture (16 % black).
const dim = (hex) => `#${[0, 1, 2].map((i) => Math.round(parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16) * 0.84)
  .toString(16).padStart(2, '0')).join('')}`;

describe('looks in WebKitGTK and on the desktop', () => {
  beforeEach(() => inWorld());
  test('against a server that hangs the login card comes back after 12 s; a slow load spins its chip; a hidden window keeps its timers', async (t) => {
    await fakeServer.reset();
    const { p, win, bar, tab1 } = await startMain(t);
    await waitFor('the login card', async () => (await tab1.evaluate("!!document.getElementById('qel_login_btn')")) || undefined);
    // One Caps Lock warning, the card's: with Caps Lock on (a real X key) the field itself looks
    // as before, the engine's own symbol in it turned off.
    const pass = await rectOf(tab1, "document.getElementById('qel_pass')");
    await tab1.evaluate("document.getElementById('qel_pass').style.caretColor = 'transparent'; true");
    await xdotool('mousemove', '--window', win, String(pass.x + Math.floor(pass.w / 2)), String(BAR + pass.y + Math.floor(pass.h / 2)));
    await xdotool('click', '1');
    await xdotool('type', 'x');
    await sleep(300);  // the focus ring's transition
    // The field as drawn, from where it is now (the card is centred: the warning moves it up).
    const crop = async (name) => {
      const at = await rectOf(tab1, "document.getElementById('qel_pass')");
      const file = await screenshot(shot(name), win);
      await run('convert', [file, '-crop', `${at.w - 8}x${at.h - 8}+${at.x + 4}+${BAR + at.y + 4}`, '+repage', file], { timeout: 10000 });
      return file;
    };
    const plain = await crop('caps-off');
    await xdotool('key', 'Caps_Lock');
    let capsLocked = true;  // left off for whatever runs next on this display
    t.after(() => (capsLocked ? xdotool('key', 'Caps_Lock').catch(() => {}) : undefined));
    await waitFor('the card\'s warning', async () =>
      ((await tab1.evaluate("getComputedStyle(document.getElementById('qel-caps-warn')).display")) === 'block' || undefined));
    await sleep(300);
    const capsOn = await crop('caps-on');
    await screenshot(shot('caps-card'), win);
    const diff = await run('compare', ['-metric', 'AE', plain, capsOn, 'null:'], { timeout: 10000 }).then((r) => r.stderr, (e) => e.stderr);
    await xdotool('key', 'Caps_Lock');
    capsLocked = false;
    assert.equal(Number(diff.trim()), 0, `the password field changed with Caps Lock on (${diff.trim()} pixels)`);

    await fakeServer.script({ method: 'POST', path: '/web/login', hang: true });
    const sent = Date.now();
    await submitLoginCard({ win, tab: tab1 }, 'someone', 'secret', { send: 'click' });
    await waitFor('the hung login post', async () => ((await fakeServer.requests('/web/login')).some((r) => r.method === 'POST') || undefined));
    await waitFor('the give-up text', async () =>
      ((await tab1.evaluate("document.getElementById('qel-login-err').textContent")) === GIVE_UP ? true : undefined),
    { timeoutMs: 25000 });
    assert.ok(Date.now() - sent >= 11500, 'not before the guard');
    // The post still hangs: the engine paints nothing of the page meanwhile, the program's
    // picture of it shows the card as it now is, dimmed for the wait.
    const err = await rectOf(tab1, "document.getElementById('qel-login-err')");
    const btn = await rectOf(tab1, "document.getElementById('qel_login_btn')");
    const png = await waitFor('the card painted as the page now is', async () => {
      const file = await screenshot(shot('give-up'), win);
      return near(await pixel(file, err.x + 4, BAR + err.y + Math.floor(err.h / 2)), dim('#fdecea')) ? file : undefined;
    }, { timeoutMs: 5000, every: 250 });
    const face = await pixel(png, btn.x + 6, BAR + btn.y + 4);
    assert.ok(near(face, dim('#0a5c33')) || near(face, dim('#04512a')), `the login button usable again, not greyed: ${face}`);

    // A slow navigation: the old page stays as it was painted, the chip shows the wait.
    await tab1.evaluate("location.href = '/test/slow?ms=6000'");
    await waitFor('the chip spinning', async () => ((await chips(bar))[0]?.loading ? true : undefined), { timeoutMs: 5000 });
    await screenshot(shot('slow-load'), win);
    await waitFor('the slow page', async () =>
      ((await tab1.evaluate('location.pathname + " " + document.readyState')) === '/test/slow complete' ? true : undefined),
    { timeoutMs: 20000 });
    await waitFor('the chip at rest', async () => ((await chips(bar))[0]?.loading === false ? true : undefined));

    // Back to it from the back-forward cache: the page comes back as it was left, without the bar
    // of its departure (which would sit there at 85% for its 20 s).
    await tab1.evaluate("window.__shown = []; addEventListener('pageshow', (e) => window.__shown.push(e.persisted)); location.href = '/test/slow?ms=1&next=1'; true");
    await waitFor('the next page', async () =>
      ((await tab1.evaluate('location.search + " " + document.readyState')) === '?ms=1&next=1 complete' ? true : undefined));
    await tab1.evaluate('history.back(); true');
    await waitFor('the page shown again from the cache', async () => ((await tab1.evaluate("window.__shown.join()")) === 'true' ? true : undefined));
    assert.equal(await tab1.evaluate("!!document.getElementById('qel-nav-progress')"), false, 'no bar left from leaving');

    // A relative window.open goes to the engine, which asks the program: a tab of the page's own host.
    await tab1.evaluate("window.open('/test/slow?ms=1&from=open')");
    await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') });
    await waitFor('the opened page asked for', async () =>
      ((await fakeServer.requests('/test/slow')).some((r) => r.query.includes('from=open')) || undefined));

    // Closed to the tray: the page's 100 ms timer keeps its pace (throttled it runs about once a second).
    // A close hides the window only while a tray shows the icon.
    await startTrayer(t);
    await waitFor('the tray icon', async () => (await findTrayIcon(p.pid)) ?? undefined);
    await tab1.evaluate('window.__ticks = 0; setInterval(() => { window.__ticks++; }, 100); true');
    const mark = p.log().length - 1;
    await closeByWindowManager(win);
    await p.waitForLog({ tag: 'hide', message: texts.closeHides }, { after: mark });
    await sleep(500);
    const before = await tab1.evaluate('window.__ticks');
    await sleep(5000);  // the interval counted over, not a wait for a state
    const ticks = (await tab1.evaluate('window.__ticks')) - before;
    assert.equal(await tab1.evaluate('document.visibilityState'), 'hidden', 'the page knows it is out of sight');
    assert.ok(ticks >= 40, `a 100 ms interval fired ${ticks} times in 5 s`);
  });

  test('the assistant picker and toasts beside the open panel; the tab menu right to left', async (t) => {
    await fakeServer.reset();
    const { p, win, bar, tab1 } = await startMain(t);
    await logInThroughCard({ win, tab: tab1 });
    await goTo(tab1, '/odoo/contacts/5');
    await waitFor('the sidebar', async () => (await tab1.evaluate('!!window.__QEL_AI')) || undefined);
    // A two-line toast, such as the daily hint, beside the launcher and clear of it.
    await tab1.evaluate(`window.__QEL.toast(${JSON.stringify('تلميح: Ctrl+نقر يفتح أي تطبيق أو قائمة في تبويب جديد • اضغط Ctrl+/ لكل الاختصارات')}, 'ok'); true`);
    const launcher = await rectOf(tab1, "document.getElementById('qel-ai-launch')");
    const hint = await rectOf(tab1, "document.querySelector('#qel-toast .qel-tst')");
    assert.ok(hint.h > 50, `the hint takes two lines: ${JSON.stringify(hint)}`);
    const apart = hint.x >= launcher.x + launcher.w + 8 || hint.y + hint.h + 8 <= launcher.y || hint.y >= launcher.y + launcher.h + 8;
    assert.ok(apart, `the hint ${JSON.stringify(hint)} clear of the launcher ${JSON.stringify(launcher)}`);
    await screenshot(shot('hint-launcher'), win);
    await tab1.evaluate("document.getElementById('qel-toast').replaceChildren(); true");
    await tab1.evaluate('window.__QEL_AI.open()');
    const inPanel = (sel) => `document.getElementById('qel-ai-host').shadowRoot.querySelector(${JSON.stringify(sel)})`;
    await waitFor('the assistants in the picker', async () => ((await tab1.evaluate(`${inPanel('#assist')}.options.length`)) > 0 || undefined));

    // The picker: the header's translucent white over its green, not the engine's light box.
    const pick = await rectOf(tab1, inPanel('#assist'));
    const file = await screenshot(shot('sidebar'), win);
    const face = await pixel(file, pick.x + 2, BAR + pick.y + Math.floor(pick.h / 2));
    assert.ok(near(face, '#295a43', 14), `the picker's face ${face}`);
    // The page beside the panel keeps a margin from its edge and ends inside the view.
    const host = await rectOf(tab1, "document.getElementById('qel-ai-host')");
    const body = await rectOf(tab1, 'document.body');
    const view = await tab1.evaluate('document.documentElement.clientWidth');
    assert.ok(body.x >= host.x + host.w + 8 && body.x + body.w <= view, `the page ${JSON.stringify(body)} beside the panel ${JSON.stringify(host)}, in ${view}`);

    // A toast stands beside the open panel, not over its controls.
    await tab1.evaluate("window.__QEL.toast('ok', 'ok'); true");
    const panel = await rectOf(tab1, "document.getElementById('qel-ai-host')");
    const toast = await rectOf(tab1, "document.getElementById('qel-toast')");
    assert.ok(toast.x >= panel.x + panel.w, `the toast at ${toast.x}, the panel up to ${panel.x + panel.w}`);
    await screenshot(shot('sidebar-toast'), win);

    // The tab menu: its Arabic items start at the right edge.
    const chip = await rectOf(bar, "document.querySelector('#htabs .htab')");
    await xdotool('mousemove', '--window', win, String(chip.x + Math.floor(chip.w / 2)), String(chip.y + Math.floor(chip.h / 2)));
    await xdotool('click', '3');
    const [menu] = await waitFor('the tab menu', async () => { const m = await popups(p.pid); return m.length ? m : undefined; });
    const menuPng = await screenshot(shot('tab-menu'), menu.id);
    // The first item, "تبويب جديد", is the shortest: its ink lies at the end it is aligned to.
    const { stdout } = await run('convert', [menuPng, '-crop', `${menu.width}x20+0+6`, '+repage', '-fuzz', '25%', '-trim', 'info:-'], { timeout: 10000 });
    const m = / (\d+)x\d+ \d+x\d+\+(\d+)\+\d+/.exec(stdout);
    assert.ok(m, stdout);
    const [inkW, inkX] = [Number(m[1]), Number(m[2])];
    const rightGap = menu.width - inkX - inkW;
    assert.ok(rightGap < inkX, `the first item's text ${inkX} px from the left edge and ${rightGap} px from the right`);
    await xdotool('key', 'Escape');
  });

  test('a notification with an English reason keeps its Arabic sentence in order', async (t) => {
    await fakeServer.reset();
    await fakeServer.update({ manifest_status: 503, manifest: 'busy' });
    const shown = await startNotificationHost(t);
    const host = await startNotifierHost(t);
    await startMain(t);
    await host.waitFor('registered');
    const [, [, , children]] = await host.command({ cmd: 'layout' });
    const update = children.find(([, item]) => item.label === 'التحقق من التحديثات');
    assert.ok(update, 'the tray offers the update check');
    await host.command({ cmd: 'click', id: update[0] });
    const note = await waitFor('the update notification', async () => shown.find((n) => n.body.includes('503')), { timeoutMs: 20000 });
    // The reason in an isolate: its digits and brackets no longer reorder the sentence around it.
    assert.equal(note.body, said('update::update_texts::kCheckFailed', '\u2068ردّ خادم التحديثات على طلب بيان الإصدار بالحالة 503\u2069'));
  });

  // The server's words are plain text: a notification server that reads markup in bodies gets it
  // escaped, and a U+202E in them reverses nothing past their isolate.
  test('an enrolment error with markup and a bidi override reaches the notification server as plain text', async (t) => {
    await fakeServer.reset();
    await fakeServer.device({ enroll_refuse: { error: '<b>قيد</b> & \u202Eabc' } });
    const shown = await startNotificationHost(t, { caps: ['body', 'body-markup'] });
    const { win, tab1 } = await startMain(t);
    await logInThroughCard({ win, tab: tab1 });
    await xdotool('key', 'ctrl+shift+e');
    const note = await waitFor('the enrolment notification', async () => shown.find((n) => n.body.includes('abc')), { timeoutMs: 30000 });
    assert.equal(note.body, 'تعذّر التسجيل: \u2068&lt;b&gt;قيد&lt;/b&gt; &amp; \u202Eabc\u2069');
  });
});

// English and numbers in the right-to-left assistant panel read as written: a typed question,
// the answer and the values of a confirmation card each take the direction of their own text.
describe('texts in the assistant panel', () => {
  beforeEach(() => inWorld());
  test('English, mixed and numeric texts keep their order in bubbles and cards', async (t) => {
    await fakeServer.reset();
    await fakeServer.ai({
      plan: [
        { state: 'running', answer: '…' },
        {
          state: 'waiting_confirm', reply: 'You have 5 orders (2 late).\nلديك 5 طلبات (2 متأخرة).',
          pending: [{ tool_code: 'create_order', preview: { title: 'Create order', lines: [
            { label: 'Phone', value: '+1 555' }, { label: 'Customer', value: 'Acme <Ltd>' }, { label: 'الاسم', value: 'شركة أكمي' },
          ] } }],
        },
      ],
    });
    const { win, tab1 } = await startMain(t);
    await logInThroughCard({ win, tab: tab1 });
    await goTo(tab1, '/odoo/contacts/5');
    await waitFor('the sidebar', async () => (await tab1.evaluate('!!window.__QEL_AI')) || undefined);
    await tab1.evaluate('window.__QEL_AI.open(); true');
    const root = "document.getElementById('qel-ai-host').shadowRoot";
    await waitFor('the text area', async () => (await tab1.evaluate(`!!${root}.getElementById('ta')`)) || undefined);
    const ta = await rectOf(tab1, `${root}.getElementById('ta')`);
    // Empty, the text area runs right to left like its placeholder, so the caret stands at its right.
    const taDir = () => tab1.evaluate(`getComputedStyle(${root}.getElementById('ta')).direction`);
    assert.equal(await taDir(), 'rtl', 'the empty text area');
    await xdotool('mousemove', '--window', win, String(ta.x + 20), String(BAR + ta.y + Math.floor(ta.h / 2)));
    await xdotool('click', '1');
    await xdotool('type', '--delay', '30', 'How many orders today?');
    assert.equal(await taDir(), 'ltr', 'the English question in its own direction');
    await xdotool('key', 'Return');
    await waitFor('the text area emptied, right to left again', async () => ((await taDir()) === 'rtl' ? true : undefined));
    await waitFor('the card', async () => (await tab1.evaluate(`!!${root}.querySelector('.card td')`)) || undefined, { timeoutMs: 20000 });

    // Each paragraph and value: its text and the direction the engine gave it.
    const seen = JSON.parse(await tab1.evaluate(`JSON.stringify([...${root}.querySelectorAll('.bub p, .card td, .card .ch bdi')]
      .map((e) => [e.textContent, getComputedStyle(e).direction]))`));
    const want = [
      ['How many orders today?', 'ltr'], ['You have 5 orders (2 late).', 'ltr'], ['لديك 5 طلبات (2 متأخرة).', 'rtl'],
      ['Create order', 'ltr'], ['Phone', 'ltr'], ['+1 555', 'ltr'], ['Customer', 'ltr'], ['Acme <Ltd>', 'ltr'],
      ['الاسم', 'rtl'], ['شركة أكمي', 'rtl'],
    ];
    for (const w of want) assert.ok(seen.some((s) => s[0] === w[0] && s[1] === w[1]), `${JSON.stringify(w)} among ${JSON.stringify(seen)}`);

    // On the screen: the question mark after the question, at its right end; the card's Latin and
    // Arabic values in one column, from the right edge of their cells as the panel reads.
    const file = await screenshot(shot('sidebar-bidi'), win);
    const inkOf = async (expr, name) => {
      const r = await rectOf(tab1, expr);
      const out = shot(`sidebar-bidi-${name}`);
      // (below a cell's top line)
      await run('convert', [file, '-crop', `${r.w}x${r.h - 3}+${r.x}+${BAR + r.y + 2}`, '+repage', out], { timeout: 10000 });
      const { stdout } = await run('convert', [out, '-fuzz', '30%', '-trim', 'info:-'], { timeout: 10000 });
      const m = / (\d+)x\d+ \d+x\d+\+(\d+)\+\d+/.exec(stdout);
      assert.ok(m, stdout);
      return { left: Number(m[2]), right: r.w - Number(m[2]) - Number(m[1]) };
    };
    const question = await inkOf(`[...${root}.querySelectorAll('.msg.user .bub p')].pop()`, 'question');
    assert.ok(question.left < question.right, `the question starts at the left: ${JSON.stringify(question)}`);
    const cell = (text) => `[...${root}.querySelectorAll('.card td')].find((e) => e.textContent === ${JSON.stringify(text)})`;
    const phone = await inkOf(cell('+1 555'), 'phone');
    const arabic = await inkOf(cell('شركة أكمي'), 'arabic');
    assert.ok(phone.right < phone.left && arabic.right < arabic.left && Math.abs(phone.right - arabic.right) <= 2,
      `both values from the right: ${JSON.stringify({ phone, arabic })}`);
    // The question's last glyph is its "?": the character's box lies right of the first letter's.
    const order = JSON.parse(await tab1.evaluate(`(() => {
      const p = [...${root}.querySelectorAll('.msg.user .bub p')].pop(); const t = p.firstChild; const r = document.createRange();
      r.setStart(t, 0); r.setEnd(t, 1); const first = r.getBoundingClientRect().left;
      r.setStart(t, t.length - 1); r.setEnd(t, t.length); return JSON.stringify([first, r.getBoundingClientRect().left]); })()`));
    assert.ok(order[1] > order[0], `"?" right of "H": ${order}`);
  });
});
