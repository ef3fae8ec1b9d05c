// The tab bar in headless Chromium, and its keys typed as real keys into WebKitGTK: dist/tabs.html
// with the tab-bar script added at document start, as the native side does, and a fake page API
// that records every command.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { webkitSuite, KEYCODE } from './lib/webkit.mjs';
import { waitFor } from './lib/harness.mjs';

const CHROMIUM = '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--no-first-run'];
const repo = fileURLToPath(new URL('../../', import.meta.url));
const SCRIPT = path.join(repo, 'scripts/tabs_strip.js');
const PAGE = 'file://' + path.join(repo, 'dist/tabs.html');

const haveChromium = fs.existsSync(CHROMIUM);
if (!haveChromium) console.log(`tab-bar browser tests SKIPPED: ${CHROMIUM} is missing`);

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

describe('tab bar in a browser', { skip: !haveChromium && `${CHROMIUM} is missing` }, () => {
  let context;
  let userDataDir;
  let page;
  let errors;

  before(async () => {
    const { chromium } = await import('playwright-core');
    userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qel-strip-'));
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: FLAGS,
      viewport: { width: 1000, height: 38 },
    });
  });

  after(async () => {
    await context?.close();
    if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
  });

  beforeEach(() => { page = null; errors = []; });

  afterEach(async () => {
    const seen = errors;
    await page?.close();
    assert.deepEqual(seen, [], 'no script errors in the page');
  });

  async function openBar({ shell = 'full', answers = [EMPTY], reject, injections = 1, first, viewport, built = true } = {}) {
    page = await context.newPage();
    page.on('pageerror', (e) => errors.push(String(e)));
    if (viewport) await page.setViewportSize(viewport);
    if (first) await page.addInitScript(first);
    await page.addInitScript(fakeShell, { shell, answers, reject });
    for (let i = 0; i < injections; i++) await page.addInitScript({ path: SCRIPT });
    await page.goto(PAGE);
    if (built) await page.waitForSelector('#hbar', { state: 'attached' });
    return page;
  }

  const calls = (command) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.command === c), command);
  const reports = async () => (await calls('report_ipc_error')).map((c) => c.args).filter((a) => a.source !== 'strip/geo');
  const fire = (payload) => page.evaluate((p) => window.__fake.fire('tabs:changed', p), payload);
  const waitCalls = (command, n) => page.waitForFunction(([c, k]) => window.__fake.calls.filter((x) => x.command === c).length >= k, [command, n]);
  const chipTexts = () => page.$$eval('#htabs .htab .ht', (els) => els.map((e) => e.textContent));
  const settle = (ms = 100) => page.waitForTimeout(ms);
  // Commands sent by user actions, without the start-up traffic.
  const actions = async () => (await page.evaluate(() => window.__fake.calls))
    .filter((c) => c.command !== 'tab_list' && c.command !== 'report_ipc_error')
    .map(({ command, args }) => ({ command, args }));
  const clearCalls = () => page.evaluate(() => { window.__fake.calls.length = 0; });

  describe('first load', () => {
    test('asks again every 350 ms until the window has a tab, then stops', async () => {
      await openBar({ answers: [EMPTY, EMPTY, { ok: { tabs: tabs('A', 'B', 'C'), active: 1 } }] });
      await page.waitForSelector('.htab.on');
      await settle(900);
      const list = await calls('tab_list');
      assert.equal(list.length, 3);
      for (let i = 1; i < list.length; i++) assert.ok(list[i].t - list[i - 1].t >= 300, `gap ${i}`);
      assert.deepEqual(await chipTexts(), ['A', 'B', 'C']);
      assert.equal(await page.$eval('.htab.on .ht', (e) => e.textContent), 'B');
    });

    test('gives up after 12 requests and draws the 12th answer although empty', async () => {
      await openBar({ answers: [EMPTY] });
      assert.equal(await page.$eval('#htabs', (e) => e.className), '', 'nothing drawn before an answer is taken');
      await waitCalls('tab_list', 12);
      await page.waitForSelector('#htabs.one', { state: 'attached' });
      await settle(800);
      assert.equal((await calls('tab_list')).length, 12);
      assert.equal(await page.$$eval('.htab', (e) => e.length), 0);
    });

    // The native side answers the request and sends events on their own ways; an event that
    // overtakes the answer holds the newer list.
    test('an answer that arrives after an event is not drawn and not repeated', async () => {
      await openBar({ answers: [{ ok: { tabs: tabs('old'), active: 0 }, held: true }] });
      await waitCalls('tab_list', 1);
      await fire({ tabs: tabs('new', 'newer'), active: 1 });
      await page.evaluate(() => window.__fake.release());
      await settle(500);
      assert.deepEqual(await chipTexts(), ['new', 'newer']);
      assert.equal((await calls('tab_list')).length, 1);
    });

    test('a rejected request is reported and not repeated', async () => {
      await openBar({ answers: [{ err: 'registry gone' }] });
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'report_ipc_error'));
      await settle(800);
      assert.equal((await calls('tab_list')).length, 1);
      assert.deepEqual(await reports(), [{ source: 'strip/tab_list', message: 'registry gone' }]);
    });

    test('a list that cannot be handled is reported as a first-load failure', async () => {
      await openBar({ answers: [{ throwing: 'unreadable list' }] });
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.command === 'report_ipc_error'));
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
      const chips = await page.$$eval('#htabs > *', (els) => els.map((c) => ({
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
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
      assert.equal(await page.$$eval('img', (e) => e.length), 0);
    });

    test('close buttons: none for a single tab, on the active and the hovered chip otherwise', async () => {
      await openBar();
      await fire({ tabs: tabs('Only'), active: 0 });
      assert.equal(await page.$eval('#htabs', (e) => e.className), 'one');
      assert.equal(await page.$eval('.hx', (e) => getComputedStyle(e).display), 'none');

      await fire({ tabs: tabs('A', 'B'), active: 0 });
      assert.equal(await page.$eval('#htabs', (e) => e.className), '');
      const opacity = () => page.$$eval('.hx', (els) => els.map((e) => getComputedStyle(e).opacity));
      await page.mouse.move(500, 2);
      assert.deepEqual(await opacity(), ['0.7', '0']);
      await page.hover('.htab >> nth=1');
      assert.deepEqual(await opacity(), ['0.7', '0.7']);
      await page.hover('.htab >> nth=1 >> .hx');
      assert.deepEqual(await opacity(), ['0.7', '1']);
    });

    test('every list replaces the chips drawn before; a missing list draws an empty zone', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B', 'C'), active: 0 });
      await fire({ tabs: tabs('X', 'Y') });
      assert.deepEqual(await chipTexts(), ['X', 'Y']);
      assert.equal(await page.$eval('.htab:first-child', (e) => e.className), 'htab on', 'active 0 when absent');
      await fire(undefined);
      assert.deepEqual(await chipTexts(), []);
      assert.equal(await page.$eval('#htabs', (e) => e.className), 'one');
    });

    test('the active chip is scrolled into view', async () => {
      await openBar();
      // Chips shrink to 56 px before the zone overflows: 24 of them do not fit.
      const many = tabs(...Array.from({ length: 24 }, (_, i) => `T${i}`));
      const place = () => page.$eval('#htabs', (z) => [z.scrollWidth > z.clientWidth,
        z.getBoundingClientRect().toJSON(), z.querySelector('.on').getBoundingClientRect().toJSON()]);
      for (const active of [23, 0]) {
        await fire({ tabs: many, active });
        const [overflows, zone, chip] = await place();
        assert.ok(overflows, 'the zone overflows');
        assert.ok(chip.left >= zone.left - 1 && chip.right <= zone.right + 1, JSON.stringify({ active, zone, chip }));
      }
    });

    test('a list that cannot be drawn is reported', async () => {
      await openBar({ answers: [{ ok: { tabs: tabs('A'), active: 0 } }] });
      await page.waitForSelector('.htab');
      await page.evaluate(() => window.__fake.fire('tabs:changed', window.__fake.throwing('bad list')));
      assert.deepEqual(await reports(), [{ source: 'strip/render', message: 'bad list' }]);
    });
  });

  describe('pointer', () => {
    test('click activates, close button and middle click close, by index of the drawn list', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B', 'C'), active: 0 });
      await page.click('.htab >> nth=2');
      await page.hover('.htab >> nth=1');
      await page.click('.htab >> nth=1 >> .hx');
      await page.click('.htab >> nth=0', { button: 'middle' });
      // Pressed on one chip and released on another is no click.
      const box = async (i) => (await page.$(`.htab >> nth=${i}`)).boundingBox();
      const [b0, b2] = [await box(0), await box(2)];
      await page.mouse.move(b2.x + 20, b2.y + 10);
      await page.mouse.down({ button: 'middle' });
      await page.mouse.move(b0.x + 20, b0.y + 10);
      await page.mouse.up({ button: 'middle' });
      await fire({ tabs: tabs('X', 'Y'), active: 1 });
      await page.click('.htab >> nth=1');
      await settle();
      assert.deepEqual(await actions(), [
        { command: 'tab_activate', args: { index: 2 } },
        { command: 'tab_close_at', args: { index: 1 } },
        { command: 'tab_close_at', args: { index: 0 } },
        { command: 'tab_activate', args: { index: 1 } },
      ]);
    });

    test('right click asks for the native menu at the pointer and suppresses the page menu', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B', 'C'), active: 0 });
      await page.evaluate(() => {
        window.__menus = [];
        window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
      });
      const r = await page.$eval('.htab >> nth=1', (e) => e.getBoundingClientRect().toJSON());
      const x = r.left + 20.4;
      const y = r.top + 10.6;
      await page.mouse.click(x, y, { button: 'right' });
      await settle();
      const sent = await actions();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].command, 'tab_context_menu');
      const a = sent[0].args;
      assert.equal(a.index, 1);
      assert.ok(Number.isInteger(a.x) && Number.isInteger(a.y), JSON.stringify(a));
      assert.ok(Math.abs(a.x - x) <= 1 && Math.abs(a.y - y) <= 1, JSON.stringify({ a, x, y }));
      assert.deepEqual(await page.evaluate(() => window.__menus), [true]);
    });

    test('navigation buttons from the right: back, forward, reload, home; then new tab', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B'), active: 0 });
      const buttons = await page.$$eval('#hnav .hnb', (els) => els
        .map((e, i) => ({ i, x: e.getBoundingClientRect().left, tip: e.title }))
        .sort((a, b) => b.x - a.x));
      assert.deepEqual(buttons.map((b) => b.tip), ['رجوع', 'تقدّم', 'تحديث', 'الصفحة الرئيسية']);
      for (const b of buttons) await page.click(`#hnav .hnb >> nth=${b.i}`);
      assert.equal(await page.$eval('#hadd', (e) => e.title), 'تبويب جديد (Ctrl+T)');
      await page.click('#hadd');
      await settle();
      assert.deepEqual(await actions(), [
        ...['back', 'forward', 'reload', 'home'].map((action) => ({ command: 'tab_navigate', args: { action } })),
        { command: 'tab_new', args: {} },
      ]);
    });

    test('double click on the empty zone opens a tab, on a chip it does not', async () => {
      await openBar();
      await fire({ tabs: tabs('A', 'B'), active: 0 });
      await page.dblclick('.htab >> nth=1');
      await settle();
      assert.ok((await actions()).every((c) => c.command === 'tab_activate'));
      await clearCalls();
      await page.mouse.dblclick(80, 20); // left part of the zone, past the chips
      await settle();
      assert.deepEqual(await actions(), [{ command: 'tab_new', args: {} }]);
    });

    test('the wheel scrolls the chips sideways and never the page', async () => {
      await openBar();
      await fire({ tabs: tabs(...Array.from({ length: 24 }, (_, i) => `T${i}`)), active: 0 });
      await page.evaluate(() => {
        window.__wheels = [];
        window.addEventListener('wheel', (e) => window.__wheels.push(e.defaultPrevented), { passive: true });
      });
      const scroll = () => page.evaluate(() => [document.getElementById('htabs').scrollLeft,
        window.scrollY, document.scrollingElement.scrollTop]);
      assert.deepEqual(await scroll(), [0, 0, 0]);
      await page.mouse.move(500, 20);
      await page.mouse.wheel(0, 150);
      await page.waitForFunction(() => document.getElementById('htabs').scrollLeft !== 0);
      const [left, sy, st] = await scroll();
      assert.ok(left < 0, `down moves towards the later tabs on the left, got ${left}`);
      assert.deepEqual([sy, st], [0, 0]);
      await page.mouse.wheel(40, 0);
      await page.waitForFunction((l) => document.getElementById('htabs').scrollLeft !== l, left);
      assert.ok((await scroll())[0] < left, 'a sideways-only movement scrolls too');
      await page.mouse.wheel(0, -10000);
      await page.waitForFunction(() => document.getElementById('htabs').scrollLeft === 0);
      assert.ok((await page.evaluate(() => window.__wheels)).every((p) => p === true));
    });
  });

  describe('bridge and failures', () => {
    test('a rejected command is reported once, and a failing report is not retried', async () => {
      await openBar({ reject: { tab_activate: 'boom', report_ipc_error: 'log gone' } });
      await fire({ tabs: tabs('A', 'B'), active: 0 });
      await page.click('.htab >> nth=1');
      await settle(300);
      assert.deepEqual(await reports(), [{ source: 'strip/tab_activate', message: 'boom' }]);
    });

    test('without the event operation the bar reports it and still loads', async () => {
      await openBar({ shell: 'noEvents', answers: [{ ok: { tabs: tabs('A'), active: 0 } }] });
      await page.waitForSelector('.htab');
      assert.deepEqual(await reports(), [{ source: 'strip/event', message: 'واجهة الأحداث غير متاحة' }]);
    });

    test('without a bridge the bar is built and its buttons and keys fail quietly', async () => {
      for (const shell of ['none', 'noInvoke']) {
        await openBar({ shell });
        assert.equal(await page.$$eval('#hnav .hnb', (e) => e.length), 4, shell);
        assert.equal(await page.$$eval('#hadd', (e) => e.length), 1, shell);
        if (shell === 'noInvoke') {
          await fire({ tabs: tabs('A', 'B'), active: 1 });
          assert.deepEqual(await chipTexts(), ['A', 'B']);
          await page.click('.htab >> nth=0');
          await page.click('.htab >> nth=0', { button: 'right' });
        }
        await page.click('#hadd');
        await page.click('#hnav .hnb >> nth=0');
        await page.keyboard.press('Control+t');
        await settle();
        assert.deepEqual(errors, [], shell);
        await page.close();
        page = null;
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
      assert.equal(await page.evaluate(() => window.__fake.listeners.length), 0);
      assert.equal(await page.$$eval('#hbar', (e) => e.length), 0);
    });

    test('a second injection into the same document builds nothing', async () => {
      await openBar({ injections: 2, answers: [{ ok: { tabs: tabs('A', 'B'), active: 0 } }] });
      await page.waitForSelector('.htab');
      await settle(300);
      assert.equal(await page.$$eval('#hbar', (e) => e.length), 1);
      assert.equal(await page.$$eval('style', (els) => els.filter((s) => s.textContent.includes('#hbar')).length), 1);
      assert.equal((await calls('tab_list')).length, 1);
      assert.equal(await page.evaluate(() => window.__fake.listeners.length), 1);
      assert.deepEqual(await chipTexts(), ['A', 'B']);
    });
  });

  describe('layout', () => {
    test('zones at fixed places in a 38 px high right-to-left bar', async () => {
      await openBar({ answers: [{ ok: { tabs: tabs('A', 'B'), active: 0 } }] });
      await page.waitForSelector('.htab');
      const g = await page.evaluate(() => {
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
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.args.source === 'strip/geo'), null, { timeout: 4000 });
      const geo = (await calls('report_ipc_error')).filter((c) => c.args.source === 'strip/geo');
      assert.equal(geo.length, 1);
      const box = (bg) => `-?\\d+/-?\\d+/\\d+/\\d+/\\w+/visible/1/${bg.replace(/[()]/g, '\\$&')}`;
      assert.match(geo[0].args.message, new RegExp('^vw=1000x38 dpr=1 vv=1000x38@1 client=1000 body=1000x38' +
        ` bar=0/0/1000/38/block/visible/1/rgba\\(0, 0, 0, 0\\) nav=882/0/118/38/flex/visible/1/rgba\\(0, 0, 0, 0\\)` +
        ` navBtn=${box('rgba(0, 0, 0, 0)')} tabs=40/6/842/32/flex/visible/1/rgba\\(0, 0, 0, 0\\)` +
        ` add=6/6/28/28/flex/visible/1/rgba\\(255, 255, 255, 0.12\\) chip=${box('rgb(255, 255, 255)')}$`));
    });

    test('reduced motion stops transitions and the spinner', async () => {
      await openBar();
      await fire({ tabs: [{ label: 'tab-1', title: 'A', loading: true }, { label: 'tab-2', title: 'B', loading: true }], active: 0 });
      const motion = () => page.evaluate(() => {
        const chip = getComputedStyle(document.querySelector('.htab'));
        const btn = getComputedStyle(document.querySelector('.hnb'));
        const spin = getComputedStyle(document.querySelector('.hl'));
        return [chip.transitionDuration, btn.transitionDuration, spin.animationName, spin.opacity];
      });
      assert.deepEqual(await motion(), ['0.09s, 0.09s', '0.09s, 0.09s', 'hspin', '1']);
      await page.emulateMedia({ reducedMotion: 'reduce' });
      assert.deepEqual(await motion(), ['0s, 0s', '0s, 0s', 'none', '0.6']);
    });
  });
});

