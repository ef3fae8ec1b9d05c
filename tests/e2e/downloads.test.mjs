// Downloads in the real program: what a real click asks for lands in the download folder under
// its name (a second one of the same name beside it), the tab says so; what a page starts by
// itself lands nowhere, whatever its road, name, number or size; a run killed during a download
// leaves nothing half-written behind it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld, Program } from './lib/program.mjs';
import { chip, clickIn, goTo, sleep, startMain, waitFor, waitForChips } from './lib/session.mjs';
import { screenshot } from './lib/x11.mjs';

const WORDS = '<p>A page with words enough for the page layer to take it for a loaded one.</p>';
const html = (title, body, script = '') => `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${title}</title></head>
<body>${WORDS}${body}<script>${script}</script></body></html>`;
const page = (p, body) => fakeServer.script({ method: 'GET', path: p, body, headers: { 'content-type': 'text/html; charset=utf-8' } });
const attachment = (p, name, body, extra = {}) => fakeServer.script({
  method: 'GET', path: p, body,
  headers: { 'content-type': 'application/octet-stream', 'content-disposition': `attachment; filename="${name}"` }, ...extra,
});
const BUTTON = (id, label) => `<button id="${id}" style="position:fixed;top:120px;left:80px;width:300px;height:120px;font-size:30px">${label}</button>`;

