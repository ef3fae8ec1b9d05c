// What the user sees of the real program, in WebKitGTK and on the X desktop: screenshots of the
// window read pixel by pixel where a look depends on the engine (the login card after its
// give-up guard, the assistant picker), the tab bar while a slow page loads, the tab menu's
// direction, a notification's text, and the timers of a page whose window went to the tray.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { needsWorld } from './lib/program.mjs';
import { LOGIN_TITLE, chip, chips, goTo, logInThroughCard, sleep, startMain, submitLoginCard, waitFor, waitForChips } from './lib/session.mjs';
import { texts } from './lib/texts.mjs';
import { closeByWindowManager, pixel, screenshot } from './lib/x11.mjs';
import { findTrayIcon, popups, startNotificationHost, startNotifierHost, startTrayer } from './lib/desktop.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });
const GIVE_UP = 'تعذّر إتمام تسجيل الدخول — تحقّق من الشبكة ثم أعد المحاولة.';
const BAR = 38;  // the tab bar above the page, in the window's pixels (scale 1)
// Kept where the run can be looked at afterwards.
const shot = (name) => path.join(process.env.QEL_SHOTS_DIR || process.env.WORLD_TMP, `looks-${name}.png`);

const near = (hex, want, tolerance = 10) => {
  const c = (h, i) => parseInt(h.slice(1 + 2 * i, 3 + 2 * i), 16);
  return [0, 1, 2].every((i) => Math.abs(c(hex, i) - c(want, i)) <= tolerance);
};
const rectOf = (session, expr) => session.evaluate(`(() => { const r = (${expr}).getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) }; })()`);

describe('looks in WebKitGTK and on the desktop', { skip: needsWorld }, () => {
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
    await submitLoginCard(tab1, 'someone', 'secret');
    await waitFor('the hung login post', async () => ((await fakeServer.requests('/web/login')).some((r) => r.method === 'POST') || undefined));
    await waitFor('the give-up text', async () =>
      ((await tab1.evaluate("document.getElementById('qel-login-err').textContent")) === GIVE_UP ? true : undefined),
    { timeoutMs: 25000 });
    assert.ok(Date.now() - sent >= 11500, 'not before the guard');
    // The document itself says so either way; the screen shows it only once the pending post
    // was stopped: a document whose navigation is pending is not painted again.
    const err = await rectOf(tab1, "document.getElementById('qel-login-err')");
    const btn = await rectOf(tab1, "document.getElementById('qel_login_btn')");
    const png = await waitFor('the card painted as the page now is', async () => {
      const file = await screenshot(shot('give-up'), win);
      return near(await pixel(file, err.x + 4, BAR + err.y + Math.floor(err.h / 2)), '#fdecea') ? file : undefined;
    }, { timeoutMs: 5000, every: 250 });
    const face = await pixel(png, btn.x + 6, BAR + btn.y + 4);
    assert.ok(near(face, '#0a5c33') || near(face, '#04512a'), `the login button usable again, not greyed: ${face}`);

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
    await logInThroughCard(tab1);
    await goTo(tab1, '/odoo/contacts/5');
    await waitFor('the sidebar', async () => (await tab1.evaluate('!!window.__QEL_AI')) || undefined);
    await tab1.evaluate('window.__QEL_AI.open()');
    const inPanel = (sel) => `document.getElementById('qel-ai-host').shadowRoot.querySelector(${JSON.stringify(sel)})`;
    await waitFor('the assistants in the picker', async () => ((await tab1.evaluate(`${inPanel('#assist')}.options.length`)) > 0 || undefined));

    // The picker: the header's translucent white over its green, not the engine's light box.
    const pick = await rectOf(tab1, inPanel('#assist'));
    const file = await screenshot(shot('sidebar'), win);
    const face = await pixel(file, pick.x + 2, BAR + pick.y + Math.floor(pick.h / 2));
    assert.ok(near(face, '#295a43', 14), `the picker's face ${face}`);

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
    assert.equal(note.body, 'تعذّر التحقق من التحديثات حالياً (\u2068ردّ خادم التحديثات على طلب بيان الإصدار بالحالة 503\u2069).');
  });
});

