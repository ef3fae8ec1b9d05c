// The page bridge of the real program, seen from outside: a right click on a tab opens the native
// tab menu, and a hostile company page that throws everything it can at the bridge gets refusals
// while the program goes on and its log stays one line per entry.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { promisify } from 'node:util';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { popups } from './lib/desktop.mjs';
import { fakeServer } from './lib/fake_server.mjs';
import { LINE } from './lib/log.mjs';
import { inWorld } from './lib/program.mjs';
import { texts } from './lib/texts.mjs';
import { COMPANY_HOST, LOGIN_TITLE, chip, clickIn, goTo, sleep, startMain, waitFor, waitForChips } from './lib/session.mjs';
import { pressKeys, windowSize } from './lib/x11.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });
// The T key of a pc105 keyboard, whatever the layout.
const KEY_T = '28';
const cmdUrl = (c, extra = {}) => `/test/cmd?${new URLSearchParams({ c, ...extra })}`;

// Runs `body` (an async function's text) in a page and waits for what it resolved to.
async function settle(session, body, { timeoutMs = 20000 } = {}) {
  const key = `__e2e_${Math.random().toString(36).slice(2)}`;
  await session.evaluate(`(async () => { ${body} })().then(
    (v) => { window.${key} = { done: true, value: v }; },
    (e) => { window.${key} = { done: true, error: String(e && e.message || e) }; })`);
  const out = await waitFor('the page settles', async () => {
    const r = await session.evaluate(`window.${key}`);
    return r && r.done ? r : undefined;
  }, { timeoutMs });
  if (out.error) throw new Error(`page: ${out.error}`);
  return out.value;
}

