// Keyboard shortcuts typed into a company page and into the tab bar of the real program, under a
// Latin and an Arabic layout: the page script and the tab bar turn them into commands, and the
// program opens, switches and closes tabs; Ctrl+/ opens the shortcuts panel.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld } from './lib/program.mjs';
import { LOGIN_TITLE, chip, chips, goTo, sleep, startMain, waitFor, waitForChips } from './lib/session.mjs';
import { texts } from './lib/texts.mjs';
import { windowSize } from './lib/x11.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });

// Keycodes of the physical keys on a pc105 keyboard, so a key means the same key whatever the layout.
const KEY_T = '28';
const KEY_W = '25';
const KEY_TAB = '23';
const KEY_SLASH = '61';
const layouts = [['us'], ['ara', 'Arabic: Ctrl+T gives a non-Latin key, the physical key still counts']];

async function useLayout(t, layout) {
  await run('setxkbmap', ['-layout', layout], { timeout: 5000 });
  t.after(() => run('setxkbmap', ['-layout', 'us'], { timeout: 5000 }));
}

describe('shortcuts in company pages', () => {
  beforeEach(() => inWorld());
  for (const [layout, why] of layouts) {
    test(`Ctrl+T, Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+/ and Ctrl+W (layout ${layout})${why ? ` — ${why}` : ''}`, async (t) => {
      await useLayout(t, layout);
      const { p, win, bar, tab1 } = await startMain(t);
      await goTo(tab1, '/test/titled?t=First');
      await waitForChips(bar, [chip('First', true)]);

      // Put the keyboard focus into the page itself, below the tab bar.
      const size = await windowSize(win);
      await xdotool('mousemove', '--window', win, String(Math.round(size.width / 2)), String(Math.round(size.height / 2)));
      await xdotool('click', '1');

      let mark = p.log().length - 1;
      await xdotool('key', `ctrl+${KEY_T}`);
      await p.waitForLog({ tag: 'cmd', message: texts.fromPage('tab_new', 'main') }, { after: mark });
      await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') }, { after: mark });
      await waitForChips(bar, [chip('First'), chip(LOGIN_TITLE, true)]);

      // The new tab has the focus; Ctrl+Tab from it goes round to the first tab.
      mark = p.log().length - 1;
      await xdotool('key', 'ctrl+Tab');
      await p.waitForLog({ tag: 'cmd', message: texts.fromPage('tab_cycle', 'main') }, { after: mark });
      await waitForChips(bar, [chip('First', true), chip(LOGIN_TITLE)]);

      // Ctrl+Shift+Tab back to the second tab, and again round to the first: WebKitGTK reports
      // Shift+Tab with the key "Unidentified".
      for (const want of [[chip('First'), chip(LOGIN_TITLE, true)], [chip('First', true), chip(LOGIN_TITLE)]]) {
        mark = p.log().length - 1;
        await xdotool('key', `ctrl+shift+${KEY_TAB}`);
        await p.waitForLog({ tag: 'cmd', message: texts.fromPage('tab_cycle', 'main') }, { after: mark });
        await waitForChips(bar, want);
      }

      // Ctrl+/ opens the shortcuts panel ("/" gives "ظ" under the Arabic layout), Escape closes it.
      await xdotool('mousemove', '--window', win, String(Math.round(size.width / 2)), String(Math.round(size.height / 2)));
      await xdotool('click', '1');
      const panel = () => tab1.evaluate("!!document.getElementById('qel-keys-overlay')");
      await xdotool('key', `ctrl+${KEY_SLASH}`);
      await waitFor('the shortcuts panel', async () => ((await panel()) ? true : undefined));
      await xdotool('key', 'Escape');
      await waitFor('the shortcuts panel closed', async () => ((await panel()) ? undefined : true));

      // Ctrl+W in the first tab closes it; the other tab stays.
      mark = p.log().length - 1;
      await xdotool('key', `ctrl+${KEY_W}`);
      await p.waitForLog({ tag: 'tab', message: /^أُغلق tab-1 — بقي 1، النشط 0$/ }, { after: mark });
      await waitForChips(bar, [chip(LOGIN_TITLE, true)]);
      assert.ok(p.running, 'the program lives on');
    });
  }
});