// While a main-frame navigation is pending the engine paints nothing of the old page; the
// program shows the page as it now is over it. Read on the screen: the login card's give-up
// guard with the post still on its way, and the progress bar of a slow link.
describe('a page that waits for the server, as the screen shows it', { skip: needsWorld }, () => {
  const errText = "document.getElementById('qel-login-err').textContent";

  test('a slow login: no guard before 12 s, the guard painted at 12 s while the post goes on; both succeed', async (t) => {
    await fakeServer.reset();
    const { win, tab1 } = await startMain(t);
    for (const { delayMs, guard } of [{ delayMs: 5000, guard: false }, { delayMs: 15000, guard: true }]) {
      const what = `a login answered after ${delayMs / 1000} s`;
      await waitFor(`${what}: the login card`, async () => (await tab1.evaluate("!!document.getElementById('qel_login_btn')")) || undefined,
        { timeoutMs: 20000 });
      const { session_id: sid } = await fakeServer.session();
      await fakeServer.script({
        method: 'POST', path: '/web/login', delay_ms: delayMs, times: 1, status: 303,
        headers: { location: '/qel/checkin', 'set-cookie': `session_id=${sid}; Path=/; HttpOnly; SameSite=Lax` },
      });
      const checkinsBefore = (await fakeServer.requests('/qel/checkin')).length;
      const sent = Date.now();
      await submitLoginCard(tab1, 'someone', 'secret');
      if (guard) {
        await waitFor(`${what}: the give-up text`, async () => ((await tab1.evaluate(errText)) === GIVE_UP ? true : undefined),
          { timeoutMs: 14000, every: 200 });
        assert.ok(Date.now() - sent >= 11500, `${what}: not before the guard`);
        await sleep(400);  // the next picture of the page
        const shotAt = Date.now();
        const png = await screenshot(shot('slow-login-guard'), win);
        const err = await rectOf(tab1, "document.getElementById('qel-login-err')");
        const btn = await rectOf(tab1, "document.getElementById('qel_login_btn')");
        const box = await pixel(png, err.x + 4, BAR + err.y + Math.floor(err.h / 2));
        assert.ok(near(box, '#fdecea'), `${what}: the give-up text on the screen: ${box}`);
        const face = await pixel(png, btn.x + 6, BAR + btn.y + 4);
        assert.ok(near(face, '#0a5c33') || near(face, '#04512a'), `${what}: the button usable again: ${face}`);
        // Seen while the post was still on its way (the server answers it delayMs after it came).
        const post = (await fakeServer.requests('/web/login')).filter((r) => r.method === 'POST').at(-1);
        assert.ok(shotAt < post.time_ms + delayMs, `${what}: the picture ${shotAt - post.time_ms} ms after the post came`);
      } else {
        // Until the answer: the card as the user left it, without the guard's text.
        for (;;) {
          let text;
          try { text = await tab1.evaluate(`location.pathname === '/web/login' ? ${errText} : null`); } catch { text = null; }
          if (text === null) break;
          assert.notEqual(text, GIVE_UP, `${what}: no guard`);
          if (Date.now() - sent > delayMs + 5000) break;
          await sleep(250);
        }
      }
      await waitFor(`${what}: the attendance page`, async () =>
        ((await tab1.evaluate('location.pathname + " " + document.readyState')) === '/qel/checkin complete' ? true : undefined),
      { timeoutMs: delayMs + 10000 });
      assert.equal((await fakeServer.requests('/qel/checkin')).length, checkinsBefore + 1, `${what}: one visit of the attendance page`);
      await tab1.evaluate("location.href = '/web/session/logout'; true");
    }
  });

  test('a slow link: the progress bar at the top right and a live page while the next one is on its way', async (t) => {
    await fakeServer.reset();
    const { win, tab1 } = await startMain(t);
    await logInThroughCard(tab1);
    await goTo(tab1, '/test/slow?ms=1');
    // A link to click for real, and a counter that changes every 100 ms.
    await tab1.evaluate(`(() => {
      const a = document.createElement('a');
      a.id = 'go'; a.href = '/test/slow?ms=6000&next=1'; a.textContent = 'إلى الصفحة البطيئة';
      a.style.cssText = 'position:fixed;left:40px;top:80px;font:20px sans-serif;padding:10px;background:#fff';
      const n = document.createElement('div');
      n.id = 'n'; n.style.cssText = 'position:fixed;left:40px;top:160px;font:bold 40px monospace;background:#fff;color:#000';
      document.body.append(a, n);
      let i = 0; setInterval(() => { n.textContent = String(++i); }, 100);
      return true;
    })()`);
    const link = await rectOf(tab1, "document.getElementById('go')");
    const count = await rectOf(tab1, "document.getElementById('n')");
    const width = await tab1.evaluate('innerWidth');
    await xdotool('mousemove', '--window', win, String(link.x + 20), String(BAR + link.y + Math.floor(link.h / 2)));
    const clicked = Date.now();
    await xdotool('click', '1');
    const shots = [];
    for (const at of [500, 2000]) {
      await sleep(Math.max(at - (Date.now() - clicked), 0));
      shots.push({ at, file: await screenshot(shot(`slow-link-${at}`), win) });
    }
    assert.equal((await fakeServer.requests('/test/slow')).filter((r) => r.query.includes('next=1')).length, 1, 'the slow page asked for');
    for (const { at, file } of shots) {
      // Under the bar (3 px high at the top right of the page), and left of where it ends.
      for (const x of [width - 4, width - Math.floor(width * 0.06)]) {
        const c = await pixel(file, x, BAR + 1);
        assert.ok(near(c, '#0a5c33', 24), `${at} ms after the click: the bar at x=${x}: ${c}`);
      }
      assert.ok(!near(await pixel(file, Math.floor(width / 2), BAR + 8), '#0a5c33', 24), `${at} ms: the bar is 3 px high`);
    }
    const crop = async (file, name) => {
      const out = shot(name);
      await run('convert', [file, '-crop', `${count.w}x${count.h}+${count.x}+${BAR + count.y}`, '+repage', out], { timeout: 10000 });
      return out;
    };
    const [a, b] = [await crop(shots[0].file, 'slow-link-n1'), await crop(shots[1].file, 'slow-link-n2')];
    const diff = await run('compare', ['-metric', 'AE', a, b, 'null:'], { timeout: 10000 }).then((r) => r.stderr, (e) => e.stderr);
    assert.ok(Number(diff.trim()) > 0, 'the page\'s counter moved on between the two pictures');
    await waitFor('the slow page', async () =>
      ((await tab1.evaluate('location.search + " " + document.readyState')) === '?ms=6000&next=1 complete' ? true : undefined),
    { timeoutMs: 20000 });
    // The new page in its own paint: no bar left over.
    const after = await screenshot(shot('slow-link-after'), win);
    await sleep(300);
    assert.ok(!near(await pixel(after, width - 4, BAR + 1), '#0a5c33', 24), 'the bar went with the old page');
  });
});