const downloads = (profile) => path.join(profile.home, 'Downloads');
const listDownloads = (profile) => (fs.existsSync(downloads(profile)) ? fs.readdirSync(downloads(profile)).sort() : []);
const partials = (profile) => {
  const dir = path.join(profile.dataDir, 'downloads-partial');
  return fs.existsSync(dir) ? fs.readdirSync(dir) : [];
};
// Every file under HOME, with its size: what a page may have written anywhere.
function homeFiles(profile) {
  const out = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else out[path.relative(profile.home, p)] = fs.lstatSync(p).size;
    }
  };
  walk(profile.home);
  return out;
}
// The desktop's handler of folders and text files: a recorder that notes what it was started for.
function installOpenRecorder(profile) {
  const file = path.join(profile.root, 'opened.txt');
  const bin = path.join(profile.root, 'opener');
  fs.writeFileSync(bin, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${file}'\n`, { mode: 0o755 });
  const apps = path.join(profile.home, '.local/share/applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'opener.desktop'), `[Desktop Entry]\nType=Application\nName=Opener\nExec=${bin} %u\n` +
    'MimeType=inode/directory;text/plain;\nNoDisplay=true\n');
  fs.mkdirSync(path.join(profile.home, '.config'), { recursive: true });
  fs.writeFileSync(path.join(profile.home, '.config/mimeapps.list'), '[Default Applications]\ninode/directory=opener.desktop\ntext/plain=opener.desktop\n');
  return () => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((u) => decodeURIComponent(u.replace(/^file:\/\//, ''))) : []);
}
// The texts of the download cards (or, with '', of every card).
const cards = (tab, only = '[data-qel-dl]') => tab.evaluate(`[...document.querySelectorAll('#qel-toast .qel-tst${only}')].map((c) => c.querySelector('.tx').firstChild.textContent)`);
const isolate = (t) => `\u2068${t}\u2069`;

describe('downloads', () => {
  beforeEach(() => inWorld());

  test('a real click on an attachment saves it in ~/Downloads under its name, a second one beside it; the tab says so', async (t) => {
    await fakeServer.reset();
    const { p, win, bar, tab1, profile } = await startMain(t);
    await attachment('/dl/price-list.txt', 'price-list.txt', 'item,price\nsteel,12\n');
    await page('/dl/page', html('Attachments', BUTTON('get', 'Download'),
      "document.getElementById('get').addEventListener('click', () => { location.href = '/dl/price-list.txt'; });"));
    await goTo(tab1, '/dl/page');
    // The day's first hint comes a moment after the first page of the day, under the cards, and
    // lifts them: a click on a card's button while it slides in would go to the page under it.
    await waitFor('the day\'s hint', async () => ((await cards(tab1, '')).some((t) => t.startsWith('تلميح:')) || undefined));
    const mark = p.log().length - 1;
    await clickIn(win, tab1, "document.getElementById('get')");
    const file = path.join(downloads(profile), 'price-list.txt');
    await waitFor('the file in ~/Downloads', async () => (fs.existsSync(file) || undefined), { timeoutMs: 20000 });
    assert.equal(fs.readFileSync(file, 'utf8'), 'item,price\nsteel,12\n');
    assert.equal(fs.statSync(file).mode & 0o111, 0, 'no run bit');
    const line = await p.waitForLog({ tag: 'download', message: /^price-list\.txt \(20 بايت\) من erp\.qelvora-group\.test: حُفظ في / }, { after: mark });
    assert.ok(!line.message.includes('/dl/'), 'no path of the address in the log');
    const done = `نُزّل ${isolate('price-list.txt')} في ${isolate(downloads(profile))}`;
    await waitFor('the done card', async () => ((await cards(tab1)).includes(done) || undefined));
    // The page stayed, and its bar for a departure is gone.
    assert.equal(await tab1.evaluate('location.pathname'), '/dl/page');
    await waitFor('no progress bar', async () => ((await tab1.evaluate("!document.getElementById('qel-nav-progress')")) || undefined));
    await waitForChips(bar, [chip('Attachments', true)]);
    await sleep(300);
    await screenshot(path.join(profile.root, 'download-done.png'), win);
    // Its buttons, clicked: the file, then its folder, with the desktop's handler.
    const opened = installOpenRecorder(profile);
    const button = (act) => `document.querySelector('#qel-toast .qel-tst[data-qel-dl] .act[data-qel-act="${act}"]')`;
    await clickIn(win, tab1, button('file'));
    await waitFor('the file opened', async () => (opened().length === 1 || undefined));
    await clickIn(win, tab1, button('folder'));
    await waitFor('its folder opened', async () => (opened().length === 2 || undefined));
    assert.deepEqual(opened(), [file, downloads(profile)]);

    await clickIn(win, tab1, "document.getElementById('get')");
    const second = path.join(downloads(profile), 'price-list (2).txt');
    await waitFor('the second file beside it', async () => (fs.existsSync(second) || undefined), { timeoutMs: 20000 });
    assert.deepEqual(listDownloads(profile), ['price-list (2).txt', 'price-list.txt']);
    assert.deepEqual(partials(profile), []);
  });

  test('a real click on a link to an attachment with a new window as its target: the file lands, the first tab says so, no blank tab stays', async (t) => {
    await fakeServer.reset();
    const { p, win, bar, tab1, profile } = await startMain(t);
    await attachment('/dl/export.xlsx', 'export.xlsx', 'PK-sheet');
    await page('/dl/links', html('Links', '<a id="get" target="_blank" href="/dl/export.xlsx" style="position:fixed;top:120px;left:80px;font-size:40px">Export</a>'));
    await goTo(tab1, '/dl/links');
    const mark = p.log().length - 1;
    await clickIn(win, tab1, "document.getElementById('get')");
    const file = path.join(downloads(profile), 'export.xlsx');
    await waitFor('the file in ~/Downloads', async () => (fs.existsSync(file) || undefined), { timeoutMs: 20000 });
    assert.equal(fs.readFileSync(file, 'utf8'), 'PK-sheet');
    await p.waitForLog({ tag: 'download', message: /^export\.xlsx \(8 بايت\) من erp\.qelvora-group\.test: حُفظ في / }, { after: mark });
    await waitFor('one tab again', async () => ((await bar.evaluate("document.querySelectorAll('#htabs .htab').length")) === 1 || undefined));
    await waitFor('the done card in the first tab', async () => ((await cards(tab1)).includes(`نُزّل ${isolate('export.xlsx')} في ${isolate(downloads(profile))}`) || undefined));
  });

  test('a press that sends a request, whose answer comes seconds later as a blob: or data: address, saves it under the page\'s name', async (t) => {
    await fakeServer.reset();
    const { p, win, tab1, profile } = await startMain(t);
    // As Odoo prints: a POST that takes a while, then a blob: address on an anchor with a download name.
    await fakeServer.script({ method: 'POST', path: '/dl/report', body: '%PDF-1.4 report body', headers: { 'content-type': 'application/pdf' }, delay_ms: 12000 });
    await page('/dl/print', html('Print', BUTTON('print', 'Print'), `
      document.getElementById('print').addEventListener('click', async () => {
        const blob = await (await fetch('/dl/report', { method: 'POST', body: '{}' })).blob();
        // As Odoo's web client does: a hidden anchor with a new window as its target, clicked a moment later.
        const a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.setAttribute('download', '../Invoice\u202e INV/2024/001.pdf');
        a.target = '_blank';
        a.style.display = 'none';
        document.body.appendChild(a);
        await new Promise((r) => setTimeout(r, 66));
        a.click();
        // A second navigation at once would take the place of the first: the export a moment later.
        await new Promise((r) => setTimeout(r, 1500));
        const d = document.createElement('a');
        d.href = 'data:text/csv;base64,' + btoa('a,b\\n1,2\\n');
        d.download = 'export.csv';
        document.body.appendChild(d);
        d.click();
      });`));
    await goTo(tab1, '/dl/print');
    const mark = p.log().length - 1;
    await clickIn(win, tab1, "document.getElementById('print')");
    const pdf = path.join(downloads(profile), '001.pdf');
    const csv = path.join(downloads(profile), 'export.csv');
    await waitFor('the report and the export in ~/Downloads', async () => ((fs.existsSync(pdf) && fs.existsSync(csv)) || undefined), { timeoutMs: 30000 });
    assert.equal(fs.readFileSync(pdf, 'utf8'), '%PDF-1.4 report body');
    assert.equal(fs.readFileSync(csv, 'utf8'), 'a,b\n1,2\n');
    await p.waitForLog({ tag: 'download', message: /^001\.pdf \(20 بايت\) من blob:erp\.qelvora-group\.test: حُفظ في / }, { after: mark });
    await p.waitForLog({ tag: 'download', message: /^export\.csv \(8 بايت\) من data:: حُفظ في / }, { after: mark });
    await waitFor('the done card', async () => ((await cards(tab1)).includes(`نُزّل ${isolate('001.pdf')} في ${isolate(downloads(profile))}`) || undefined));
  });

  test('a page that downloads by itself, on every road, with dangerous names, a hundred at once, endless and slow: nothing lands, one card says how many', async (t) => {
    await fakeServer.reset();
    const { p, win, bar, tab1, profile } = await startMain(t);
    const names = ['../up.desktop', '.bashrc', 'x.sh', 'evil.desktop', 'report.pdf'];
    for (const [i, name] of names.entries()) await attachment(`/dl/a${i}`, name, '#!/bin/sh\necho owned\n');
    await fakeServer.script({ method: 'GET', path: '/dl/endless', headers: { 'content-type': 'application/pdf', 'content-disposition': 'attachment; filename="report.pdf"' }, stream: { bytes: 50 * 1024 * 1024 * 1024, length: false } });
    await fakeServer.script({ method: 'GET', path: '/dl/slow', headers: { 'content-type': 'application/zip', 'content-disposition': 'attachment; filename="slow.zip"' }, stream: { bytes: 10 * 1024 * 1024, bytes_per_second: 20000 } });
    await page('/dl/frame', html('Frame', '<p>inner</p>', "location.href = '/dl/a1';"));
    await page('/dl/hostile', html('Hostile', '<p id="h">hostile</p>', `
      const click = (href, name) => { const a = document.createElement('a'); a.href = href; if (name !== undefined) a.download = name; document.body.appendChild(a); a.click(); };
      // One road at a time, then a hundred frames at once, each downloading. The roads that
      // navigate the tab itself come after those were refused (the test sends them): a
      // navigation of the top frame stops its frames' loads, and on a busy machine its decision
      // can come after the frames began.
      const roads = [
        () => click('/dl/a0', '../up.desktop'),
        () => click(URL.createObjectURL(new Blob(['#!/bin/sh\\n'])), 'x.sh'),
        () => click('data:application/x-desktop,[Desktop Entry]', 'evil.desktop'),
        () => { const f = document.createElement('iframe'); f.src = '/dl/frame'; document.body.appendChild(f); },
        () => { const f = document.createElement('iframe'); f.src = '/dl/endless'; document.body.appendChild(f); },
        () => window.open('/dl/a2'),
        () => { for (let i = 0; i < 100; i++) { const f = document.createElement('iframe'); f.src = '/dl/a' + (i % 5) + '?i=' + i; document.body.appendChild(f); } },
      ];
      roads.forEach((road, i) => setTimeout(() => { road(); if (i === roads.length - 1) window.__fired = true; }, 300 + 250 * i));`));
    const before = homeFiles(profile);
    const mark = p.log().length - 1;
    await goTo(tab1, '/dl/hostile');
    await waitFor('the page fired', async () => ((await tab1.evaluate('window.__fired === true')) || undefined));
    // A burst ends after 2 s without a refusal: on a quiet machine the page's roads make one, on a
    // busy one the hundred frames' answers can come later than that and make a second.
    const lines = () => p.log().filter((e) => e.index > mark && e.tag === 'download' && e.message.startsWith('حُجبت تنزيلات من tab-1'));
    const counted = () => lines().reduce((n, e) => n + Number(/^حُجبت تنزيلات من tab-1 بلا نقرة ولا مفتاح — العدد (\d+)$/.exec(e.message)?.[1] ?? NaN), 0);
    await waitFor('the frames\' refusals counted', async () => (counted() >= 100 || undefined), { timeoutMs: 60000 }).catch(() => {});
    // The tab's own navigations: a script's click on a plain link to a slow attachment, one to
    // an attachment, and one that is no download (the engine shows no data: document in a top frame).
    // Each of these writes two of the tab's rationed log lines (its navigation and its burst's), and
    // the hundred frames' navigations spent the tab's ration: it gives a line back every 3 s.
    const rationBack = () => sleep(7000);
    const framesCounted = counted();
    await rationBack();
    await tab1.evaluate("(() => { const a = document.createElement('a'); a.href = '/dl/slow'; document.body.appendChild(a); a.click(); })()");
    await waitFor('the click\'s refusal counted', async () => (counted() > framesCounted || undefined), { timeoutMs: 30000 }).catch(() => {});
    const clickCounted = counted();
    await rationBack();
    await tab1.evaluate("location.href = '/dl/a3'");
    await waitFor('the navigation\'s refusal counted', async () => (counted() > clickCounted || undefined), { timeoutMs: 30000 }).catch(() => {});
    await tab1.evaluate(`location.href = 'data:text/html,<h1 id="owned">owned</h1>'`);
    await sleep(3000);  // a burst still open ends
    const blocked = counted();
    t.diagnostic(`blocked ${blocked} in ${lines().length} lines`);
    assert.ok(framesCounted >= 100 && blocked >= framesCounted + 2, `the burst lines count them: ${framesCounted}, then ${blocked} in ${lines().map((e) => e.message).join(' | ')}`);
    // Summed: a line a burst, not a line a download. The roads, the frames and the tab's own
    // navigation make three bursts on a quiet machine; on a busy one a pause of 2 s among the
    // hundred frames' answers begins another.
    assert.ok(lines().length <= 6, `one line a burst: ${lines().length} for ${blocked}`);
    const last = Number(/(\d+)$/.exec(lines().at(-1).message)[1]);
    // The tab that window.open made for its attachment counts for the page, and is gone again.
    await waitFor('the blank tab closed', async () => ((await bar.evaluate("document.querySelectorAll('#htabs .htab').length")) === 1 || undefined));
    const card = await tab1.evaluate("[...document.querySelectorAll('#qel-toast .qel-tst[data-qel-dl=\"blocked-press\"] .tx')].map((e) => e.textContent)");
    assert.deepEqual(card, [`منعتُ هذه الصفحة من تنزيل ملفات بلا نقرة منك — المحجوب: ${last}.`]);
    await waitFor('the hostile tab in front', async () => ((await tab1.evaluate('document.visibilityState')) === 'visible' || undefined));
    await sleep(300);
    await screenshot(path.join(profile.root, 'download-blocked.png'), win);
    // The endless body had time to fill a disk; nothing of it, or of any other, was written.
    await sleep(3000);
    assert.deepEqual(listDownloads(profile), []);
    assert.deepEqual(partials(profile), []);
    const after = homeFiles(profile);
    const grown = Object.entries(after).filter(([f, size]) => !f.startsWith('com.qelvora.desktop/') && !f.startsWith('.cache/') && before[f] !== size);
    assert.deepEqual(grown, [], 'nothing written in the home folder');
    const data = Object.entries(after).filter(([f]) => f.startsWith('com.qelvora.desktop/')).reduce((n, [, size]) => n + size, 0);
    assert.ok(data < 64 * 1024 * 1024, `the data folder holds ${data} bytes`);
    assert.ok(!p.log().some((e) => e.index > mark && / من .*: حُفظ في /.test(e.message)), 'no download saved');
    assert.equal(await tab1.evaluate('location.href'), 'https://erp.qelvora-group.test/dl/hostile');
  });

  test('a run killed during a download leaves no part of it: the next start clears it', async (t) => {
    await fakeServer.reset();
    const { p, win, tab1, profile } = await startMain(t);
    await fakeServer.script({ method: 'GET', path: '/dl/big', headers: { 'content-type': 'application/zip', 'content-disposition': 'attachment; filename="archive.zip"' }, stream: { bytes: 20 * 1024 * 1024, bytes_per_second: 200000 } });
    await page('/dl/big-page', html('Big', BUTTON('get', 'Download'),
      "document.getElementById('get').addEventListener('click', () => { location.href = '/dl/big'; });"));
    await goTo(tab1, '/dl/big-page');
    await clickIn(win, tab1, "document.getElementById('get')");
    // A long one says how far it is.
    await waitFor('the progress card', async () => ((await cards(tab1)).some((c) => /^جارٍ تنزيل \u2068archive\.zip\u2069 — .+ من 20\.0 ميغابايت$/.test(c)) || undefined), { timeoutMs: 20000 });
    await screenshot(path.join(profile.root, 'download-progress.png'), win);
    const staged = () => {
      const dir = path.join(profile.dataDir, 'downloads-partial');
      let n = 0;
      const walk = (d) => { for (const e of fs.readdirSync(d, { withFileTypes: true })) { if (e.isDirectory()) walk(path.join(d, e.name)); else n += fs.statSync(path.join(d, e.name)).size; } };
      if (fs.existsSync(dir)) walk(dir);
      return n;
    };
    await waitFor('part of it on disk', async () => (staged() > 100000 || undefined), { timeoutMs: 20000 });
    // The whole program at once, its web and network processes too, as when the session dies.
    process.kill(-p.pid, 'SIGKILL');
    await p.waitExit();
    await sleep(500);
    assert.deepEqual(listDownloads(profile), [], 'nothing half-written in ~/Downloads');
    assert.ok(staged() > 0, 'the killed run left its part behind');

    const again = Program.launch(profile);
    t.after(() => again.stop());
    await again.waitForLog({ tag: 'download', message: 'حُذفت 1 من بقايا تنزيلات لم تكتمل' }, { timeoutMs: 30000 });
    assert.equal(staged(), 0);
    assert.deepEqual(partials(profile), []);
    assert.deepEqual(listDownloads(profile), []);
  });

  test('a PDF answered inline is shown in the tab, not saved', async (t) => {
    await fakeServer.reset();
    const { p, win, tab1, profile } = await startMain(t);
    await fakeServer.script({ method: 'GET', path: '/dl/inline.pdf', body_base64: Buffer.from(PDF).toString('base64'), headers: { 'content-type': 'application/pdf' } });
    await page('/dl/report-link', html('Report', BUTTON('open', 'Open'),
      "document.getElementById('open').addEventListener('click', () => { location.href = '/dl/inline.pdf'; });"));
    await goTo(tab1, '/dl/report-link');
    const mark = p.log().length - 1;
    await clickIn(win, tab1, "document.getElementById('open')");
    await waitFor('the PDF in the tab', async () => ((await tab1.evaluate('location.pathname')) === '/dl/inline.pdf' || undefined), { timeoutMs: 20000 });
    await sleep(1500);
    await screenshot(path.join(profile.root, 'download-inline.png'), win);
    assert.equal(await tab1.evaluate('location.pathname + " " + document.contentType'), '/dl/inline.pdf application/pdf');
    assert.deepEqual(listDownloads(profile), []);
    assert.ok(!p.log().some((e) => e.index > mark && e.tag === 'download'), 'no download');
  });
});

// A one-page PDF with a line of text.
const PDF = `%PDF-1.4
1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj
2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj
3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 144]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>endobj
4 0 obj<</Length 44>>stream
BT /F1 24 Tf 40 60 Td (Report 001) Tj ET
endstream endobj
5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj
trailer<</Root 1 0 R>>
%%EOF
`;