describe('shortcuts in the tab bar', () => {
  beforeEach(() => inWorld());
  for (const [layout, why] of layouts) {
    test(`Ctrl+T, Ctrl+Shift+Tab and Ctrl+W typed in the tab bar (layout ${layout})${why ? ` — ${why}` : ''}`, async (t) => {
      await useLayout(t, layout);
      const { p, win, bar, tab1 } = await startMain(t);
      await goTo(tab1, '/test/titled?t=First');
      await waitForChips(bar, [chip('First', true)]);

      // A click on the empty part of the tab zone puts the keyboard focus into the tab bar. (A click
      // on a chip activates its tab, and an activated tab's page takes the keys.)
      // Each click somewhere else: two at one spot would be a double click there, a new tab.
      let clicks = 0;
      const focusBar = async () => {
        const [x, y] = await bar.evaluate(`(() => { const z = document.getElementById('htabs').getBoundingClientRect();
          const last = [...document.querySelectorAll('#htabs .htab')].pop().getBoundingClientRect();
          return [Math.round(z.left + 20 + ${40 * clicks++}), Math.round(z.top + z.height / 2)]; })()`);
        await xdotool('mousemove', '--window', win, String(x), String(y));
        await xdotool('click', '1');
      };
      // The bar sends its commands through the page bridge, never as a page's command navigation.
      const fromPages = (mark) => p.log().filter((e) => e.index > mark && e.tag === 'cmd' && /^من الصفحة: tab_/.test(e.message));

      let mark = p.log().length - 1;
      await focusBar();
      await xdotool('key', `ctrl+${KEY_T}`);
      await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') }, { after: mark });
      await waitForChips(bar, [chip('First'), chip(LOGIN_TITLE, true)]);

      await focusBar();
      await xdotool('key', `ctrl+shift+${KEY_TAB}`);
      await waitForChips(bar, [chip('First', true), chip(LOGIN_TITLE)]);

      await focusBar();
      await xdotool('key', `ctrl+${KEY_W}`);
      await p.waitForLog({ tag: 'tab', message: /^أُغلق tab-1 — بقي 1، النشط 0$/ }, { after: mark });
      await waitForChips(bar, [chip(LOGIN_TITLE, true)]);
      assert.deepEqual(fromPages(mark), [], 'every key went to the tab bar, none to a page');
      assert.ok(p.running, 'the program lives on');
    });
  }
});

describe('shortcuts in a tab whose page is still on its way', () => {
  beforeEach(() => inWorld());
  // The second and third presses land in a tab whose page is still on its way (the start page
  // answered after 3 s): no page script there yet, the program takes them itself.
  for (const [layout] of layouts) {
    test(`Ctrl+T three times 150 ms apart opens three tabs while they load (layout ${layout})`, async (t) => {
      await useLayout(t, layout);
      await fakeServer.reset();
      const { p, win, bar, tab1 } = await startMain(t);
      await goTo(tab1, '/test/titled?t=First');
      await waitForChips(bar, [chip('First', true)]);
      await fakeServer.script({
        method: 'GET', path: '/web/login', delay_ms: 3000, status: 200,
        headers: { 'content-type': 'text/html; charset=utf-8' }, body: '<!DOCTYPE html><title>Later</title><p>later</p>',
      });
      const size = await windowSize(win);
      await xdotool('mousemove', '--window', win, String(Math.round(size.width / 2)), String(Math.round(size.height / 2)));
      await xdotool('click', '1');
      const mark = p.log().length - 1;
      for (let i = 0; i < 3; i++) {
        if (i) await sleep(150);
        await xdotool('key', `ctrl+${KEY_T}`);
      }
      for (const tab of ['tab-2', 'tab-3', 'tab-4']) await p.waitForLog({ tag: 'tab', message: texts.tabOpened(tab, 'main') }, { after: mark });
      await p.waitForLog({ tag: 'cmd', message: texts.fromEarlyKey('tab_new', 'main') }, { after: mark });
      await waitFor('four tabs, the last one shown', async () => {
        const now = await chips(bar);
        return now.length === 4 && now[3].on ? now : undefined;
      });
      await sleep(1500);  // anything more would have opened by now
      const opened = p.log().filter((e) => e.index > mark && e.tag === 'tab' && /^تبويب جديد /.test(e.message));
      assert.equal(opened.length, 3, `one tab per press: ${opened.map((e) => e.message).join(' | ')}`);
      assert.equal((await chips(bar)).length, 4);
    });
  }
});
