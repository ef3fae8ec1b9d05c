// A page that waits for the server, in the real program: the login card's give-up guard while a
// slow login goes on; the progress bar, the picture and the pointer while a slow link loads.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld } from './lib/program.mjs';
import { goTo, logInThroughCard, sleep, startMain, submitLoginCard, waitFor } from './lib/session.mjs';
import { said } from './lib/texts.mjs';
import { pixel, screenshot } from './lib/x11.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });
const BAR = 38;  // the tab bar above the page, in the window's pixels (scale 1)
// Kept where the run can be looked at afterwards.
const shot = (name) => path.join(process.env.QEL_SHOTS_DIR || process.env.WORLD_TMP, `waiting-${name}.png`);
const near = (hex, want, tolerance = 10) => {
  const c = (h, i) => parseInt(h.slice(1 + 2 * i, 3 + 2 * i), 16);
  return [0, 1, 2].every((i) => Math.abs(c(hex, i) - c(want, i)) <= tolerance);
};
// A colour under the dim of a waiting page's picture (16 % black).
const dim = (hex) => `#${[0, 1, 2].map((i) => Math.round(parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16) * 0.84)
  .toString(16).padStart(2, '0')).join('')}`;
const rectOf = (session, expr) => session.evaluate(`(() => { const r = (${expr}).getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) }; })()`);
// The colours of one row or one column of a PNG, as "#rrggbb" by x (or y).
async function lineOf(file, geometry) {
  const { stdout } = await run('convert', [file, '-crop', geometry, '+repage', '-depth', '8', 'txt:-'],
    { timeout: 10000, maxBuffer: 1 << 24 });
  const out = [];
  for (const line of stdout.split('\n')) {
    const m = /^(\d+),(\d+):.*?#([0-9A-Fa-f]{6})/.exec(line);
    if (m) out[Number(m[1]) + Number(m[2])] = `#${m[3].toLowerCase()}`;
  }
  return out;
}
const rowOf = (file, y) => lineOf(file, `100000x1+0+${y}`);
const columnOf = (file, x) => lineOf(file, `1x100000+${x}+0`);
const channels = (hex) => [0, 1, 2].map((i) => parseInt(hex.slice(1 + 2 * i, 3 + 2 * i), 16));
// Every channel at least that of `than`.
// The bar's gold, as it is or dimmed, and nothing of the greens and greys around it.
const barLike = (hex) => { const [r, g, b] = channels(hex); return r - b > 60 && g - b > 40; };
const lighter = (hex, than) => { const a = channels(hex), b = channels(than); return a.every((v, i) => v >= b[i]); };
function contrast(x, y) {
  const lum = (hex) => {
    const [r, g, b] = channels(hex).map((v) => { const c = v / 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p);
  return (a + 0.05) / (b + 0.05);
}
const GIVE_UP = said('injected.loginGiveUp');

// While a main-frame navigation is pending the engine paints nothing of the old page; the
// program shows the page as it now is over it. Read on the screen: the login card's give-up
// guard with the post still on its way; the progress bar and the marks of a wait on a slow link.
describe('a page that waits for the server, as the screen shows it', () => {
  beforeEach(() => inWorld());
  const errText = "document.getElementById('qel-login-err').textContent";

  test('a slow login: no guard before 12 s, the guard painted at 12 s while the post goes on; both succeed', async (t) => {
    await fakeServer.reset();
    const { win, tab1 } = await startMain(t);
    // (the second answer comes long enough after the guard for its picture to be read on a busy machine)
    for (const { delayMs, guard } of [{ delayMs: 5000, guard: false }, { delayMs: 22000, guard: true }]) {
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
      await submitLoginCard({ win, tab: tab1 }, 'someone', 'secret');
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
        // (on a picture that is dimmed by then: the post is still on its way)
        assert.ok(near(box, dim('#fdecea')), `${what}: the give-up text on the screen: ${box}`);
        const face = await pixel(png, btn.x + 6, BAR + btn.y + 4);
        assert.ok(near(face, dim('#0a5c33')) || near(face, dim('#04512a')), `${what}: the button usable again: ${face}`);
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

  test('a slow link: the bar grows on its curve, the picture dims with a spinner, the wheel scrolls it, a click reaches the page', async (t) => {
    await fakeServer.reset();
    const { win, tab1 } = await startMain(t);
    await logInThroughCard({ win, tab: tab1 });
    await goTo(tab1, '/test/slow?ms=1');
    // A link to click for real, a counter that changes every 100 ms, a white box to read the dim
    // on, and a page tall enough to scroll, with a mark 400 px down.
    await tab1.evaluate(`(() => {
      window.__downs = 0;
      addEventListener('mousedown', () => { window.__downs++; }, true);
      const a = document.createElement('a');
      a.id = 'go'; a.href = '/test/slow?ms=10000&next=1'; a.textContent = 'إلى الصفحة البطيئة';
      a.style.cssText = 'position:fixed;left:40px;top:80px;font:20px sans-serif;padding:10px;background:#fff';
      const n = document.createElement('div');
      n.id = 'n'; n.style.cssText = 'position:fixed;left:40px;top:160px;font:bold 40px monospace;background:#fff;color:#000';
      const w = document.createElement('div');
      w.id = 'white'; w.style.cssText = 'position:fixed;left:300px;top:160px;width:80px;height:80px;background:#fff';
      const tall = document.createElement('div');
      tall.style.cssText = 'height:4000px;position:relative';
      tall.innerHTML = '<div id="mark" style="position:absolute;top:400px;left:420px;width:60px;height:30px;background:#c00"></div>';
      document.body.append(tall, a, n, w);
      let i = 0; setInterval(() => { n.textContent = String(++i); }, 100);
      return true;
    })()`);
    const link = await rectOf(tab1, "document.getElementById('go')");
    const count = await rectOf(tab1, "document.getElementById('n')");
    const white = await rectOf(tab1, "document.getElementById('white')");
    const mark = await rectOf(tab1, "document.getElementById('mark')");
    // Inside the scroll bar that the tall page has.
    const [width, height] = await tab1.evaluate('[document.documentElement.clientWidth, innerHeight]');
    const whiteAt = [white.x + 40, BAR + white.y + 40];
    await xdotool('mousemove', '--window', win, String(link.x + 20), String(BAR + link.y + Math.floor(link.h / 2)));
    const clicked = Date.now();
    await xdotool('click', '1');
    const at = async (ms, name) => {
      await sleep(Math.max(ms - (Date.now() - clicked), 0));
      return screenshot(shot(name), win);
    };

    const early = await at(500, 'slow-link-500');
    // A click on the waiting page before the second is out: it reaches the page as on a live
    // one (there is nothing to press there), and the picture says at once that it waits.
    const downs = await tab1.evaluate('window.__downs');
    await xdotool('mousemove', '--window', win, String(whiteAt[0]), String(whiteAt[1]));
    await xdotool('click', '1');
    const clickShotAt = Date.now() - clicked;
    const afterClick = await screenshot(shot('slow-link-click'), win);
    const mid = await at(3000, 'slow-link-3000');
    // Five notches of the wheel over the page.
    const scrolledBefore = await tab1.evaluate('scrollY');
    await xdotool('mousemove', '--window', win, String(Math.floor(width / 2)), String(BAR + Math.floor(height / 2)));
    for (let i = 0; i < 5; i++) await xdotool('click', '5');
    const scrolled = await waitFor('the page scrolled by the wheel', async () => {
      const y = await tab1.evaluate('scrollY');
      return y > scrolledBefore ? y : undefined;
    });
    await sleep(700);  // the next picture
    const wheeled = await screenshot(shot('slow-link-wheel'), win);
    const late = await at(8000, 'slow-link-8000');
    assert.ok(Date.now() - clicked < 9500, 'all seen before the next page came');
    assert.equal(await tab1.evaluate('window.__downs'), downs + 1, 'the click on the waiting page reached it');
    assert.equal((await fakeServer.requests('/test/slow')).filter((r) => r.query.includes('next=1')).length, 1, 'the slow page asked for once');

    // The bar: 3 px under the tab bar at the top right, growing along its curve to 85 %, and
    // light against the tab bar's green.
    const barLeft = async (file) => {
      const row = await rowOf(file, BAR + 1);
      let x = width - 4;
      while (x > 0 && barLike(row[x - 1])) x--;
      return x;
    };
    const widths = [];
    for (const file of [early, mid, late]) {
      const row = await rowOf(file, BAR + 1);
      assert.ok(contrast(row[width - 4], await pixel(file, width - 4, BAR - 2)) >= 3,
        `the bar against the tab bar: ${row[width - 4]}`);
      assert.ok(barLike(row[width - 4]), `the bar at the right end: ${row[width - 4]}`);
      assert.ok(!barLike(await pixel(file, width - 4, BAR + 8)), 'the bar is 3 px high');
      widths.push((width - (await barLeft(file))) / width);
    }
    // (it starts at 8 %: on a busy machine the navigation can begin later than the click)
    assert.ok(widths[0] >= 0.075 && widths[0] < widths[1] && widths[1] < widths[2], `the bar grows: ${widths}`);
    assert.ok(Math.abs(widths[2] - 0.85) < 0.02, `the bar at 8 s: ${widths[2]}`);

    // Live-looking at first, dimmed once clicked and from then on; the spinner in the middle.
    assert.equal(await pixel(early, ...whiteAt), '#ffffff', 'not dimmed at 0.5 s');
    // (the picture taken after the click shows the click's own dim only when it came before the
    // second was out; later it shows the dim of the wait, which is checked at 3 s anyway)
    const dimmed = clickShotAt < 900 ? [[afterClick, 'just after the click'], [mid, 'at 3 s']] : [[mid, 'at 3 s']];
    for (const [file, when] of dimmed) {
      const c = await pixel(file, ...whiteAt);
      assert.ok(!lighter(c, '#f0f0f0') && lighter(c, '#b0b0b0'), `dimmed ${when}: ${c}`);
    }
    const cx = Math.floor(width / 2), cy = BAR + Math.floor(height / 2);
    assert.ok(lighter(await pixel(mid, cx, cy), '#f0f0f0'), 'the spinner\'s plate in the middle');
    const ring = [];
    for (let k = 0; k < 12; k++) ring.push(await pixel(mid, cx + Math.round(12 * Math.cos(k * Math.PI / 6)), cy + Math.round(12 * Math.sin(k * Math.PI / 6))));
    assert.ok(ring.some((c) => !lighter(c, '#808080')), `the spinner's arc: ${ring}`);

    // The wheel moved the page, and the picture shows it moved: the mark is higher up by as much.
    const markY = async (file) => {
      const col = await columnOf(file, mark.x + 30);
      return col.findIndex((c, y) => y >= BAR && near(c, '#c00000', 60));
    };
    assert.equal(await markY(early), BAR + mark.y, 'the mark where it was');
    assert.ok(Math.abs((await markY(wheeled)) - (BAR + mark.y - scrolled)) <= 2, `the mark moved up by ${scrolled}`);

    // The page's counter went on in the pictures.
    const crop = async (file, name) => {
      const out = shot(name);
      await run('convert', [file, '-crop', `${count.w}x${count.h}+${count.x}+${BAR + count.y}`, '+repage', out], { timeout: 10000 });
      return out;
    };
    const [a, b] = [await crop(early, 'slow-link-n1'), await crop(mid, 'slow-link-n2')];
    const diff = await run('compare', ['-metric', 'AE', a, b, 'null:'], { timeout: 10000 }).then((r) => r.stderr, (e) => e.stderr);
    assert.ok(Number(diff.trim()) > 0, 'the page\'s counter moved on between the two pictures');

    await waitFor('the slow page', async () =>
      ((await tab1.evaluate('location.search + " " + document.readyState')) === '?ms=10000&next=1 complete' ? true : undefined),
    { timeoutMs: 20000 });
    // The new page in its own paint: no bar, no dim, no spinner left over.
    await sleep(300);
    const after = await screenshot(shot('slow-link-after'), win);
    assert.ok(!barLike((await rowOf(after, BAR + 1))[width - 4]), 'the bar went with the old page');
    assert.ok(lighter(await pixel(after, Math.floor(width / 2) + 30, BAR + Math.floor(height / 2)), '#f0f0f0'), 'nothing dimmed on the new page');
  });
});