describe('page bridge', () => {
  beforeEach(() => inWorld());
  test('a navigation of the page on its way is not cut short by the page layer\'s commands', async (t) => {
    const { p, win, tab1 } = await startMain(t);
    await goTo(tab1, '/test/titled?t=A');
    // The keyboard in the page, by a click into it.
    await clickIn(win, tab1, "document.getElementById('titled')");
    await fakeServer.reset();
    const mark = p.log().length - 1;
    await tab1.evaluate(`location.href = '/test/away?ms=2500'`);
    // Ctrl+T pressed on the way, while the server holds the slow page back, opens its tab, and
    // the page arrives where it was going.
    await waitFor('the slow page asked for', async () => ((await fakeServer.requests('/test/slow')).length ? true : undefined));
    await sleep(300);
    await pressKeys(`ctrl+${KEY_T}`);
    await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-2', 'main') }, { after: mark });
    assert.equal((await fakeServer.requests('/test/slow')).length, 1, 'the slow page asked for once');
    await waitFor('the page at /test/slow', async () =>
      ((await tab1.evaluate('location.pathname + " " + document.readyState')) === '/test/slow complete' ? true : undefined));
  });

  test('a link clicked at the moment of the page layer\'s probe is followed, every time', async (t) => {
    // Each page of the chain is one link to the next, whose answer takes a while; the click comes
    // from 150 ms before the probe is due (1200 ms after the page started) to 12 ms after it, a
    // little later each time and closest together just before it, so that the probe falls due
    // while the navigation is on its way, also just after the click (before the page hears of it).
    const ms = 200;
    const { win } = await startMain(t, { env: { QEL_URL: `https://${COMPANY_HOST}/test/chain?i=0&ms=${ms}` } });
    const size = await windowSize(win);
    await xdotool('mousemove', '--window', win, String(Math.round(size.width / 2)), String(Math.round(size.height / 2)));
    const started = (i) => waitFor(`page ${i} of the chain`, async () => {
      const hit = (await fakeServer.requests('/test/chain-at')).find((r) => new URLSearchParams(r.query).get('i') === String(i));
      return hit ? Number(new URLSearchParams(hit.query).get('t')) : undefined;
    }, { timeoutMs: 10000, every: 10 });
    const tries = 31;
    for (let i = 0; i < tries; i++) {
      const at = await started(i);
      const offset = i < 10 ? -150 + 12 * i : -40 + Math.round(2.5 * (i - 10));
      await sleep(Math.max(at + 1200 + offset - Date.now(), 0));
      await xdotool('click', '1');
      await started(i + 1).catch((e) => { throw new Error(`the click ${offset} ms from the probe was lost: ${e.message}`); });
    }
  });

  test('a right click on a tab opens its menu, which its release leaves open, and the chosen item acts on that tab', async (t) => {
    const { p, win, bar, tab1 } = await startMain(t);
    await goTo(tab1, cmdUrl('tab_new'));
    await waitForChips(bar, [chip('cmd {"c":"tab_new"}'), chip(LOGIN_TITLE, true)]);

    // The first chip, the inactive one, under the pointer: a right click there.
    const [x, y] = await bar.evaluate(`(() => { const r = document.querySelectorAll('#htabs .htab')[0].getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);
    let mark = p.log().length - 1;
    await xdotool('mousemove', '--window', win, String(x), String(y));
    // Held as a person holds it: the menu is up before the release, which must not close it.
    await xdotool('mousedown', '3');
    await sleep(150);
    await xdotool('mouseup', '3');
    await p.waitForLog({ tag: 'menu', message: `قائمة تبويب: main#0 عند ${x},${y}` }, { after: mark });
    // the menu on the screen (it takes the keyboard as it maps), however long a loaded machine takes
    await waitFor('the tab menu on the screen', async () => ((await popups(p.pid)).length ? true : undefined), { timeoutMs: 45000 });
    await sleep(200);
    assert.ok(!p.log().some((e) => e.index > mark && e.tag === 'menu' && e.message.startsWith('فشل عرض القائمة')),
      'the menu was shown');

    // Down to "close the tab" (new, duplicate, reload, copy, then past the separator) and choose it.
    mark = p.log().length - 1;
    for (let i = 0; i < 5; i++) await xdotool('key', 'Down');
    await xdotool('key', 'Return');
    await p.waitForLog({ tag: 'tab', message: texts.tabClosed('tab-1', 1, 0) }, { after: mark });
    await waitForChips(bar, [chip(LOGIN_TITLE, true)]);
    assert.ok(p.running);
  });

  test('a hostile company page is refused everything privileged; the program goes on, one line per entry', async (t) => {
    const { p, bar, tab1, profile } = await startMain(t);
    await goTo(tab1, '/test/titled?t=Hostile');
    const mark = p.log().length - 1;
    const settingsBefore = fs.existsSync(profile.settingsPath) ? fs.readFileSync(profile.settingsPath, 'utf8') : null;

    // Malformed bridge requests of every kind, straight to the relay past the page API.
    await tab1.evaluate(`(() => {
      const send = (d) => dispatchEvent(new CustomEvent('__qel_shell_request', { detail: d }));
      for (const d of ['{"kind":0}', '{"id":1e9,"command":5}', '{"id":1e9+1,"command":"x","args":[]}', '[]', 'null', '{',
        '{"id":1e9,"command":"x","args":{"a":' + '['.repeat(200000) + ']'.repeat(200000) + '}}',
        JSON.stringify({ id: 1e9, command: 'x', args: { t: 'a'.repeat(2000000) } }),
        '{"id":1e9,"command":"tab_new"}\\u0000', 42, undefined, { command: 'tab_new' }]) send(d);
    })()`);

    // Every malformed request that carries an id, of every kind a page can send, is answered
    // with an error text.
    const answers = await settle(tab1, `
      const got = new Map();
      addEventListener('__qel_shell_reply', (e) => { try { const d = JSON.parse(e.detail); got.set(d.id, d); } catch (x) {} }, true);
      const send = (d) => dispatchEvent(new CustomEvent('__qel_shell_request', { detail: d }));
      const requests = [
        { id: 7001, command: 5 },
        { id: 7002, command: '' },
        { id: 7003, command: 'x'.repeat(200) },
        { id: 7004, command: 'tab_report_title' },
        { id: 7005, command: 'tab_report_title', args: [] },
        { id: 7006, command: 'tab_report_title', args: { title: 5 } },
        { id: 7007, command: 'ai_capture_window', args: 'x' },
        { id: 7008, command: 'plugin:event|listen', args: { event: 5, handler: 'x' } },
        { id: 7009, command: 'plugin:event|unlisten', args: { event: 'e', eventId: -1 } },
        { id: 7010, command: 'plugin:clipboard-manager|write_text', args: { text: { a: 1 } } },
        { id: 7011, command: 'plugin:window|close', args: [] },
      ];
      for (const r of requests) send(JSON.stringify(r));
      send('{"id":7012,"command":"x","args":{"a":' + '['.repeat(200000) + ']'.repeat(200000) + '}}');
      const ids = [...requests.map((r) => r.id), 7012];
      for (let i = 0; i < 200 && ids.some((id) => !got.has(id)); i++) await new Promise((r) => setTimeout(r, 50));
      return ids.map((id) => [id, got.get(id) ?? null]);`);
    for (const [id, a] of answers) {
      assert.ok(a, `request ${id} is answered`);
      assert.equal(a.ok, false, `request ${id}: ${JSON.stringify(a)}`);
      assert.ok(typeof a.error === 'string' && a.error.length > 0, `request ${id}: ${JSON.stringify(a)}`);
    }

    // Malformed page commands on the navigation channel: each is dropped with its line.
    const b64url = (text) => Buffer.from(text).toString('base64url');
    for (const [d, line] of [['!!!', texts.badEncoding], [b64url('not json'), texts.badJson],
      ['A'.repeat(20000), texts.tooLarge], [b64url('['.repeat(100) + ']'.repeat(100)), texts.badJson]]) {
      const before = p.log().length - 1;
      await tab1.evaluate(`location.href = '/__qelcmd__?d=${d}'`);
      await p.waitForLog({ tag: 'cmd', message: line }, { after: before });
    }

    // Forged local-only commands, built-in operations it is not granted, and one granted that
    // nothing of ours calls; each must be refused with a text.
    const refusals = await settle(tab1, `
      const calls = [
        ['save_settings', { serverUrl: 'https://${COMPANY_HOST}', deviceKey: 'stolen', agentEnabled: true, autostart: false }],
        ['clear_key', {}], ['get_status', {}], ['tab_new', {}], ['read_log_tail', {}],
        ['report_ipc_error', { source: 'x', message: 'y' }],
        ['plugin:autostart|enable', {}], ['plugin:clipboard-manager|read_text', {}], ['plugin:opener|open_path', { path: '/' }],
        ['plugin:updater|check', {}],
      ];
      const out = {};
      for (const [c, a] of calls) {
        out[c] = await window.__QEL_SHELL.core.invoke(c, a).then(() => 'served', (e) => String(e));
      }
      return out;`);
    assert.deepEqual(refusals, {
      save_settings: 'command save_settings is not allowed for this page',
      clear_key: 'command clear_key is not allowed for this page',
      get_status: 'command get_status is not allowed for this page',
      tab_new: 'command tab_new is not allowed for this page',
      read_log_tail: 'command read_log_tail is not allowed for this page',
      report_ipc_error: 'command report_ipc_error is not allowed for this page',
      'plugin:autostart|enable': 'Command plugin:autostart|enable not allowed by ACL',
      'plugin:clipboard-manager|read_text': 'Command plugin:clipboard-manager|read_text not allowed by ACL',
      'plugin:opener|open_path': 'Command plugin:opener|open_path not allowed by ACL',
      'plugin:updater|check': 'command plugin:updater|check not found',
    });

    // A same-origin frame calling through its parent is the company page's call, and as limited.
    const fromFrame = await settle(tab1, `
      const f = document.createElement('iframe');
      f.src = '/test/titled?t=inner';
      await new Promise((r) => { f.onload = r; document.body.appendChild(f); });
      return f.contentWindow.eval("parent.__QEL_SHELL.core.invoke('clear_key', {}).then(() => 'served', (e) => String(e))");`);
    assert.equal(fromFrame, 'command clear_key is not allowed for this page');

    // Forged log lines, on every channel a page has: a diag command, a title, a command name.
    const forged = '\n2026-01-01 00:00:00Z | PANIC   | forged';
    const diag = Buffer.from(JSON.stringify({ c: 'diag', a: `x${forged}` })).toString('base64url');
    await goTo(tab1, `/test/titled?t=${encodeURIComponent('Hostile')}`);
    await tab1.evaluate(`location.href = '/__qelcmd__?d=${diag}'`);
    await settle(tab1, `await window.__QEL_SHELL.core.invoke('tab_report_title', { title: ${JSON.stringify(`T${forged}`)} });
      await window.__QEL_SHELL.core.invoke(${JSON.stringify(`nope${forged}`)}, {}).catch(() => {});`);
    await p.waitForLog({ tag: 'diag', message: 'x\\n2026-01-01 00:00:00Z | PANIC   | forged' }, { after: mark });

    // A command flood, on the title channel through the page's own command.
    const flood = Buffer.from(JSON.stringify({ c: 'diag', a: 'flood' })).toString('base64');
    await settle(tab1, `
      const all = [];
      for (let i = 0; i < 1000; i++) all.push(window.__QEL_SHELL.core.invoke('tab_report_title', { title: '\\u0001QELCMD:${flood}' }));
      await Promise.all(all);`, { timeoutMs: 60000 });
    // Its lines are past the page's ration of log lines by now: they are counted at the end (below).

    // Floods on the navigation channel and of ordinary navigations of the page's own host: the
    // commands are taken and no thread is started per navigation.
    const threads = () => Number(/^Threads:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p.pid}/status`, 'utf8'))[1]);
    const idle = threads();
    let most = idle;
    const sampling = setInterval(() => { most = Math.max(most, threads()); }, 20);
    const navFlood = b64url(JSON.stringify({ c: 'diag', a: 'navflood' }));
    await settle(tab1, `
      const tick = () => new Promise((r) => setTimeout(r, 2));
      for (let i = 0; i < 300; i++) { location.href = '/__qelcmd__?d=${navFlood}'; await tick(); }
      for (let i = 0; i < 300; i++) { location.hash = 'h' + i; await tick(); }`, { timeoutMs: 60000 });
    const flooded = Date.now();
    // By now the page has spent its ration of log lines: what the filter saw is counted in one
    // line at the end (below).
    await sleep(1000);
    clearInterval(sampling);
    assert.ok(most - idle < 40, `threads went from ${idle} to ${most}`);

    // The program goes on: its tab bar and its page commands still work.
    await sleep(500);
    assert.ok(p.running, p.describe());
    // The engine itself lets a page start 200 navigations in any 10 s (WebKitGTK 2.54 on) and
    // drops the rest without a word: the page's next one waits until the flood is out of that window.
    await sleep(Math.max(0, flooded + 10500 - Date.now()));
    await goTo(tab1, cmdUrl('tab_new'));
    await waitForChips(bar, [chip('cmd {"c":"tab_new"}'), chip(LOGIN_TITLE, true)]);

    const after = p.log().filter((e) => e.index > mark);
    assert.ok(!after.some((e) => e.tag === 'PANIC' || e.tag === 'FATAL'), p.describe());
    for (const c of ['save_settings', 'clear_key', 'plugin:autostart|enable'])
      assert.ok(after.some((e) => e.tag === 'acl' && e.message.startsWith(`رُفض نداء الصفحة ${c} من tab-1 في main`)), c);
    // Every physical line of the log is one entry of its own.
    const raw = fs.readFileSync(profile.logPath, 'utf8').split('\n').filter(Boolean);
    for (const line of raw) assert.match(line, LINE);
    assert.equal(fs.existsSync(profile.settingsPath) ? fs.readFileSync(profile.settingsPath, 'utf8') : null, settingsBefore,
      'the settings are as they were');
    // The floods' navigations reached the filter: the lines past the page's ration are counted.
    p.signal('SIGTERM');
    await p.waitExit({ timeoutMs: 15000 });
    const lost = p.log().filter((e) => e.index > mark && e.tag === 'log')
      .map((e) => /^… و(\d+) سطرًا آخر من tab-1 — لم يُكتب$/.exec(e.message)).filter(Boolean)
      .reduce((a, m) => a + Number(m[1]), 0);
    assert.ok(lost >= 600, `lines counted past the ration: ${lost}`);
  });
});