// The tab bar is laid out for its 38 px at any text scale of the desktop (GDK_DPI_SCALE), at a
// window scale of 1 and of 2; the company page still grows with the text scale.
describe('the tab bar at every text scale', { skip: needsWorld }, () => {
  for (const windowScale of [1, 2]) {
    test(`text scales 1, 1.25, 1.5 and 2 at window scale ${windowScale}: the bar as at 1, nothing cut`, async (t) => {
      await fakeServer.reset();
      let base;
      for (const textScale of [1, 1.25, 1.5, 2]) {
        const what = `text scale ${textScale}, window scale ${windowScale}`;
        const launch = { env: { GDK_SCALE: String(windowScale), GDK_DPI_SCALE: String(textScale) } };
        const { p, win, bar, tab1 } = await startMain(t, launch);
        await waitForChips(bar, [chip(LOGIN_TITLE, true)], `${what}: the bar`);
        const inner = await bar.evaluate('[innerWidth, innerHeight]');
        assert.equal(inner[1], BAR, `${what}: the bar's page is ${inner.join('x')} CSS px`);
        for (const sel of ['#hadd', '#htabs .htab']) {
          const r = await rectOf(bar, `document.querySelector(${JSON.stringify(sel)})`);
          assert.ok(r.y >= 0 && r.y + r.h <= BAR, `${what}: ${sel} at ${r.y}..${r.y + r.h} inside the bar`);
        }
        // The page keeps the desktop's text scale.
        const pageScale = await tab1.evaluate('document.documentElement.clientWidth');
        const file = await screenshot(shot(`bar-${windowScale}-${textScale}`), win);
        const out = shot(`bar-${windowScale}-${textScale}-crop`);
        await run('convert', [file, '-crop', `${600 * windowScale}x${BAR * windowScale}+0+0`, '+repage', out], { timeout: 10000 });
        if (!base) {
          base = { out, pageScale };
        } else {
          const diff = await run('compare', ['-metric', 'AE', '-fuzz', '8%', base.out, out, 'null:'], { timeout: 10000 })
            .then((r) => r.stderr, (e) => e.stderr);
          // (the text is drawn at another font resolution: its edges differ, not its place)
          const area = 600 * windowScale * BAR * windowScale;
          assert.ok(Number(diff.trim()) < area * 0.05, `${what}: the bar differs from text scale 1 in ${diff.trim()} of ${area} pixels`);
          assert.ok(pageScale < base.pageScale, `${what}: the page zoomed with the text (${pageScale} CSS px wide, ${base.pageScale} at 1)`);
        }
        await p.stop();
      }
    });
  }
});

