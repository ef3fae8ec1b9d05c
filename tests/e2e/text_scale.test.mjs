// The tab bar at the desktop's text scales, in the real program, read from screenshots.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { beforeEach, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld } from './lib/program.mjs';
import { LOGIN_TITLE, chip, startMain, waitForChips } from './lib/session.mjs';
import { screenshot } from './lib/x11.mjs';

const run = promisify(execFile);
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
