// What a hostile company page can make the real program do without the user: open tabs, windows
// and the system's browser (bounded unless a real X click or key on the page came first), fill
// the log (rationed per page, so that the history stays), and leave a tab blank by a redirect out
// of the company (the tab says why).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { beforeEach, describe, test } from 'node:test';
import { fakeServer } from './lib/fake_server.mjs';
import { InspectorSession, listTargets } from './lib/inspector.mjs';
import { inWorld } from './lib/program.mjs';
import { said, texts } from './lib/texts.mjs';
import { COMPANY_HOST, goTo, sleep, startMain, waitFor } from './lib/session.mjs';
import { findWindows, screenshot } from './lib/x11.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });
const BAR = 38;
// The program's bounds (README): a page's opens without a press, per minute.
const UNPROMPTED_PER_PAGE = 3;
const FOREIGN = 'https://elsewhere.example';

const WORDS = '<p>A page with words enough for the page layer to take it for a loaded one.</p>';
const html = (title, body, script = '') => `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${title}</title></head>
<body>${WORDS}${body}<script>${script}</script></body></html>`;
const page = (p, body, extra = {}) => fakeServer.script({ method: 'GET', path: p, body, headers: { 'content-type': 'text/html; charset=utf-8' }, ...extra });

// The system's browser, as the desktop starts it for an https address: a recorder that notes
// each address it was started for.
function installBrowserRecorder(profile) {
  const file = path.join(profile.root, 'launches.txt');
  const bin = path.join(profile.root, 'browser');
  fs.writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`, { mode: 0o755 });
  const apps = path.join(profile.home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'recorder.desktop'), `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${bin} %u\n` +
    'MimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/qeldrive;\nNoDisplay=true\n');
  fs.mkdirSync(path.join(profile.home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(profile.home, '.config/mimeapps.list'), '[Default Applications]\n' +
    'x-scheme-handler/https=recorder.desktop\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/qeldrive=recorder.desktop\n');
  return () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);
}

// The program and every process below it (its web and network processes): PSS and RSS in MiB.
function treeMemory(pid) {
  const parents = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      parents.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) for (const [c, pp] of parents) if (pp === tree[i]) tree.push(c);
  let pss = 0;
  let rss = 0;
  for (const p of tree) {
    try {
      const roll = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+)/m.exec(roll)?.[1] ?? 0);
      rss += Number(/^Rss:\s+(\d+)/m.exec(roll)?.[1] ?? 0);
    } catch { /* gone */ }
  }
  return { processes: tree.length, pssMiB: Math.round(pss / 1024), rssMiB: Math.round(rss / 1024) };
}

const companyTabs = async (port) => (await listTargets(port)).filter((v) => v.url.startsWith(`https://${COMPANY_HOST}/`));
const blockedLine = (tab) => new RegExp(`^حُجبت طلبات فتح من ${tab} بلا نقرة ولا مفتاح — العدد (\\d+)$`);

// 1000 asks on each road, paced so that the engine does not fold them together.
const FLOOD = `
  const target = (i) => '/bounds/target?i=' + i;
  const roads = {
    relative: (i) => window.open(target(i)),
    absolute: (i) => window.open(location.origin + target(i)),
    foreign: (i) => window.open('${FOREIGN}/page?i=' + i),
    frame: (i) => frame.contentWindow.open('${FOREIGN}/frame?i=' + i),
    frameOwn: (i) => frame.contentWindow.open(location.origin + target(i)),
    window: (i) => { location.href = '/__qelcmd__?d=' + btoa(JSON.stringify({ c: 'window_new' })); },
  };
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  window.__asked = 0;
  (async () => {
    for (let i = 0; i < 1000; i++) {
      for (const road of Object.values(roads)) { try { road(i); } catch (e) {} window.__asked++; }
      await new Promise((r) => setTimeout(r, 4));
    }
    window.__done = true;
  })();`;

describe('what a page may cause without the user', () => {
  beforeEach(() => inWorld());
  test('a page that calls window.open a thousand times on every road opens three; one toast counts the rest; memory stays', async (t) => {
    await fakeServer.reset();
    const { p, port, win, bar, tab1, profile } = await startMain(t);
    const launches = installBrowserRecorder(profile);
    await page('/bounds/target', html('Target', '<p>opened</p>'));
    await page('/bounds/flood', html('Flood', '<p id="flood">flood</p>', FLOOD));
    await goTo(tab1, '/test/titled?t=Start');
    await sleep(3000);
    const before = treeMemory(p.pid);

    const mark = p.log().length - 1;
    await goTo(tab1, '/bounds/flood');
    const started = Date.now();
    await waitFor('the page has asked 6000 times', async () => ((await tab1.evaluate('window.__done === true')) || undefined), { timeoutMs: 120000 });
    const done = Date.now();
    // A burst ends once the page has stopped for a while, or a minute after it began.
    const line = await p.waitForLog({ tag: 'open', message: blockedLine('tab-1') }, { after: mark, timeoutMs: 30000 });
    t.diagnostic(`asking took ${done - started} ms; its line came ${Date.now() - done} ms later`);
    const blocked = Number(blockedLine('tab-1').exec(line.message)[1]);

    const tabs = (await companyTabs(port)).length - 1;
    const windows = (await findWindows({ pid: p.pid })).length - 1;
    const opened = launches();
    t.diagnostic(`blocked ${blocked}, tabs ${tabs}, windows ${windows}, launches ${opened.length}`);
    assert.ok(tabs + windows + opened.length <= UNPROMPTED_PER_PAGE, `opened ${tabs} tabs, ${windows} windows, ${opened.length} launches`);
    assert.ok(tabs + windows + opened.length >= 1, 'the first asks were let through');
    // The engine's roads alone asked 3000 times (the page layer drops most of its own asks once 32 wait).
    assert.ok(blocked >= 3000 - UNPROMPTED_PER_PAGE, `one line for the burst counts what it blocked: ${blocked}`);
    // One line per burst: the flood was one.
    assert.equal(p.log().filter((e) => e.index > mark && blockedLine('tab-1').test(e.message)).length, 1);

    // The tab's one toast says how many.
    const toasts = await tab1.evaluate("[...document.querySelectorAll('#qel-toast .qel-tst[data-qel-blocked] .tx')].map((e) => e.textContent)");
    assert.deepEqual(toasts, [said('tabs::texts::kOpensBlockedToast', blocked)]);
    // The tabs it did open came to the front; the toast waits in the page that asked.
    await bar.evaluate("document.querySelectorAll('#htabs .htab')[0].click(); true");
    await waitFor('the flooding tab in front', async () => ((await tab1.evaluate('document.visibilityState')) === 'visible' || undefined));
    await sleep(300);
    await screenshot(path.join(profile.root, 'blocked-toast.png'), win);

    await sleep(5000);
    const after = treeMemory(p.pid);
    t.diagnostic(`memory before ${JSON.stringify(before)}, after ${JSON.stringify(after)}`);
    assert.ok(after.pssMiB < before.pssMiB + 400, `PSS grew from ${before.pssMiB} to ${after.pssMiB} MiB`);
  });

  test('a real click, then a server action that answers after 2 s, then window.open: the report opens', async (t) => {
    await fakeServer.reset();
    const { p, port, win, bar, tab1 } = await startMain(t);
    await page('/bounds/target', html('Report', '<p>report</p>'));
    await fakeServer.script({ method: 'POST', path: '/bounds/rpc', json: { result: { url: '/bounds/target?from=rpc' } }, delay_ms: 2000 });
    // The page spends its share of opens without a press first; its button runs the action.
    await page('/bounds/action', html('Action',
      '<button id="act" style="position:fixed;inset:0;width:100%;height:100%;font-size:40px">Print</button>',
      `for (let i = 0; i < 10; i++) window.open('/bounds/target?early=' + i);
       document.getElementById('act').addEventListener('click', async () => {
         const r = await (await fetch('/bounds/rpc', { method: 'POST', body: '{}' })).json();
         window.open(location.origin + r.result.url);
       });`));
    await goTo(tab1, '/bounds/action');
    await waitFor('the early opens refused', async () =>
      (p.log().some((e) => blockedLine('tab-1').test(e.message)) || undefined), { timeoutMs: 15000 });
    const early = (await companyTabs(port)).length;
    // The opened tabs came to the front: the action's tab back, through the tab bar.
    await bar.evaluate("document.querySelectorAll('#htabs .htab')[0].click(); true");
    await waitFor('the action tab in front', async () => ((await tab1.evaluate('document.visibilityState')) === 'visible' || undefined));
    await sleep(300);

    const mark = p.log().length - 1;
    await xdotool('mousemove', '--window', win, '300', String(BAR + 200));
    await xdotool('click', '1');
    await waitFor('the report tab', async () =>
      ((await companyTabs(port)).some((v) => v.url.endsWith('/bounds/target?from=rpc')) || undefined), { timeoutMs: 10000 });
    const rpc = (await fakeServer.requests('/bounds/rpc'));
    assert.equal(rpc.length, 1);
    const opened = (await fakeServer.requests('/bounds/target')).find((r) => r.query === 'from=rpc');
    assert.ok(opened.time_ms - rpc[0].time_ms >= 2000, 'opened after the action\'s answer');
    assert.equal((await companyTabs(port)).length, early + 1);
    await p.waitForLog({ tag: 'open', message: texts.openOk('فتح الرابط في تبويب') }, { after: mark });
  });

  test('five pages flooding the bridge leave the log its history and say how much they lost', async (t) => {
    await fakeServer.reset();
    const { p, port, tab1, launchAgain } = await startMain(t);
    for (let n = 2; n <= 5; n++) {
      const mark = p.log().length - 1;
      const second = launchAgain();
      await p.waitForLog({ tag: 'tab', message: texts.tabOpened(`tab-${n}`, 'main') }, { after: mark });
      await second.waitExit({ timeoutMs: 15000 });
    }
    const first = p.log()[0];
    const targets = await waitFor('five company tabs', async () => {
      const v = await companyTabs(port);
      return v.length === 5 ? v : undefined;
    });
    const sessions = [tab1];
    for (const v of targets.slice(1)) sessions.push(await InspectorSession.open(port, v, { timeoutMs: 20000 }));
    t.after(() => { for (const s of sessions.slice(1)) s.close(); });

    // Each page: as many refused calls as it can, for ten seconds, and page commands besides.
    const flood = `window.__sent = 0; (async () => {
      const until = Date.now() + 10000;
      const invoke = window.__QEL_SHELL.core.invoke;
      while (Date.now() < until) {
        const batch = [];
        for (let i = 0; i < 50; i++) { batch.push(invoke('get_settings').catch(() => {})); window.__sent++; }
        document.title = '\\u0001QELCMD:' + btoa(JSON.stringify({ c: 'diag', a: 'flood ' + window.__sent }));
        await Promise.all(batch);
      }
      window.__flooded = true;
    })(); true`;
    for (const s of sessions) await s.evaluate(flood);
    for (const s of sessions) await waitFor('the flood over', async () => ((await s.evaluate('window.__flooded === true')) || undefined), { timeoutMs: 30000 });
    const sent = (await Promise.all(sessions.map((s) => s.evaluate('window.__sent')))).reduce((a, b) => a + b, 0);
    t.diagnostic(`bridge calls sent ${sent}`);
    assert.ok(sent >= 10000, `the pages flooded: ${sent}`);

    const logFile = p.profile.logPath;
    assert.equal(fs.existsSync(`${logFile}.1`), false, 'the log never rotated');
    assert.deepEqual(p.log()[0], first, 'its first line is still there');
    const size = fs.statSync(logFile).size;
    assert.ok(size < 64 * 1024, `the log holds ${size} bytes`);

    // At the end (here: at exit) each page's lost lines are summed up in one line.
    const mark = p.log().length - 1;
    p.signal('SIGTERM');
    await p.waitExit({ timeoutMs: 15000 });
    const summaries = p.log().filter((e) => e.index > mark && e.tag === 'log');
    const lost = summaries.map((e) => /^… و(\d+) سطرًا آخر من (tab-\d) — لم يُكتب$/.exec(e.message));
    assert.ok(lost.every(Boolean), JSON.stringify(summaries));
    assert.deepEqual(lost.map((m) => m[2]).sort(), ['tab-1', 'tab-2', 'tab-3', 'tab-4', 'tab-5']);
    assert.ok(lost.reduce((a, m) => a + Number(m[1]), 0) > sent / 2, 'most lines went unwritten and were counted');
  });

  test('a redirect out of the company: a new tab says where it was sent, a tab with a page keeps it and says so', async (t) => {
    await fakeServer.reset();
    const { p, port, win, tab1, profile } = await startMain(t);
    await fakeServer.script({ method: 'GET', path: '/bounds/away', status: 302, headers: { location: `${FOREIGN}/landing` } });
    await goTo(tab1, '/test/titled?t=Start');
    await tab1.evaluate("window.open(location.origin + '/bounds/away'); true");
    const away = await waitFor('the new tab', async () =>
      (await listTargets(port)).find((v) => v.url === `https://${COMPANY_HOST}/bounds/away`));
    const tab2 = await InspectorSession.open(port, away, { timeoutMs: 20000 });
    t.after(() => tab2.close());
    const card = await waitFor('the card', async () =>
      (await tab2.evaluate("document.getElementById('qel-conn-card') && document.getElementById('qel-conn-card').innerText")) || undefined);
    assert.match(card, /عنوان خارج نطاق الشركة/);
    assert.ok(card.includes(`\u2068${FOREIGN}\u2069`), card);
    assert.equal(await tab2.evaluate("!!document.querySelector('#qel-conn-card .qel-conn-spin')"), false, 'nothing to wait for');
    await sleep(500);
    await screenshot(path.join(profile.root, 'outside-card.png'), win);
    assert.equal((await fakeServer.requests()).filter((r) => r.host !== COMPANY_HOST).length, 0, 'nothing went to the other host');

    // Sent by a page that has one: it stays, with a toast.
    await tab1.evaluate("location.href = '/bounds/away'; true");
    const toast = await waitFor('the toast', async () =>
      (await tab1.evaluate("[...document.querySelectorAll('#qel-toast .tx')].map((e) => e.textContent).find((t) => t.startsWith('لم أفتح'))")) || undefined);
    assert.equal(toast, said('tabs::texts::kOutsideToast', `\u2068${FOREIGN}\u2069`));
    assert.equal(await tab1.evaluate('location.pathname'), '/test/titled');
  });
});
