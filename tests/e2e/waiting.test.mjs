// A page that waits for the server, in the real program: the login card's give-up guard while a
// slow login goes on, the progress bar and the live page while a slow link loads.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { beforeEach, describe, test } from 'node:test';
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
const rectOf = (session, expr) => session.evaluate(`(() => { const r = (${expr}).getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) }; })()`);
const GIVE_UP = said('injected.loginGiveUp');

// While a main-frame navigation is pending the engine paints nothing of the old page; the
// program shows the page as it now is over it. Read on the screen: the login card's give-up
// guard with the post still on its way, and the progress bar of a slow link.
describe('a page that waits for the server, as the screen shows it', () => {
  beforeEach(() => inWorld());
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
    await logInThroughCard({ win, tab: tab1 });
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
