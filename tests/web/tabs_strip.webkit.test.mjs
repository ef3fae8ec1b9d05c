// The tab bar in WebKitGTK with real X input (clicks, presses, the wheel, the pointer over it and
// keys): dist/tabs.html with the tab-bar script added at document start, as the native side does,
// and a fake page API that records every command.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import os from 'node:os';
import path from 'node:path';
import { webkitSuite, KEYCODE } from './lib/webkit.mjs';
import { waitFor, sleep } from './lib/harness.mjs';
import { ERRORS, mouse } from './lib/webkit_pages.mjs';
import { embeddedText } from './lib/script.mjs';
import { runKeyTable } from './lib/key_table.mjs';

const run = promisify(execFile);

const NEW_PAGE = 'صفحة جديدة';
const tabs = (...titles) => titles.map((title, i) => ({ label: `tab-${i + 1}`, title, loading: false }));
const EMPTY = { ok: { tabs: [], active: 0 } };

// Runs in the page before the tab-bar script: the page API the native side provides.
function fakeShell(cfg) {
  const calls = [];
  const listeners = [];
  window.__fake = {
    calls,
    listeners,
    held: [], // answers that wait for release()
    release() { for (const r of this.held.splice(0)) r(); },
    fire(name, payload) {
      for (const l of listeners) if (l.name === name) l.handler({ payload });
    },
    // A list whose members cannot be read: drawing it fails inside the bar.
    throwing(message) {
      return { get tabs() { throw new Error(message); } };
    },
  };
  if (cfg.shell === 'none') return;
  let lists = 0;
  const core = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)), t: performance.now() });
      if (command === 'tab_list') {
        const a = cfg.answers[Math.min(lists++, cfg.answers.length - 1)];
        if ('err' in a) return Promise.reject(a.err);
        if ('throwing' in a) return Promise.resolve(window.__fake.throwing(a.throwing));
        if (a.held) return new Promise((resolve) => window.__fake.held.push(() => resolve(a.ok)));
        return Promise.resolve(a.ok);
      }
      if (cfg.reject && command in cfg.reject) return Promise.reject(cfg.reject[command]);
      return Promise.resolve(null);
    },
  };
  const event = {
    listen(name, handler) {
      listeners.push({ name, handler });
      return () => {};
    },
  };
  window.__QEL_SHELL = cfg.shell === 'noEvents' ? { core } : cfg.shell === 'noInvoke' ? { event } : { core, event };
}


const FIELD = `document.addEventListener('DOMContentLoaded', () => {
  const f = document.createElement('input');
  f.id = 'f';
  f.style.cssText = 'position:fixed;z-index:2147483647;left:300px;top:56px;width:300px;height:26px';
  document.body.appendChild(f);
});`;

// One chip by its place in the drawn list (0 first), as a selector the pointer helpers take.
const chip = (i) => `#htabs > .htab:nth-child(${i + 1})`;

