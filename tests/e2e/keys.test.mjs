// Keyboard shortcuts typed into a company page of the real program: the page script turns them
// into page commands, and the program opens, switches and closes tabs.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { describe, test } from 'node:test';
import { promisify } from 'node:util';
import { needsWorld } from './lib/program.mjs';
import { LOGIN_TITLE, chip, goTo, startMain, waitForChips } from './lib/session.mjs';
import { texts } from './lib/texts.mjs';
import { windowSize } from './lib/x11.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });

// Keycodes of the physical keys on a pc105 keyboard, so a key means the same key whatever the layout.
const KEY_T = '28';
const KEY_W = '25';

describe('shortcuts in company pages', { skip: needsWorld }, () => {
  const layouts = [['us'], ['ara', 'Arabic: Ctrl+T gives a non-Latin key, the physical key still counts']];
  for (const [layout, why] of layouts) {
    test(`Ctrl+T, Ctrl+Tab and Ctrl+W open, switch and close tabs (layout ${layout})${why ? ` — ${why}` : ''}`, async (t) => {
      await run('setxkbmap', ['-layout', layout], { timeout: 5000 });
      t.after(() => run('setxkbmap', ['-layout', 'us'], { timeout: 5000 }));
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

      // Ctrl+W in the first tab closes it; the other tab stays.
      mark = p.log().length - 1;
      await xdotool('mousemove', '--window', win, String(Math.round(size.width / 2)), String(Math.round(size.height / 2)));
      await xdotool('click', '1');
      await xdotool('key', `ctrl+${KEY_W}`);
      await p.waitForLog({ tag: 'tab', message: /^أُغلق tab-1 — بقي 1، النشط 0$/ }, { after: mark });
      await waitForChips(bar, [chip(LOGIN_TITLE, true)]);
      assert.ok(p.running, 'the program lives on');
    });
  }
});
