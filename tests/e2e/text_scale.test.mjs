// The tab bar, the login card and the tool windows at the desktop's text scales, in the real
// program, read from screenshots and with the wheel.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld } from './lib/program.mjs';
import { frameGeometry, screenSize, startBottomPanel } from './lib/desktop.mjs';
import { LOGIN_TITLE, chip, sleep, startMain, waitFor, waitForChips } from './lib/session.mjs';
import { findWindows, screenshot, windowGeometry, windowName } from './lib/x11.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });
// The program's shown window with this title (xdotool's own patterns do not take Arabic).
async function windowTitled(pid, title) {
  for (const id of await findWindows({ pid })) if ((await windowName(id).catch(() => '')) === title) return id;
  return undefined;
}
const inside = (r, area) => r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
  r.y + r.height <= area.y + area.height;
const BAR = 38;  // the tab bar above the page, in the window's pixels (scale 1)
// Kept where the run can be looked at afterwards.
const shot = (name) => path.join(process.env.QEL_SHOTS_DIR || process.env.WORLD_TMP, `scale-${name}.png`);
const rectOf = (session, expr) => session.evaluate(`(() => { const r = (${expr}).getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) }; })()`);

// The tab bar is laid out for its 38 px at any text scale of the desktop (GDK_DPI_SCALE), at a
// window scale of 1 and of 2; the company page still grows with the text scale.
describe('the tab bar at every text scale', () => {
  beforeEach(() => inWorld());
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

// The login card, the settings window and the registration window on a small screen (768 px of
// work area above a task bar) at the text scales that people use there: each window inside the
// work area and centred on it, and every part of each page reached with the wheel.
describe('the login card and the tool windows on a small screen', () => {
  beforeEach(() => inWorld());
  test('text scales 1, 1.25 and 1.5 on a 768 px high work area: inside, centred, the rest scrolled to', async (t) => {
    await fakeServer.reset();
    const screen = await screenSize();
    const { area } = await startBottomPanel(t, screen.height - 768);
    assert.equal(area.height, 768, `the work area: ${JSON.stringify(area)}`);
    const wheelUntil = async (what, page, point, done) => {
      await xdotool('mousemove', String(point.x), String(point.y));
      for (let n = 0; !(await page.evaluate(done)); n++) {
        assert.ok(n < 60, `${what}: not reached with the wheel`);
        await xdotool('click', '5');
        await sleep(50);
      }
    };
    for (const textScale of [1, 1.25, 1.5]) {
      const what = `text scale ${textScale}`;
      const { p, win, bar, tab1, localPage } = await startMain(t, { env: { GDK_DPI_SCALE: String(textScale) } });
      const main = await frameGeometry(win);
      assert.ok(inside(main, area), `${what}: the main window ${JSON.stringify(main)} inside ${JSON.stringify(area)}`);

      // The card from its logo to its foot: at the top of the view when it is taller than it.
      await waitFor(`${what}: the login card`, async () => (await tab1.evaluate("!!document.getElementById('qel-login-foot')")) || undefined,
        { timeoutMs: 20000 });
      const card = (part) => rectOf(tab1, `document.getElementById(${JSON.stringify(part)})`);
      const view = await tab1.evaluate('innerHeight');
      const logo = await card('qel-login-logo');
      assert.ok(logo.y >= 0, `${what}: the card's top in view (logo at ${logo.y})`);
      await screenshot(shot(`login-${textScale}`), win);
      const inWin = await windowGeometry(win);
      await wheelUntil(`${what}: the card's foot`, tab1, { x: inWin.x + Math.floor(inWin.width / 2), y: inWin.y + BAR + 100 },
        `(() => { const r = document.getElementById('qel-login-foot').getBoundingClientRect(); return r.bottom <= ${view}; })()`);
      if ((await tab1.evaluate("document.getElementById('qel-login-overlay').scrollTop")) > 0)
        await screenshot(shot(`login-${textScale}-end`), win);

      for (const [name, command, title] of [
        ['settings', 'open_settings_now', 'إعدادات QEL Desktop'],
        ['register', 'open_register_now', 'تسجيل الجهاز — QEL Desktop'],
      ]) {
        await bar.evaluate(`window.__QEL_SHELL.core.invoke(${JSON.stringify(command)}); true`);
        const id = await waitFor(`${what}: the ${name} window`, () => windowTitled(p.pid, title));
        const page = await localPage(`/${name}.html`);
        await waitFor(`${what}: ${name} loaded`, async () => ((await page.evaluate('document.readyState')) === 'complete' ? true : undefined));
        const frame = await frameGeometry(id);
        assert.ok(inside(frame, area), `${what}: the ${name} window ${JSON.stringify(frame)} inside ${JSON.stringify(area)}`);
        const dx = frame.x + frame.width / 2 - (area.x + area.width / 2);
        const dy = frame.y + frame.height / 2 - (area.y + area.height / 2);
        // (the toolkit centres on the monitor, the panel takes 32 px of it, and the frame's title
        // bar is above the window only)
        assert.ok(Math.abs(dx) <= 24 && Math.abs(dy) <= 24, `${what}: the ${name} window centred (${dx}, ${dy} off)`);
        await screenshot(shot(`${name}-${textScale}`), id);
        const g = await windowGeometry(id);
        await wheelUntil(`${what}: the end of ${name}`, page, { x: g.x + Math.floor(g.width / 2), y: g.y + Math.floor(g.height / 2) },
          // the lowest thing that the page shows is above the window's bottom
          `Math.max(...[...document.body.querySelectorAll('*')].filter((e) => e.getClientRects().length)
            .map((e) => e.getBoundingClientRect().bottom)) <= innerHeight + 1`);
        if ((await page.evaluate('scrollY')) > 0) await screenshot(shot(`${name}-${textScale}-end`), id);
        // Escape closes the settings and hides the registration window.
        await xdotool('windowactivate', '--sync', id);
        await xdotool('key', 'Escape');
        await waitFor(`${what}: the ${name} window gone`, async () => ((await windowTitled(p.pid, title)) ? undefined : true));
      }
      await p.stop();
    }
  });
});