webkitSuite('tab bar in WebKitGTK', (env) => {
  let p;
  let pointer;

  beforeEach(() => { p = null; });

  afterEach(async () => {
    const seen = p && !p.closed ? await p.eval(() => window.__errors) : [];
    assert.deepEqual(seen, [], 'no script errors in the page');
  });

  // field: a text field under the bar, where an input method composes; composeIM: the test
  // browser's input method instead of GTK's (test_browser.c).
  async function openBar({ shell = 'full', answers = [EMPTY], reject, injections = 1, first, size, built = true, reducedMotion, field, composeIM } = {}) {
    const before = [ERRORS, first ? `(${first})();` : '', `(${fakeShell})(${JSON.stringify({ shell, answers, reject })});`,
      field ? FIELD : ''].join('\n');
    const script = embeddedText('tabs_strip.js');
    p = await env.open(`${env.localOrigin}/tabs.html`, {
      size: size ?? [1000, 38], before, after: Array(injections).fill(script).join('\n;\n'), reducedMotion, composeIM,
    });
    pointer = mouse(p, env.display);
    if (built) await waitFor(() => p.eval(() => !!document.getElementById('hbar')), { what: 'the bar' });
    return p;
  }

  const calls = (command) => p.eval((c) => window.__fake.calls.filter((x) => !c || x.command === c), command ?? null);
  const reports = async () => (await calls('report_ipc_error')).map((c) => c.args).filter((a) => a.source !== 'strip/geo');
  const fire = (payload) => p.eval((x) => window.__fake.fire('tabs:changed', x), payload ?? null);
  const until = (fn, arg, what = String(fn)) => waitFor(() => p.eval(fn, arg ?? null), { what });
  const waitCalls = (command, n) => waitFor(() => p.eval((c, k) => window.__fake.calls.filter((x) => x.command === c).length >= k, command, n),
    { what: `${n} × ${command}` });
  const waitReport = () => until(() => window.__fake.calls.some((c) => c.command === 'report_ipc_error'));
  const chipTexts = () => p.eval(() => [...document.querySelectorAll('#htabs .htab .ht')].map((e) => e.textContent));
  const settle = (ms = 100) => sleep(ms);
  const rect = (sel) => p.eval((s) => document.querySelector(s).getBoundingClientRect().toJSON(), sel);
  // Commands sent by user actions, without the start-up traffic.
  const actions = async () => (await p.eval(() => window.__fake.calls))
    .filter((c) => c.command !== 'tab_list' && c.command !== 'report_ipc_error')
    .map(({ command, args }) => ({ command, args }));
  const clearCalls = () => p.eval(() => { window.__fake.calls.length = 0; });

  describe('first load', () => {
    test('asks again every 350 ms until the window has a tab, then stops', async () => {
      await openBar({ answers: [EMPTY, EMPTY, { ok: { tabs: tabs('A', 'B', 'C'), active: 1 } }] });
      await until(() => !!document.querySelector('.htab.on'));
      await settle(900);
      const list = await calls('tab_list');
      assert.equal(list.length, 3);
      for (let i = 1; i < list.length; i++) assert.ok(list[i].t - list[i - 1].t >= 300, `gap ${i}`);
      assert.deepEqual(await chipTexts(), ['A', 'B', 'C']);
      assert.equal(await p.eval(() => document.querySelector('.htab.on .ht').textContent), 'B');
    });

    test('gives up after 12 requests and draws the 12th answer although empty', async () => {
      await openBar({ answers: [EMPTY] });
      assert.equal(await p.eval(() => document.getElementById('htabs').className), '', 'nothing drawn before an answer is taken');
      await waitCalls('tab_list', 12);
      await until(() => !!document.querySelector('#htabs.one'));
      await settle(800);
      assert.equal((await calls('tab_list')).length, 12);
      assert.equal(await p.eval(() => document.querySelectorAll('.htab').length), 0);
    });

    // The native side answers the request and sends events on their own ways; an event that
    // overtakes the answer holds the newer list.
    test('an answer that arrives after an event is not drawn and not repeated', async () => {
      await openBar({ answers: [{ ok: { tabs: tabs('old'), active: 0 }, held: true }] });
      await waitCalls('tab_list', 1);
      await fire({ tabs: tabs('new', 'newer'), active: 1 });
      await p.eval(() => window.__fake.release());
      await settle(500);
      assert.deepEqual(await chipTexts(), ['new', 'newer']);
      assert.equal((await calls('tab_list')).length, 1);
    });

    test('a rejected request is reported and not repeated', async () => {
      await openBar({ answers: [{ err: 'registry gone' }] });
      await waitReport();
      await settle(800);
      assert.equal((await calls('tab_list')).length, 1);
      assert.deepEqual(await reports(), [{ source: 'strip/tab_list', message: 'registry gone' }]);
    });

    test('a list that cannot be handled is reported as a first-load failure', async () => {
      await openBar({ answers: [{ throwing: 'unreadable list' }] });
      await waitReport();
      assert.deepEqual(await reports(), [{ source: 'strip/firstLoad', message: 'unreadable list' }]);
    });
  });

  describe('chips', () => {
    test('titles are text, never mark-up; empty titles and loading tabs', async () => {
      await openBar();
      const evil = '<img src=x onerror="window.__pwned=1"><b>Sales</b> & co';
      await fire({
        tabs: [
          { label: 'tab-1', title: evil, loading: false },
          { label: 'tab-2', title: '', loading: true },
          { label: 'tab-3', title: 'Inbox', loading: true },
        ],
        active: 2,
      });
      const chips = await p.eval(() => [...document.querySelectorAll('#htabs > *')].map((c) => ({
        cls: c.className,
        tip: c.hasAttribute('title') ? c.title : null,
        tabIndex: c.tabIndex,
        parts: [...c.children].map((k) => k.className.baseVal ?? k.className),
        text: c.querySelector('.ht').textContent,
        markup: c.querySelectorAll('.ht *').length,
      })));
      assert.deepEqual(chips, [
        { cls: 'htab', tip: evil, tabIndex: 0, parts: ['ht', 'hx'], text: evil, markup: 0 },
        { cls: 'htab', tip: null, tabIndex: 0, parts: ['hl', 'ht', 'hx'], text: NEW_PAGE, markup: 0 },
        { cls: 'htab on', tip: 'Inbox', tabIndex: 0, parts: ['hl', 'ht', 'hx'], text: 'Inbox', markup: 0 },
      ]);
      await settle();
      assert.equal(await p.eval(() => typeof window.__pwned), 'undefined');
      assert.equal(await p.eval(() => document.querySelectorAll('img').length), 0);
    });

    test('close buttons: none for a single tab, on the active and the hovered chip otherwise', async () => {
      await openBar();
      await fire({ tabs: tabs('Only'), active: 0 });
      assert.equal(await p.eval(() => document.getElementById('htabs').className), 'one');
      assert.equal(await p.eval(() => getComputedStyle(document.querySelector('.hx')).display), 'none');

      await fire({ tabs: tabs('A', 'B'), active: 0 });
      assert.equal(await p.eval(() => document.getElementById('htabs').className), '');
      const opacity = () => p.eval(() => [...document.querySelectorAll('.hx')].map((e) => getComputedStyle(e).opacity));
      // The opacity eases in 90 ms: read once it has settled.
      const settled = async (want, what) => {
        await waitFor(async () => JSON.stringify(await opacity()) === JSON.stringify(want), { what, timeout: 3000 }).catch(() => {});
        assert.deepEqual(await opacity(), want, what);
      };
      await pointer.move(500, 2);
      await settled(['0.7', '0'], 'the pointer over the bar, off the chips');
      await p.hover(chip(1));
      await settled(['0.7', '0.7'], 'the pointer over the second chip');
      await p.hover(`${chip(1)} .hx`);
      await settled(['0.7', '1'], 'the pointer over its close button');
    });

    test('every list replaces the chips drawn before; a missing list draws an empty zone', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B', 'C'), active: 0 });
      await fire({ tabs: tabs('X', 'Y') });
      assert.deepEqual(await chipTexts(), ['X', 'Y']);
      assert.equal(await p.eval(() => document.querySelector('.htab:first-child').className), 'htab on', 'active 0 when absent');
      await fire(undefined);
      assert.deepEqual(await chipTexts(), []);
      assert.equal(await p.eval(() => document.getElementById('htabs').className), 'one');
    });

    test('the active chip is scrolled into view', async () => {
      await openBar();
      // Chips shrink to 100 px before the zone overflows: 24 of them do not fit.
      const many = tabs(...Array.from({ length: 24 }, (_, i) => `T${i}`));
      const place = () => p.eval(() => {
        const z = document.getElementById('htabs');
        return [z.scrollWidth > z.clientWidth, z.getBoundingClientRect().toJSON(), z.querySelector('.on').getBoundingClientRect().toJSON()];
      });
      for (const active of [23, 0]) {
        await fire({ tabs: many, active });
        const [overflows, zone, on] = await place();
        assert.ok(overflows, 'the zone overflows');
        assert.ok(on.left >= zone.left - 1 && on.right <= zone.right + 1, JSON.stringify({ active, zone, on }));
      }
    });

    test('a list that cannot be drawn is reported', async () => {
      await openBar({ answers: [{ ok: { tabs: tabs('A'), active: 0 } }] });
      await until(() => !!document.querySelector('.htab'));
      await p.eval(() => window.__fake.fire('tabs:changed', window.__fake.throwing('bad list')));
      assert.deepEqual(await reports(), [{ source: 'strip/render', message: 'bad list' }]);
    });
  });

  describe('pointer', () => {
    test('click activates, close button and middle click close, by index of the drawn list', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B', 'C'), active: 0 });
      await p.clickOn(chip(2));
      await p.hover(chip(1));
      await p.clickOn(`${chip(1)} .hx`);
      await p.clickOn(chip(0), { button: 'middle' });
      // Pressed on one chip and released on another is no click.
      const [b0, b2] = [await rect(chip(0)), await rect(chip(2))];
      await pointer.move(b2.x + 20, b2.y + 10);
      await pointer.down(2);
      await pointer.move(b0.x + 20, b0.y + 10);
      await pointer.up(2);
      await settle();
      await fire({ tabs: tabs('X', 'Y'), active: 1 });
      await p.clickOn(chip(1));
      await settle();
      assert.deepEqual(await actions(), [
        { command: 'tab_activate', args: { index: 2 } },
        { command: 'tab_close_at', args: { index: 1 } },
        { command: 'tab_close_at', args: { index: 0 } },
        { command: 'tab_activate', args: { index: 1 } },
      ]);
    });

    test('many tabs with long titles: readable chips, every one reached by the mouse, the active one in view', async () => {
      const title = (i) => (i % 2 ? `فاتورة العميل رقم ${i} — شركة القلعة الخضراء للتجارة العامة` : `Sales Order SO${i} - Customer Invoice and Delivery`);
      const zoneOf = () => p.eval(() => {
        const z = document.getElementById('htabs');
        return { zone: z.getBoundingClientRect().toJSON(), over: document.getElementById('hbar').classList.contains('over'),
          chips: [...z.querySelectorAll('.htab')].map((c) => [c.getBoundingClientRect().toJSON(), c.querySelector('.ht').getBoundingClientRect().width]) };
      });
      const inside = (r, zone) => r.left >= zone.left - 1 && r.right <= zone.right + 1;
      for (const n of [8, 30, 60]) {
        await openBar({ size: [1366, 38] });
        await fire({ tabs: tabs(...Array.from({ length: n }, (_, i) => title(i))), active: n - 1 });
        const first = await zoneOf();
        assert.equal(first.over, n > 8, `${n} tabs: the scroll arrows only when the chips do not fit`);
        assert.ok(inside(first.chips[n - 1][0], first.zone), `${n} tabs: the active chip in view`);
        for (const [i, [r, text]] of first.chips.entries()) {
          assert.ok(r.width >= 99.5 && text >= 40, `${n} tabs: chip ${i} ${r.width} px wide, its title ${text} px`);
        }
        if (n === 30) await p.screenshot(path.join(process.env.QEL_SHOTS_DIR || os.tmpdir(), 'tab-bar-30.png'));
        await clearCalls();
        for (let i = 0; i < n; i++) {
          for (let presses = 0; ; presses++) {
            const { zone, chips } = await zoneOf();
            const r = chips[i][0];
            if (inside(r, zone)) break;
            assert.ok(presses < n, `${n} tabs: chip ${i} not reached by the arrows`);
            // The later tabs lie to the left.
            await p.clickOn(r.right > zone.right ? '#hprev' : '#hnext');
          }
          await p.clickOn(chip(i));
        }
        await settle();
        assert.deepEqual((await actions()).map((a) => a.args.index), Array.from({ length: n }, (_, i) => i),
          `${n} tabs: each chip activated by a click`);
        assert.ok((await actions()).every((a) => a.command === 'tab_activate'));
        if (n > 8) {
          // At either end its arrow is off.
          await fire({ tabs: tabs(...Array.from({ length: n }, (_, i) => title(i))), active: 0 });
          assert.deepEqual(await p.eval(() => [window.hprev.disabled, window.hnext.disabled]), [true, false], `${n} tabs: at the first tab`);
        }
        await p.close();
      }
    });

    test('right click asks for the native menu at the pointer and suppresses the page menu', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B', 'C'), active: 0 });
      await p.eval(() => {
        window.__menus = [];
        window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
      });
      const r = await rect(chip(1));
      const x = r.left + 20.4;
      const y = r.top + 10.6;
      await pointer.click(x, y, { button: 3 });
      await settle();
      const sent = await actions();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].command, 'tab_context_menu');
      const a = sent[0].args;
      assert.equal(a.index, 1);
      assert.ok(Number.isInteger(a.x) && Number.isInteger(a.y), JSON.stringify(a));
      assert.ok(Math.abs(a.x - x) <= 1 && Math.abs(a.y - y) <= 1, JSON.stringify({ a, x, y }));
      assert.deepEqual(await p.eval(() => window.__menus), [true]);
    });

    test('navigation buttons from the right: back, forward, reload, home; then new tab', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B'), active: 0 });
      const buttons = await p.eval(() => [...document.querySelectorAll('#hnav > *')]
        .map((e, i) => ({ i, x: e.getBoundingClientRect().left, tip: e.title, cls: e.className }))
        .sort((a, b) => b.x - a.x));
      assert.deepEqual(buttons.map((b) => [b.cls, b.tip]), [['hnb', 'رجوع'], ['hnb', 'تقدّم'], ['hnb', 'تحديث'], ['hnb', 'الصفحة الرئيسية']]);
      for (const b of buttons) await p.clickOn(`#hnav > .hnb:nth-child(${b.i + 1})`);
      assert.equal(await p.eval(() => document.getElementById('hadd').title), 'تبويب جديد (Ctrl+T)');
      await p.clickOn('#hadd');
      await settle();
      assert.deepEqual(await actions(), [
        ...['back', 'forward', 'reload', 'home'].map((action) => ({ command: 'tab_navigate', args: { action } })),
        { command: 'tab_new', args: {} },
      ]);
    });

    test('double click on the empty zone opens a tab, on a chip it does not', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B'), active: 0 });
      await p.dblclickOn(chip(1));
      await settle();
      assert.ok((await actions()).every((c) => c.command === 'tab_activate'));
      await clearCalls();
      await pointer.click(80, 20, { count: 2 }); // left part of the zone, past the chips
      await settle();
      assert.deepEqual(await actions(), [{ command: 'tab_new', args: {} }]);
    });

    test('the wheel scrolls the chips sideways and never the page', async () => {
      await openBar();
      await fire({ tabs: tabs(...Array.from({ length: 24 }, (_, i) => `T${i}`)), active: 0 });
      await p.eval(() => {
        window.__wheels = [];
        window.addEventListener('wheel', (e) => window.__wheels.push(e.defaultPrevented), { passive: true });
      });
      const scroll = () => p.eval(() => [document.getElementById('htabs').scrollLeft,
        window.scrollY, document.scrollingElement.scrollTop]);
      assert.deepEqual(await scroll(), [0, 0, 0]);
      await pointer.wheel(500, 20, 5, 2);
      await until(() => document.getElementById('htabs').scrollLeft !== 0);
      const [left, sy, st] = await scroll();
      assert.ok(left < 0, `down moves towards the later tabs on the left, got ${left}`);
      assert.deepEqual([sy, st], [0, 0]);
      // the wheel tilted right: a sideways-only movement
      await pointer.wheel(500, 20, 7, 1);
      await until((l) => document.getElementById('htabs').scrollLeft !== l, left);
      assert.ok((await scroll())[0] < left, 'a sideways-only movement scrolls too');
      await pointer.wheel(500, 20, 4, 40);
      await until(() => document.getElementById('htabs').scrollLeft === 0);
      const wheels = await p.eval(() => window.__wheels);
      assert.ok(wheels.length >= 4 && wheels.every((x) => x === true), JSON.stringify(wheels));
    });
  });

  describe('bridge and failures', () => {
    test('a rejected command is reported once, and a failing report is not retried', async () => {
      await openBar({ reject: { tab_activate: 'boom', report_ipc_error: 'log gone' } });
      await fire({ tabs: tabs('A', 'B'), active: 0 });
      await p.clickOn(chip(1));
      await settle(300);
      assert.deepEqual(await reports(), [{ source: 'strip/tab_activate', message: 'boom' }]);
    });

    test('without the event operation the bar reports it and still loads', async () => {
      await openBar({ shell: 'noEvents', answers: [{ ok: { tabs: tabs('A'), active: 0 } }] });
      await until(() => !!document.querySelector('.htab'));
      assert.deepEqual(await reports(), [{ source: 'strip/event', message: 'واجهة الأحداث غير متاحة' }]);
    });

    test('without a bridge the bar is built and its buttons and keys fail quietly', async () => {
      for (const shell of ['none', 'noInvoke']) {
        await openBar({ shell });
        assert.equal(await p.eval(() => document.querySelectorAll('#hnav .hnb').length), 4, shell);
        assert.equal(await p.eval(() => document.querySelectorAll('#hadd').length), 1, shell);
        if (shell === 'noInvoke') {
          await fire({ tabs: tabs('A', 'B'), active: 1 });
          assert.deepEqual(await chipTexts(), ['A', 'B']);
          await p.clickOn(chip(0));
          await p.clickOn(chip(0), { button: 'right' });
        }
        await p.clickOn('#hadd');
        await p.clickOn('#hnav .hnb');
        await p.keys('ctrl+t');
        await settle();
        assert.deepEqual(await p.eval(() => window.__errors), [], shell);
      }
    });

    test('a failed build is reported and nothing else happens', async () => {
      await openBar({
        first: () => { Document.prototype.createElementNS = () => { throw new Error('no drawing'); }; },
        answers: [{ ok: { tabs: tabs('A'), active: 0 } }],
        built: false,
      });
      await settle(1800);
      assert.deepEqual((await calls()).map(({ command, args }) => ({ command, args })),
        [{ command: 'report_ipc_error', args: { source: 'strip/build', message: 'no drawing' } }],
        'no geometry report, no first load');
      assert.equal(await p.eval(() => window.__fake.listeners.length), 0);
      assert.equal(await p.eval(() => document.querySelectorAll('#hbar').length), 0);
    });

    test('a second injection into the same document builds nothing', async () => {
      await openBar({ injections: 2, answers: [{ ok: { tabs: tabs('A', 'B'), active: 0 } }] });
      await until(() => !!document.querySelector('.htab'));
      await settle(300);
      assert.equal(await p.eval(() => document.querySelectorAll('#hbar').length), 1);
      assert.equal(await p.eval(() => [...document.querySelectorAll('style')].filter((s) => s.textContent.includes('#hbar')).length), 1);
      assert.equal((await calls('tab_list')).length, 1);
      assert.equal(await p.eval(() => window.__fake.listeners.length), 1);
      assert.deepEqual(await chipTexts(), ['A', 'B']);
    });
  });

  describe('layout', () => {
    test('zones at fixed places in a 38 px high right-to-left bar', async () => {
      await openBar({ answers: [{ ok: { tabs: tabs('A', 'B'), active: 0 } }] });
      await until(() => !!document.querySelector('.htab'));
      const g = await p.eval(() => {
        const r = (sel) => { const b = document.querySelector(sel).getBoundingClientRect(); return [b.left, b.top, b.width, b.height]; };
        return {
          dir: document.documentElement.dir, lang: document.documentElement.lang,
          bg: getComputedStyle(document.body).backgroundColor,
          bar: r('#hbar'), nav: r('#hnav'), btn: r('.hnb'), tabs: r('#htabs'), add: r('#hadd'),
          chip: r('.htab'), icon: r('.hnb svg'),
        };
      });
      assert.equal(g.dir, 'rtl');
      assert.equal(g.lang, 'ar');
      assert.equal(g.bg, 'rgb(0, 59, 31)');
      assert.deepEqual(g.bar, [0, 0, 1000, 38]);
      assert.deepEqual(g.nav, [882, 0, 118, 38]);
      assert.deepEqual(g.btn.slice(2), [26, 26]);
      assert.ok(g.btn[0] > 882, 'first button in the navigation zone');
      assert.deepEqual(g.tabs, [40, 6, 842, 32]);
      assert.deepEqual(g.add, [6, 6, 28, 28]);
      assert.equal(g.chip[3], 32);
      assert.ok(g.chip[2] >= 56 && g.chip[2] <= 220, `chip width ${g.chip[2]}`);
      assert.equal(g.chip[0] + g.chip[2], 882, 'the first chip starts at the right of the zone');
      assert.deepEqual(g.icon.slice(2), [16, 16]);
    });

    test('geometry report 1500 ms after start', async () => {
      await openBar({ answers: [{ ok: { tabs: tabs('A'), active: 0 } }] });
      await waitFor(() => p.eval(() => window.__fake.calls.some((c) => c.args.source === 'strip/geo')), { timeout: 4000, what: 'the geometry report' });
      const geo = (await calls('report_ipc_error')).filter((c) => c.args.source === 'strip/geo');
      assert.equal(geo.length, 1);
      const box = (bg) => `-?\\d+/-?\\d+/\\d+/\\d+/\\w+/visible/1/${bg.replace(/[()]/g, '\\$&')}`;
      assert.match(geo[0].args.message, new RegExp('^vw=1000x38 dpr=1 vv=1000x38@1 client=1000 body=1000x38' +
        ` bar=0/0/1000/38/block/visible/1/rgba\\(0, 0, 0, 0\\) nav=882/0/118/38/flex/visible/1/rgba\\(0, 0, 0, 0\\)` +
        ` navBtn=${box('rgba(0, 0, 0, 0)')} tabs=40/6/842/32/flex/visible/1/rgba\\(0, 0, 0, 0\\)` +
        ` add=6/6/28/28/flex/visible/1/rgba\\(255, 255, 255, 0.12\\) chip=${box('rgb(255, 255, 255)')}$`));
    });

    test('reduced motion stops transitions and the spinner', async () => {
      const motion = () => p.eval(() => {
        const c = getComputedStyle(document.querySelector('.htab'));
        const btn = getComputedStyle(document.querySelector('.hnb'));
        const spin = getComputedStyle(document.querySelector('.hl'));
        return [c.transitionDuration, btn.transitionDuration, spin.animationName, spin.opacity];
      });
      // The system's setting is read as the browser starts: one bar each way.
      for (const [reducedMotion, want] of [[false, ['0.09s, 0.09s', '0.09s, 0.09s', 'hspin', '1']], [true, ['0s, 0s', '0s, 0s', 'none', '0.6']]]) {
        await openBar({ reducedMotion });
        await fire({ tabs: [{ label: 'tab-1', title: 'A', loading: true }, { label: 'tab-2', title: 'B', loading: true }], active: 0 });
        assert.deepEqual(await motion(), want, `reduced motion ${reducedMotion}`);
      }
    });
  });

  describe('keys', () => {
    async function keysBar() {
      await openBar();
      await fire({ tabs: tabs('A', 'B'), active: 0 });
      await p.eval(() => {
        window.__keys = [];
        document.body.addEventListener('keydown', (e) => {
          if (e.key !== 'Control' && e.key !== 'Shift') window.__keys.push([e.key, e.defaultPrevented]);
        });
      });
      return p;
    }
    const ALL = [
      { command: 'tab_new', args: {} },
      { command: 'tab_close_current', args: {} },
      { command: 'tab_cycle', args: { forward: true } },
      { command: 'tab_cycle', args: { forward: false } },
    ];

    // Under the Arabic layout the characters are Arabic; WebKitGTK reports Shift+Tab as "Unidentified".
    const layouts = [
      ['us', ['ctrl+t', 'ctrl+w', 'ctrl+Tab', 'ctrl+shift+Tab', 'ctrl+r', 'a'],
        [['t', true], ['w', true], ['Tab', true], ['Unidentified', true], ['r', false], ['a', false]]],
      ['ara', [`ctrl+${KEYCODE.t}`, `ctrl+${KEYCODE.w}`, `ctrl+${KEYCODE.tab}`, `ctrl+shift+${KEYCODE.tab}`, `ctrl+${KEYCODE.r}`],
        [['ف', true], ['ص', true], ['Tab', true], ['Unidentified', true], ['ق', false]]],
    ];
    for (const [layout, keys, seen] of layouts) {
      test(`Ctrl shortcuts send tab commands before the page sees them; other keys pass (layout ${layout})`, async () => {
        await keysBar();
        await p.layout(layout);
        await p.keys(...keys);
        await waitFor(async () => (await p.eval(() => window.__keys.length)) === seen.length, { what: 'every key' });
        assert.deepEqual(await actions(), ALL);
        assert.deepEqual(await p.eval(() => window.__keys), seen);
      });
    }

    // The prelude's key rule, its whole table, through the bar: Ctrl+T, Ctrl+W and Ctrl+Tab are
    // the bar's, read as the rule reads them.
    test('the key table: each row as the rule reads it', async () => {
      await openBar({ size: [1000, 100], field: true, composeIM: true });
      await fire({ tabs: tabs('A', 'B'), active: 0 });
      const COMMANDS = { t: 'tab_new', w: 'tab_close_current', tab: 'tab_cycle' };
      await runKeyTable(p, {
        takes: (row) => row.mods.startsWith('ctrl'),
        react: (row) => (COMMANDS[row.reads] ? [row.reads === 'tab'
          ? { command: 'tab_cycle', args: { forward: !row.mods.includes('shift') } }
          : { command: COMMANDS[row.reads], args: {} }] : []),
        snapshot: async () => (await actions()).length,
        since: async (n) => (await actions()).slice(n),
        field: '#f',
      });
    });

    // A dead key (us international layout) composes in a field of the bar's document: GTK's input

    // method swallows Ctrl keys while it composes, the test browser's passes them on composing, as
    // ibus does; neither way is a composing key a shortcut, and the same key once composed is.
    for (const composeIM of [false, true]) {
      test(`keys during a composition are no shortcuts (${composeIM ? "the test browser's" : "GTK's"} input method)`, async () => {
        await openBar({ size: [1000, 100], field: true, composeIM });
        await fire({ tabs: tabs('A', 'B'), active: 0 });
        await run('setxkbmap', ['-layout', 'us', '-variant', 'intl'], { env: { ...process.env, DISPLAY: env.display } });
        await p.eval(() => {
          window.__keys = [];
          document.addEventListener('keydown', (e) => {
            if (e.ctrlKey && e.key !== 'Control') window.__keys.push([e.key, e.isComposing]);
          });
        });
        await p.clickOn('#f');
        await p.keys('dead_acute', 'e');
        await waitFor(() => p.eval(() => document.getElementById('f').value === 'é'), { what: 'é composed' });
        await p.keys('dead_acute', 'ctrl+t', 'ctrl+w', 'e');
        await waitFor(() => p.eval(() => document.getElementById('f').value === 'éé'), { what: 'the second é composed' });
        assert.deepEqual(await p.eval(() => window.__keys), composeIM ? [['t', true], ['w', true]] : [],
          'the page saw the Ctrl keys composing only from the input method that passes them on');
        assert.deepEqual(await actions(), [], 'no tab commands while composing');
        await p.keys('ctrl+t');
        await waitFor(async () => (await actions()).length > 0, { what: 'Ctrl+T after the composition' });
        assert.deepEqual(await actions(), [{ command: 'tab_new', args: {} }]);
      });
    }

    test('chips and buttons take keyboard focus with the bar ring', async () => {
      await keysBar();
      const focused = () => p.eval(() => {
        const e = document.activeElement;
        const s = getComputedStyle(e);
        return { cls: e.className, id: e.id, shadow: s.boxShadow, outline: s.outlineStyle, opacity: s.opacity };
      });
      const ring = /rgb\(0, 59, 31\) 0px 0px 0px 2px, rgb\(143, 202, 169\) 0px 0px 0px 4px/;
      await p.keys('Tab');
      let f = await focused();
      assert.equal(f.cls, 'hnb');
      assert.match(f.shadow, ring);
      assert.equal(f.outline, 'none');
      await p.keys('Tab', 'Tab', 'Tab', 'Tab');
      f = await focused();
      assert.equal(f.cls, 'htab on');
      assert.match(f.shadow, ring);
      await p.keys('Tab');
      f = await focused();
      assert.equal(f.cls, 'hx');
      assert.equal(f.opacity, '1');
    });
});
});
