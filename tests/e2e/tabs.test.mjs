// Browser windows and tabs of the real program, seen from outside: the window on the display
// (its title, a screenshot), the tab bar's chips and the tab pages through WebKit's remote
// inspector, the program's log, and what the fake company server was asked for.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { InspectorSession, listTargets } from './lib/inspector.mjs';
import { LOCAL_ORIGIN, inWorld, makeProfile, repoRoot } from './lib/program.mjs';
import { texts } from './lib/texts.mjs';
import { closeByWindowManager, findWindows, pixel, screenshot, waitForWindow, windowName, windowSize } from './lib/x11.mjs';
import { findTrayIcon, startTrayer } from './lib/desktop.mjs';
import {
  COMPANY_HOST, LOGIN_TITLE, OTHER_HOST, PRODUCT, chip, chips, clickIn, goTo, sleep, startMain, waitFor, waitForChips, waitForTitle,
} from './lib/session.mjs';

const run = promisify(execFile);
const BAR_HEIGHT = 38;

// The tab bar's colour as the theme defines it: --chrome-bg, through the variables it names.
function themeBarColour() {
  const css = fs.readFileSync(path.join(repoRoot, 'dist/theme.css'), 'utf8');
  const vars = Object.fromEntries([...css.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  let value = vars['--chrome-bg'];
  for (let m; (m = /^var\((--[\w-]+)\)$/.exec(value));) value = vars[m[1]];
  assert.match(value ?? '', /^#[0-9a-f]{6}$/i, 'the theme gives the bar a plain colour');
  return value.toLowerCase();
}

// The system's browser, as the desktop finds it for the profile: the handler of http and https
// links in its own applications folder, which notes each address it is given. Returns the
// addresses noted so far.
function systemBrowser(profile) {
  const apps = path.join(profile.home, '.local/share/applications');
  const config = path.join(profile.home, '.config');
  const noted = path.join(profile.root, 'browser-opened');
  const browser = path.join(profile.root, 'browser');
  fs.mkdirSync(apps, { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${noted}'\n`, { mode: 0o755 });
  fs.writeFileSync(path.join(apps, 'e2e-browser.desktop'), ['[Desktop Entry]', 'Type=Application', 'Name=Browser of the test',
    `Exec=${browser} %u`, 'MimeType=x-scheme-handler/http;x-scheme-handler/https;', 'NoDisplay=true', ''].join('\n'));
  fs.writeFileSync(path.join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n');
  return () => (fs.existsSync(noted) ? fs.readFileSync(noted, 'utf8').split('\n').filter(Boolean) : []);
}

const cmdUrl = (c, extra = {}) => `/test/cmd?${new URLSearchParams({ c, ...extra })}`;
const base64url = (text) => Buffer.from(text, 'utf8').toString('base64url');

describe('browser windows and tabs', () => {
  beforeEach(() => inWorld());
  test('main opens with its 38 px tab bar in the bar colour and a first tab on the start page', async (t) => {
    await fakeServer.reset();
    const { p, win, bar, tab1 } = await startMain(t);
    await waitForChips(bar, [chip(LOGIN_TITLE, true)]);

    const starts = await fakeServer.requests('/web/login');
    assert.equal(starts.length, 1, JSON.stringify(starts));
    assert.deepEqual([starts[0].scheme, starts[0].host, starts[0].query], ['https', COMPANY_HOST, 'redirect=%2Fqel%2Fcheckin']);
    assert.equal(await tab1.evaluate('location.href'), `https://${COMPANY_HOST}/web/login?redirect=%2Fqel%2Fcheckin`);

    // The bar and the tab fill the window's width whatever size the window manager gave it.
    const size = await windowSize(win);
    assert.deepEqual(await bar.evaluate('[innerWidth, innerHeight]'), [size.width, BAR_HEIGHT]);
    assert.deepEqual(await tab1.evaluate('[innerWidth, innerHeight]'), [size.width, size.height - BAR_HEIGHT]);

    const colour = themeBarColour();
    const shot = await screenshot(path.join(p.profile.root, 'main.png'), win);
    // Left of the chips, which start at the right in this right-to-left bar, and clear of the
    // new-tab button at the left edge.
    const x = Math.round(size.width / 3);
    for (const y of [0, 3, 19, BAR_HEIGHT - 1]) assert.equal(await pixel(shot, x, y), colour, `bar pixel ${x},${y}`);
    assert.notEqual(await pixel(shot, x, BAR_HEIGHT), colour, 'the page starts right below the bar');
  });

  test('the window title follows the active tab\'s page title', async (t) => {
    const { win, bar, tab1 } = await startMain(t);
    await waitForTitle(win, `${LOGIN_TITLE} — ${PRODUCT}`);
    const cases = [
      ['Sales - Odoo', `Sales — ${PRODUCT}`],
      ['  Odoo  ', PRODUCT],
      ['مبيعات', `مبيعات — ${PRODUCT}`],
    ];
    for (const [title, want] of cases) {
      await goTo(tab1, `/test/titled?${new URLSearchParams({ t: title })}`);
      await waitForTitle(win, want);
    }
    await waitForChips(bar, [chip('مبيعات', true)]);
  });

  test('page commands on the navigation channel open, cycle and close tabs; the server never sees them', async (t) => {
    await fakeServer.reset();
    const { p, win, bar, tab1 } = await startMain(t);
    await goTo(tab1, '/test/titled?t=First');
    await waitForChips(bar, [chip('First', true)]);
    const cmdPage = (c) => `cmd ${JSON.stringify(c)}`;

    // New tab: a new active tab on the start page; the sending page stays where it was.
    let mark = p.log().length - 1;
    await goTo(tab1, cmdUrl('tab_new'));
    await p.waitForLog({ tag: 'nav', message: 'tab-1 /__qelcmd__' }, { after: mark });
    await p.waitForLog({ tag: 'cmd', message: texts.fromPage('tab_new', 'main') }, { after: mark });
    await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') }, { after: mark });
    await p.waitForLog({ tag: 'open', message: texts.openOk(texts.actionNewTab) }, { after: mark });
    await waitForChips(bar, [chip(cmdPage({ c: 'tab_new' })), chip(LOGIN_TITLE, true)]);
    await waitForTitle(win, `${LOGIN_TITLE} — ${PRODUCT}`);
    assert.equal(await tab1.evaluate('location.pathname'), '/test/cmd', 'the sending page stays');

    // The sending page is behind the new tab now: what it sends changes nothing in front, and
    // the burst of refusals has one line.
    mark = p.log().length - 1;
    await goTo(tab1, cmdUrl('tab_cycle', { a: 'prev', form: 'std' }));
    await p.waitForLog({ tag: 'cmd', message: texts.fromPage('tab_cycle', 'main') }, { after: mark });
    await p.waitForLog({ tag: 'cmd', message: /^رُفضت أوامر تبويب ونافذة من tab-1 وهو ليس التبويب الظاهر ولا نقرة عليه — العدد 1$/ }, { after: mark });
    const prev = cmdPage({ c: 'tab_cycle', a: 'prev' });
    assert.deepEqual(await chips(bar), [chip(prev), chip(LOGIN_TITLE, true)]);

    // In front again (a click on its chip), it switches: backwards, sent in standard Base64
    // with padding, wraps to the last tab; digit 9 is the last tab too.
    const toFirst = async () => {
      await clickIn(win, bar, "document.querySelectorAll('#htabs .htab')[0]", { view: 'bar' });
      await waitFor('the first tab in front', async () => ((await chips(bar))[0].on || undefined));
    };
    await toFirst();
    await goTo(tab1, cmdUrl('tab_cycle', { a: 'prev', form: 'std' }));
    await waitForChips(bar, [chip(prev), chip(LOGIN_TITLE, true)]);
    await waitForTitle(win, `${LOGIN_TITLE} — ${PRODUCT}`);
    await toFirst();
    await goTo(tab1, cmdUrl('tab_digit', { n: '9' }));
    await waitForChips(bar, [chip(cmdPage({ c: 'tab_digit', n: 9 })), chip(LOGIN_TITLE, true)]);

    // Payloads that are refused, each with its own line; nothing opens or closes.
    const refused = [
      ['a+b', texts.badEncoding],
      [base64url('not json'), texts.badJson],
      [base64url('{"c":"no_such_command"}'), texts.unknownCommand('no_such_command')],
      [base64url('[1,2]'), texts.unknownCommand('')],
    ];
    for (const [d, line] of refused) {
      mark = p.log().length - 1;
      await tab1.evaluate(`location.href = '/__qelcmd__?d=${d}'`);
      await p.waitForLog({ tag: 'cmd', message: line }, { after: mark });
    }
    await sleep(300);
    assert.equal((await chips(bar)).length, 2);
    assert.equal(await tab1.evaluate('location.pathname'), '/test/cmd');

    // Close current, sent from the first tab in front: that tab closes, never another.
    await toFirst();
    mark = p.log().length - 1;
    await tab1.evaluate(`location.href = ${JSON.stringify(cmdUrl('tab_close_current'))}; true`);
    await p.waitForLog({ tag: 'tab', message: texts.tabClosed('tab-1', 1, 0) }, { after: mark });
    await waitForChips(bar, [chip(LOGIN_TITLE, true)]);

    const all = await fakeServer.requests();
    assert.deepEqual(all.filter((r) => r.path.startsWith('/__qelcmd__')), [], 'the command path never reaches the server');
    assert.ok(all.some((r) => r.path === '/test/cmd'), 'the command pages themselves were loaded from the server');
  });

  test('a page command in a title opens a tab; the marked title is never shown', async (t) => {
    await fakeServer.reset();
    const { p, win, bar, tab1 } = await startMain(t);
    const mark = p.log().length - 1;
    await goTo(tab1, '/test/title-cmd?c=tab_new');
    await p.waitForLog({ tag: 'cmd', message: texts.fromPage('tab_new', 'main') }, { after: mark });
    await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') }, { after: mark });
    assert.ok(!p.log().some((e) => e.index > mark && e.tag === 'nav' && e.message.includes('/__qelcmd__')),
      'the title channel needs no command navigation');
    await waitForChips(bar, [chip('title command'), chip(LOGIN_TITLE, true)]);
    await waitForTitle(win, `${LOGIN_TITLE} — ${PRODUCT}`);
    assert.match(await tab1.evaluate('document.title'), /^\u0001QELCMD:/, 'the page did set the marked title');
  });

  test('closing the window hides it to the tray and the process lives on; a second launch shows it again; with the tray gone a close minimises', async (t) => {
    const { p, win, bar, tab1, launchAgain } = await startMain(t);
    await goTo(tab1, '/test/titled?t=Kept');
    await waitForTitle(win, `Kept — ${PRODUCT}`);
    // A close hides the window only while a tray shows the icon to bring it back from.
    const tray = await startTrayer(t);
    await waitFor('the tray icon', async () => (await findTrayIcon(p.pid)) ?? undefined);

    const mark = p.log().length - 1;
    await closeByWindowManager(win);
    await p.waitForLog({ tag: 'hide', message: texts.closeHides }, { after: mark });
    // The tray icon is a window of the process too: the browser window is told by its title
    // (xdotool takes a window that meets any one condition, so the title alone).
    const browser = { name: '^Kept — ' };
    await waitFor('the window is hidden', async () => ((await findWindows(browser)).length === 0 ? true : undefined));
    await sleep(500);
    assert.ok(p.running, 'the process lives on');
    assert.deepEqual(await chips(bar), [chip('Kept', true)], 'the tabs stay');

    const second = launchAgain();
    assert.deepEqual(await second.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, second.describe());
    await p.waitForLog({ tag: 'single', message: texts.secondHidden }, { after: mark });
    const shown = await waitForWindow(browser, { timeoutMs: 10000 });
    assert.equal(await windowName(shown), `Kept — ${PRODUCT}`);
    assert.deepEqual(await chips(bar), [chip('Kept', true)], 'the same tab and page, no new one');
    assert.equal(await tab1.evaluate('location.pathname'), '/test/titled');

    // The tray goes away: a close now minimises the window, which stays within reach.
    tray.kill('SIGKILL');
    await waitFor('the tray gone', async () => ((await findWindows({ name: '^panel$' })).length === 0 ? true : undefined));
    await sleep(500);  // the icon hears that its tray went
    const again = p.log().length - 1;
    await closeByWindowManager(shown);
    await p.waitForLog({ tag: 'hide', message: 'إغلاق النافذة → تصغير: لا يظهر رمز البرنامج في شريط المهام ليعيدها' }, { after: again });
  });

  // Each link clicked with the real mouse, as the user does, from the page of links in the first tab.
  test('links clicked with the mouse land in place, in a background or a new tab, in a new window or in the system browser', async (t) => {
    const profile = makeProfile();
    const opened = systemBrowser(profile);
    const { p, port, win, bar, tab1 } = await startMain(t, { profile });
    const links = `/test/links?other=${OTHER_HOST}`;
    const own = `https://${COMPANY_HOST}/test/target?from=own-host`;
    const other = `https://${OTHER_HOST}/test/target?from=other-host`;
    const link = (id) => `document.getElementById('${id}')`;
    const viewsAt = async (url) => (await listTargets(port)).filter((v) => v.url === url).length;
    await goTo(tab1, links);
    await waitForChips(bar, [chip('Links', true)]);
    await fakeServer.reset();

    // The other host's link goes to the system's browser, with or without Ctrl; the tab stays.
    await clickIn(win, tab1, link('other-host'));
    await waitFor('the system browser given the link', async () => (opened().length === 1 ? true : undefined));
    await sleep(900);  // past the page layer's guard against a second alternative open
    await clickIn(win, tab1, link('other-host'), { keys: ['ctrl'] });
    await waitFor('the system browser given the link again', async () => (opened().length === 2 ? true : undefined));
    assert.deepEqual(opened(), [other, other]);

    // The own host's link, opened elsewhere by the button and keys held, one after the other.
    const cases = [
      // [what, click, action of the log, its tab's line, chips after it]
      ['Ctrl: a background tab', { keys: ['ctrl'] }, texts.actionOpenUrlBg, texts.tabOpenedBehind('tab-2', 'main'),
        [chip('Links', true), chip('Target')]],
      ['the middle button: a background tab', { button: 2 }, texts.actionOpenUrlBg, texts.tabOpenedBehind('tab-3', 'main'),
        [chip('Links', true), chip('Target'), chip('Target')]],
      ['Ctrl+Shift: a tab in front', { keys: ['ctrl', 'shift'] }, texts.actionOpenUrl, texts.tabOpened('tab-4', 'main'),
        [chip('Links'), chip('Target'), chip('Target'), chip('Target', true)]],
    ];
    let views = await viewsAt(own);
    for (const [what, click, action, line, want] of cases) {
      await t.test(what, async () => {
        const mark = p.log().length - 1;
        await sleep(900);
        await clickIn(win, tab1, link('own-host'), click);
        await p.waitForLog({ tag: 'open', message: texts.openOk(action) }, { after: mark });
        await p.waitForLog({ tag: 'tab', message: line }, { after: mark });
        // Chips in the order of the bar, which is right to left: compared as a set of titles, with the active one.
        await waitFor(`the chips ${JSON.stringify(want)}`, async () => {
          const now = await chips(bar);
          const key = (list) => JSON.stringify(list.map((c) => `${c.title}${c.on ? '*' : ''}`).sort());
          return key(now) === key(want) && now.every((c) => !c.loading) ? now : undefined;
        });
        await waitFor('the new tab on the link\'s page', async () => ((await viewsAt(own)) === views + 1 ? true : undefined));
        views += 1;
        assert.equal(await tab1.evaluate('location.pathname'), '/test/links', 'the first tab stays on its page');
      });
    }

    // Back to the first tab by a click on its chip, then Shift: a new window.
    const first = await bar.evaluate(`[...document.querySelectorAll('#htabs .htab')].findIndex((c) => c.querySelector('.ht').textContent === 'Links')`);
    await clickIn(win, bar, `document.querySelectorAll('#htabs .htab')[${first}]`, { view: 'bar' });
    await waitFor('the first tab in front', async () => ((await chips(bar)).find((c) => c.on)?.title === 'Links' ? true : undefined));
    await t.test('Shift: a new window', async () => {
      const mark = p.log().length - 1;
      await sleep(900);
      const before = await findWindows({ pid: p.pid });
      await clickIn(win, tab1, link('own-host'), { keys: ['shift'] });
      await p.waitForLog({ tag: 'open', message: texts.openOk(texts.actionNewWindow) }, { after: mark });
      await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-5', 'win-\\d+') }, { after: mark });
      // (a new window starts a web process of its own, which a busy machine gives late)
      await waitFor('a second window on the screen', async () => ((await findWindows({ pid: p.pid })).length === before.length + 1 ? true : undefined), { timeoutMs: 45000 });
      await waitFor('its tab on the link\'s page', async () => ((await viewsAt(own)) === views + 1 ? true : undefined), { timeoutMs: 45000 });
      assert.equal((await chips(bar)).length, 4, 'no tab more in the first window');
    });

    // A plain click follows the link in place, in the first window again.
    await run('xdotool', ['windowactivate', '--sync', win], { timeout: 5000 });
    await sleep(900);
    await clickIn(win, tab1, link('own-host'));
    await waitFor('the own-host link loads in place', async () => (
      (await tab1.evaluate('location.search + " " + document.readyState')) === '?from=own-host complete' ? true : undefined));
    const seen = (await fakeServer.requests()).map((r) => `${r.scheme}://${r.host}${r.path}?${r.query}`);
    assert.deepEqual(seen, Array(5).fill(own), 'the server saw the own host\'s link five times, the other host\'s never');
    assert.deepEqual(opened(), [other, other], 'nothing more went to the system browser');
  });

  test('navigations past the page layer to another host or to plain http are cancelled', async (t) => {
    const { p, tab1 } = await startMain(t);
    await goTo(tab1, `/test/links?other=${OTHER_HOST}`);
    await fakeServer.reset();
    for (const id of ['other-host', 'plain-http']) {
      const mark = p.log().length - 1;
      await tab1.evaluate(`location.href = document.getElementById('${id}').href`);
      await p.waitForLog({ tag: 'nav', message: 'tab-1 /test/target' }, { after: mark });
    }
    // A navigation on the own host shows that the tab does go where it is sent; once it has
    // loaded, the cancelled ones have long had their chance.
    await goTo(tab1, '/test/target?from=own-host');
    const seen = (await fakeServer.requests()).map((r) => `${r.scheme}://${r.host}${r.path}?${r.query}`);
    assert.deepEqual(seen, [`https://${COMPANY_HOST}/test/target?from=own-host`]);
  });

  // Tabs share web processes, five to one; the bar has its own. A page's long script holds up
  // the tabs of its own process, but not the bar, nor the tabs of another process.
  test('tabs share web processes five to one; a busy page holds up neither the tab bar nor other processes', async (t) => {
    const { p, port, bar, tab1, launchAgain } = await startMain(t);
    for (let n = 2; n <= 6; n++) {
      const mark = p.log().length - 1;
      const second = launchAgain();
      await p.waitForLog({ tag: 'tab', message: texts.tabOpened(`tab-${n}`, 'main') }, { after: mark });
      await second.waitExit({ timeoutMs: 15000 });
    }
    await waitForChips(bar, [1, 2, 3, 4, 5, 6].map((n) => chip(LOGIN_TITLE, n === 6)));

    const children = (pid) => fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ').filter(Boolean);
    const web = children(p.pid).filter((c) => fs.readFileSync(`/proc/${c}/comm`, 'utf8').startsWith('WebKitWebProces'));
    assert.equal(web.length, 3, 'the bar, tabs 1-5, tab 6');

    // The inspector lists the pages in the order they were made: the bar, then tab-1, tab-2, …
    const order = (target) => Number(/\/socket\/\d+\/(\d+)\//.exec(target.socket)[1]);
    const tabs = (await listTargets(port)).filter((v) => !v.url.startsWith(LOCAL_ORIGIN)).sort((a, b) => order(a) - order(b));
    assert.equal(tabs.length, 6);
    // tab-1 already has its session (a page takes one inspector at a time); the others open theirs.
    const busy = tab1;
    const [sameProcess, otherProcess] = await Promise.all([tabs[1], tabs[5]].map((v) => InspectorSession.open(port, v)));
    t.after(() => { for (const s of [sameProcess, otherProcess]) s.close(); });

    // Each page of a shared process still has its own way to the program.
    for (const tab of [sameProcess, otherProcess]) {
      await tab.evaluate(`window.__answer = null; window.__QEL_SHELL.core.invoke('tab_list')
        .then(() => { window.__answer = 'ok'; }, (e) => { window.__answer = 'error ' + e; })`);
      const answer = await waitFor('an answer to the page', async () => (await tab.evaluate('window.__answer')) ?? undefined);
      assert.match(String(answer), /^(ok|error .+)$/);
    }

    const watch = `(() => { const lag = { max: 0, last: performance.now() }; window.__lag = lag;
      setInterval(() => { const t = performance.now(); lag.max = Math.max(lag.max, t - lag.last); lag.last = t; }, 20); })()`;
    for (const s of [bar, sameProcess, otherProcess]) await s.evaluate(watch);
    await sleep(300);
    for (const s of [bar, sameProcess, otherProcess]) await s.evaluate('window.__lag.max = 0');
    await busy.evaluate('setTimeout(() => { const end = Date.now() + 4000; while (Date.now() < end); }, 0)');
    await sleep(5000);
    const [barGap, sameGap, otherGap] = await Promise.all([bar, sameProcess, otherProcess].map((s) => s.evaluate('window.__lag.max')));
    assert.ok(sameGap > 3000, `tab-2 shares tab-1's process, so it waited for the script (${sameGap} ms)`);
    assert.ok(barGap < 2000, `the tab bar kept running (${barGap} ms)`);
    assert.ok(otherGap < 2000, `tab-6, in another process, kept running (${otherGap} ms)`);
  });
});
