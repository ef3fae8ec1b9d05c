// Downloads in the real program: what a real click asks for lands in the download folder under
// its name (a second one of the same name beside it), the tab says so; what a page starts by
// itself lands nowhere, whatever its road, name, number or size; a run killed during a download
// leaves nothing half-written behind it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe, test } from 'node:test';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld, Program } from './lib/program.mjs';
import { clickIn, goTo, sleep, startMain, waitFor } from './lib/session.mjs';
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
const cards = (tab) => tab.evaluate("[...document.querySelectorAll('#qel-toast .qel-tst[data-qel-dl]')].map((c) => c.querySelector('.tx').firstChild.textContent)");
const isolate = (t) => `\u2068${t}\u2069`;

describe('downloads', () => {
  beforeEach(() => inWorld());

  test('a real click on an attachment saves it in ~/Downloads under its name, a second one beside it; the tab says so', async (t) => {
    await fakeServer.reset();
    const { p, win, tab1, profile } = await startMain(t);
    await attachment('/dl/price-list.txt', 'price-list.txt', 'item,price\nsteel,12\n');
    await page('/dl/page', html('Attachments', BUTTON('get', 'Download'),
      "document.getElementById('get').addEventListener('click', () => { location.href = '/dl/price-list.txt'; });"));
    await goTo(tab1, '/dl/page');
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
    await sleep(300);
    await screenshot(path.join(profile.root, 'download-done.png'), win);

    await clickIn(win, tab1, "document.getElementById('get')");
    const second = path.join(downloads(profile), 'price-list (2).txt');
    await waitFor('the second file beside it', async () => (fs.existsSync(second) || undefined), { timeoutMs: 20000 });
    assert.deepEqual(listDownloads(profile), ['price-list (2).txt', 'price-list.txt']);
    assert.deepEqual(partials(profile), []);
  });
});