// English and numbers in the right-to-left assistant panel read as written: a typed question,
// the answer and the values of a confirmation card each take the direction of their own text.
describe('texts in the assistant panel', { skip: needsWorld }, () => {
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
    await logInThroughCard(tab1);
    await goTo(tab1, '/odoo/contacts/5');
    await waitFor('the sidebar', async () => (await tab1.evaluate('!!window.__QEL_AI')) || undefined);
    await tab1.evaluate('window.__QEL_AI.open(); true');
    const root = "document.getElementById('qel-ai-host').shadowRoot";
    await waitFor('the text area', async () => (await tab1.evaluate(`!!${root}.getElementById('ta')`)) || undefined);
    const ta = await rectOf(tab1, `${root}.getElementById('ta')`);
    await xdotool('mousemove', '--window', win, String(ta.x + 20), String(BAR + ta.y + Math.floor(ta.h / 2)));
    await xdotool('click', '1');
    await xdotool('type', '--delay', '30', 'How many orders today?');
    await xdotool('key', 'Return');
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

    // On the screen: the question mark after the question, at its right end; the Latin value
    // from the left edge of its cell, the Arabic one from the right.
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
    assert.ok(phone.left < phone.right, `"+1 555" from the left: ${JSON.stringify(phone)}`);
    const arabic = await inkOf(cell('شركة أكمي'), 'arabic');
    assert.ok(arabic.right < arabic.left, `the Arabic value from the right: ${JSON.stringify(arabic)}`);
    // The question's last glyph is its "?": the character's box lies right of the first letter's.
    const order = JSON.parse(await tab1.evaluate(`(() => {
      const p = [...${root}.querySelectorAll('.msg.user .bub p')].pop(); const t = p.firstChild; const r = document.createRange();
      r.setStart(t, 0); r.setEnd(t, 1); const first = r.getBoundingClientRect().left;
      r.setStart(t, t.length - 1); r.setEnd(t, t.length); return JSON.stringify([first, r.getBoundingClientRect().left]); })()`));
    assert.ok(order[1] > order[0], `"?" right of "H": ${order}`);
  });
});