webkitSuite('tab bar keys in WebKitGTK (real keys)', (env) => {
  async function openBar() {
    const p = await env.open(`${env.localOrigin}/tabs.html`, {
      size: [1000, 38],
      before: `(${fakeShell})(${JSON.stringify({ shell: 'full', answers: [EMPTY] })});`,
      after: fs.readFileSync(SCRIPT, 'utf8'),
    });
    await waitFor(() => p.eval(() => !!document.getElementById('hbar')), { what: 'the bar' });
    await p.eval((payload) => window.__fake.fire('tabs:changed', payload), { tabs: tabs('A', 'B'), active: 0 });
    await p.eval(() => {
      window.__keys = [];
      document.body.addEventListener('keydown', (e) => {
        if (e.key !== 'Control' && e.key !== 'Shift') window.__keys.push([e.key, e.defaultPrevented]);
      });
    });
    return p;
  }
  const actions = async (p) => (await p.eval(() => window.__fake.calls))
    .filter((c) => c.command !== 'tab_list' && c.command !== 'report_ipc_error')
    .map(({ command, args }) => ({ command, args }));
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
      const p = await openBar();
      await p.layout(layout);
      await p.keys(...keys);
      await waitFor(async () => (await p.eval(() => window.__keys.length)) === seen.length, { what: 'every key' });
      assert.deepEqual(await actions(p), ALL);
      assert.deepEqual(await p.eval(() => window.__keys), seen);
    });
  }

  test('chips and buttons take keyboard focus with the bar ring', async () => {
    const p = await openBar();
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
