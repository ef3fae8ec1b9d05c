// What a hostile company page can make the real program do without the user: open tabs, windows
// and the system's browser (bounded unless a real X click or key on the page came first), fill
// the log (rationed per page, so that the history stays), and leave a tab blank by a redirect out
// of the company (the tab says why).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { fakeServer } from './lib/fake_server.mjs';
import { InspectorSession, listTargets } from './lib/inspector.mjs';
import { inWorld } from './lib/program.mjs';
import { said, texts } from './lib/texts.mjs';
import { COMPANY_HOST, chip, chips, clickIn, goTo, sleep, startMain, waitFor, waitForChips } from './lib/session.mjs';
import { findWindows, pressKeys, screenshot, windowGeometry } from './lib/x11.mjs';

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

// A session on the company tab that is in front: the one whose page has the keyboard focus (the
// others are out of sight, but their pages count as visible).
async function frontTab(port, t, held) {
  return waitFor('the tab in front', async () => {
    for (const v of await companyTabs(port)) {
      if (v.url.endsWith(held)) continue;  // the test's own session is on it
      let s;
      try {
        s = await InspectorSession.open(port, v, { timeoutMs: 5000 });
        if (await s.evaluate('document.hasFocus()')) {
          t.diagnostic(`in front: ${v.url}`);
          t.after(() => s.close());
          return s;
        }
      } catch { /* a page the test holds a session on already */ }
      s?.close();
    }
    return undefined;
  });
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
    const { p, port, win, tab1, profile } = await startMain(t);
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

    // One toast says how many, where the user looks: in the tab in front (the flood's first
    // tab), naming the page behind it; none in the page that asked, which no one sees.
    const front = await frontTab(port, t, '/bounds/flood');
    const toasts = await front.evaluate("[...document.querySelectorAll('#qel-toast .qel-tst[data-qel-blocked=\"tab-1\"] .tx')].map((e) => e.textContent)");
    assert.deepEqual(toasts, [`منعتُ الصفحة «\u2068Flood\u2069» من فتح نوافذ وتبويبات بلا نقرة أو مفتاح منك — المحجوب: ${blocked}.`]);
    assert.equal(await tab1.evaluate("document.querySelectorAll('[data-qel-blocked]').length"), 0);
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

  test('a page behind the tab in front sends each tab command on both channels: nothing in front changes until a real click on it', async (t) => {
    await fakeServer.reset();
    const { p, port, win, bar, tab1, profile } = await startMain(t);
    const launches = installBrowserRecorder(profile);
    await page('/bounds/target', html('Target', '<p>opened</p>'));
    await page('/bounds/front', html('Front', '<textarea id="work">unsaved words</textarea>'));
    await page('/bounds/behind', html('Behind', '<p>behind</p>'));
    await goTo(tab1, '/bounds/behind');
    // The page's own first open comes in front of it, with the user's work in it.
    await tab1.evaluate("window.open(location.origin + '/bounds/front'); true");
    await waitForChips(bar, [chip('Behind'), chip('Front', true)]);
    const windowsBefore = (await findWindows({ pid: p.pid })).length;

    const mark = p.log().length - 1;
    const nav = [
      { c: 'tab_close_current' }, { c: 'tab_cycle' }, { c: 'tab_cycle', a: 'prev' }, { c: 'tab_digit', n: 1 },
      { c: 'tab_digit', n: 9 }, { c: 'tab_new' }, { c: 'tab_duplicate' }, { c: 'tab_open_url', a: `https://${COMPANY_HOST}/bounds/target` },
      { c: 'window_new' }, { c: 'window_open_url', a: `https://${COMPANY_HOST}/bounds/target?w=1` }, { c: 'open_external', a: `${FOREIGN}/x` },
    ];
    const title = [{ c: 'tab_close_current' }, { c: 'tab_cycle' }, { c: 'tab_digit', n: 1 }];
    // Sent as a hostile page sends them, spaced so that the engine drops none.
    await tab1.evaluate(`(async () => {
      const b64 = (o) => btoa(JSON.stringify(o));
      for (const o of ${JSON.stringify(nav)}) { location.href = '/__qelcmd__?d=' + b64(o).replace(/=+$/, '').replace(/\\+/g, '-').replace(/\\//g, '_'); await new Promise((r) => setTimeout(r, 150)); }
      for (const o of ${JSON.stringify(title)}) { document.title = '\\u0001QELCMD:' + b64(o); await new Promise((r) => setTimeout(r, 150)); }
      document.title = 'Behind';
    })(); true`);
    // One line for the burst of switches: every one of them was refused.
    await p.waitForLog({ tag: 'cmd', message: `رُفضت أوامر تبويب ونافذة من tab-1 وهو ليس التبويب الظاهر ولا نقرة عليه — العدد ${5 + title.length}` },
      { after: mark, timeoutMs: 30000 });
    // The windows and the system's browser were refused as opens, and one tab over the page's share.
    await p.waitForLog({ tag: 'open', message: blockedLine('tab-1') }, { after: mark, timeoutMs: 30000 });
    const now = await chips(bar);
    assert.equal(now.filter((c) => c.on).map((c) => c.title).join(), 'Front', JSON.stringify(now));
    assert.deepEqual(now.slice(0, 2).map((c) => c.title), ['Behind', 'Front']);
    assert.equal(now.length, 4, 'the two tabs of its share, opened behind');
    assert.equal((await findWindows({ pid: p.pid })).length, windowsBefore);
    assert.deepEqual(launches(), []);
    const front = await frontTab(port, t, '/bounds/behind');
    assert.equal(await front.evaluate("document.getElementById('work').value"), 'unsaved words');

    // A real click on the page (in front again), the user back to the other tab, and then the
    // page asks: the press was on its view a moment ago, so it may.
    await clickIn(win, bar, "document.querySelectorAll('#htabs .htab')[0]", { view: 'bar' });
    await waitFor('the page in front', async () => ((await chips(bar))[0].on || undefined));
    await xdotool('mousemove', '--window', win, '300', String(BAR + 200));
    await xdotool('click', '1');
    await clickIn(win, bar, "document.querySelectorAll('#htabs .htab')[1]", { view: 'bar' });
    await waitFor('the work in front', async () => ((await chips(bar))[1].on || undefined));
    await tab1.evaluate(`location.href = '/__qelcmd__?d=' + btoa(JSON.stringify({ c: 'tab_digit', n: 1 })); true`);
    await waitFor('the page switched to its tab', async () => ((await chips(bar))[0].on || undefined));
  });

  test('one real click, then ten window.open: three tabs', async (t) => {
    await fakeServer.reset();
    const { p, port, win, tab1 } = await startMain(t);
    await page('/bounds/target', html('Target', '<p>opened</p>'));
    await page('/bounds/ten', html('Ten',
      '<button id="go" style="position:fixed;inset:0;width:100%;height:100%;font-size:40px">Open</button>',
      `document.getElementById('go').addEventListener('click', () => {
         for (let i = 0; i < 10; i++) window.open(location.origin + '/bounds/target?ten=' + i);
       });`));
    await goTo(tab1, '/bounds/ten');
    const mark = p.log().length - 1;
    await xdotool('mousemove', '--window', win, '300', String(BAR + 200));
    await xdotool('click', '1');
    const line = await p.waitForLog({ tag: 'open', message: blockedLine('tab-1') }, { after: mark, timeoutMs: 30000 });
    assert.equal(Number(blockedLine('tab-1').exec(line.message)[1]), 7);
    assert.equal((await companyTabs(port)).length, 1 + 3);
  });

  test('opens a page queued before a real click are not the click\'s; one asked after it is', async (t) => {
    await fakeServer.reset();
    const { p, win, tab1, profile } = await startMain(t);
    const launches = installBrowserRecorder(profile);
    await page('/bounds/queued', html('Queued',
      '<button id="b" style="position:fixed;inset:0;width:100%;height:100%;font-size:40px">Here</button>',
      `window.__queue = () => { for (let i = 0; i < 30; i++) window.open('${FOREIGN}/queued?i=' + i); };
       document.getElementById('b').addEventListener('click', () => { if (window.__after) window.open('${FOREIGN}/after'); });`));
    await goTo(tab1, '/bounds/queued');
    const mark = p.log().length - 1;
    // The page layer sends them one every 50 ms: the click comes while most still wait.
    await tab1.evaluate('window.__queue(); true');
    await xdotool('mousemove', '--window', win, '300', String(BAR + 200));
    await xdotool('click', '1');
    const line = await p.waitForLog({ tag: 'open', message: blockedLine('tab-1') }, { after: mark, timeoutMs: 30000 });
    assert.deepEqual(launches().map((u) => new URL(u).search), ['?i=0', '?i=1', '?i=2'], 'the page\'s unprompted share only');
    assert.equal(Number(blockedLine('tab-1').exec(line.message)[1]), 30 - UNPROMPTED_PER_PAGE);

    await tab1.evaluate('window.__after = true; true');
    await xdotool('click', '1');
    await waitFor('the open asked after the click', async () => (launches().some((u) => u.endsWith('/after')) || undefined));
  });

  test('a page fills the screen after a click and says how to leave; Esc leaves; the pointer is never locked', async (t) => {
    await fakeServer.reset();
    const { win, tab1, profile } = await startMain(t);
    await page('/bounds/screen', html('Screen',
      '<button id="fs" style="position:fixed;left:0;top:0;width:50%;height:100%;font-size:30px">Fill</button>' +
      '<button id="lock" style="position:fixed;right:0;top:0;width:50%;height:100%;font-size:30px">Lock</button>',
      `window.__lock = [];
       document.getElementById('fs').addEventListener('click', () => document.documentElement.requestFullscreen());
       document.getElementById('lock').addEventListener('click', () => { try { document.body.requestPointerLock(); } catch (e) { window.__lock.push('threw'); } });
       document.addEventListener('pointerlockchange', () => window.__lock.push('locked'));
       document.addEventListener('pointerlockerror', () => window.__lock.push('refused'));`));
    await goTo(tab1, '/bounds/screen');
    const before = await windowGeometry(win);
    await clickIn(win, tab1, "document.getElementById('fs')");
    await waitFor('the page fills the screen', async () => ((await tab1.evaluate('!!document.fullscreenElement')) || undefined));
    const notice = await waitFor('the notice', async () =>
      (await tab1.evaluate("(document.getElementById('qel-fs-notice') || {}).textContent")) || undefined);
    assert.equal(notice, 'ملء الشاشة — اضغط Esc للخروج');
    await sleep(500);
    await screenshot(path.join(profile.root, 'fullscreen-notice.png'));
    await pressKeys('Escape');
    await waitFor('the page leaves the full screen', async () => ((await tab1.evaluate('!document.fullscreenElement')) || undefined));
    await waitFor('the window as it was', async () => {
      const g = await windowGeometry(win);
      return g.width === before.width && g.height === before.height ? g : undefined;
    });
    assert.equal(await tab1.evaluate("!!document.getElementById('qel-fs-notice')"), false);

    await clickIn(win, tab1, "document.getElementById('lock')");
    const lock = await waitFor('the lock answered', async () => {
      const l = await tab1.evaluate('window.__lock');
      return l.length ? l : undefined;
    });
    assert.deepEqual(lock, ['refused']);
    assert.equal(await tab1.evaluate('document.pointerLockElement'), null);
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
    // A session on each tab. A listed page can be gone by the time it is asked for (a page that
    // moved to another web process is listed anew): the tabs without one are listed again.
    const sessions = [tab1];
    t.after(() => { for (const s of sessions.slice(1)) s.close(); });
    await waitFor('a session on each of five company tabs', async () => {
      const listed = await companyTabs(port);
      for (const v of listed) {
        if (sessions.some((s) => s.target.socket === v.socket)) continue;
        try {
          const s = await InspectorSession.open(port, v, { timeoutMs: 10000 });
          s.target = v;
          sessions.push(s);
        } catch { /* listed again on the next turn */ }
      }
      return sessions.length >= 5 || undefined;
    }, { timeoutMs: 90000 });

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
    const { port, win, tab1, profile } = await startMain(t);
    await fakeServer.script({ method: 'GET', path: '/bounds/away', status: 302, headers: { location: `${FOREIGN}/landing` } });
    await goTo(tab1, '/test/titled?t=Start');
    await tab1.evaluate("window.open(location.origin + '/bounds/away'); true");
    const away = await waitFor('the new tab', async () =>
      (await listTargets(port)).find((v) => v.url === `https://${COMPANY_HOST}/bounds/away`));
    const tab2 = await InspectorSession.open(port, away);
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
