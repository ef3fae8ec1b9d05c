// A tab whose web process ended (killed as the kernel's out-of-memory killer kills, with
// SIGKILL): each tab of that process shows a card that says so, the log one line, and the page
// comes back by F5, by the tab bar's home button and by the card's own button, each
// a real key or click.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { fakeServer } from './lib/fake_server.mjs';
import { InspectorSession, listTargets, waitForTarget } from './lib/inspector.mjs';
import { inWorld } from './lib/program.mjs';
import { COMPANY_HOST, chips, clickIn, goTo, sleep, startMain, waitFor } from './lib/session.mjs';
import { pressKeys, screenshot } from './lib/x11.mjs';

const GONE_LINE = /^انتهت عملية الويب التي تعرض (.+): انهارت أو أنهاها النظام — تعرض بطاقة لإعادة التحميل$/;
const at = (t) => `https://${COMPANY_HOST}/test/titled?t=${t}`;

// The web processes below the program, with their resident size in kB.
function webProcesses(pid) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent !== pid || !name.startsWith('WebKitWebProces')) continue;
      const rss = Number(/^VmRSS:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${d}/status`, 'utf8'))?.[1] ?? 0);
      out.push({ pid: Number(d), rss });
    } catch { /* gone */ }
  }
  return out;
}

describe('a tab whose web process ended', () => {
  beforeEach(() => inWorld());
  test('killed: every tab of its process shows the card, one line; F5, the bar\'s home and the card\'s own button bring each back', async (t) => {
    await fakeServer.reset();
    const { p, port, win, bar, tab1, profile } = await startMain(t);
    await goTo(tab1, '/test/titled?t=One');
    // Two more tabs of the same web process: the first in front, the second behind it.
    await tab1.evaluate(`window.open(${JSON.stringify(at('Two'))}); true`);
    await waitForTarget(port, (v) => v.url === at('Two'), { timeoutMs: 20000 });
    await tab1.evaluate(`window.open(${JSON.stringify(at('Three'))}); true`);
    await waitForTarget(port, (v) => v.url === at('Three'), { timeoutMs: 20000 });
    await waitFor('three chips, the second in front', async () => {
      const c = await chips(bar);
      return c.length === 3 && c[1].on ? c : undefined;
    });

    // The page that fills the memory; its process is the largest.
    await tab1.evaluate('window.__ballast = new Uint8Array(300 * 1024 * 1024).fill(7); true');
    const victim = await waitFor('the tabs\' web process', async () => {
      const all = webProcesses(p.pid).sort((a, b) => b.rss - a.rss);
      return all.length && all[0].rss > 250 * 1024 ? all[0] : undefined;
    });
    const mark = p.log().length - 1;
    const sent = Date.now();
    process.kill(victim.pid, 'SIGKILL');

    const line = await p.waitForLog({ tag: 'PAGE-GONE', message: GONE_LINE }, { after: mark, timeoutMs: 20000 });
    assert.deepEqual(GONE_LINE.exec(line.message)[1].split('، ').sort(), ['tab-1', 'tab-2', 'tab-3']);
    // The inspector offers no page of a view whose web process ended, not even once the card is
    // there: what each tab shows is read from its title in the inspector's list, and the screen.
    const titles = async () => Object.fromEntries((await listTargets(port))
      .filter((v) => v.url.startsWith(`https://${COMPANY_HOST}/`)).map((v) => [v.url, v.name]));
    await waitFor('the three cards', async () => {
      const now = await titles();
      return ['One', 'Two', 'Three'].every((n) => now[at(n)] === 'توقفت الصفحة') ? now : undefined;
    }, { timeoutMs: 30000 });
    assert.equal(p.log().filter((e) => e.index > mark && e.tag === 'PAGE-GONE').length, 1, 'one line for the three');
    await waitFor('the chips say so', async () => {
      const c = await chips(bar);
      return c.every((x) => x.title === 'توقفت الصفحة') ? c : undefined;
    });
    await sleep(800);
    await screenshot(path.join(profile.root, 'page-gone-card.png'), win);
    // Nothing was asked of the server for it.
    assert.equal((await fakeServer.requests('/test/titled')).filter((r) => r.time_ms >= sent).length, 0);

    const asked = async (query) => (await fakeServer.requests('/test/titled')).some((r) => r.time_ms >= sent && r.query === query);
    const pageBack = (name) => waitFor(`${name} back`, async () => ((await titles())[at(name)] === name || undefined), { timeoutMs: 20000 });

    // F5 in the tab in front.
    await pressKeys('F5');
    await waitFor('the page asked again', async () => ((await asked('t=Two')) || undefined), { timeoutMs: 20000 });
    await pageBack('Two');
    const two = await InspectorSession.open(port, await waitForTarget(port, (v) => v.url === at('Two')));
    t.after(() => two.close());
    assert.equal(await two.evaluate("!!document.getElementById('qel-conn-card')"), false);

    // The tab bar's home button on the first tab, put in front by a click on its chip.
    await clickIn(win, bar, "document.querySelectorAll('#htabs .htab')[0]", { view: 'bar' });
    await waitFor('the first tab in front', async () => ((await chips(bar))[0].on || undefined));
    const homeMark = Date.now();
    await clickIn(win, bar, "[...document.querySelectorAll('#hnav .hnb')].find((b) => b.title === 'الصفحة الرئيسية')", { view: 'bar' });
    await waitFor('the start page asked for', async () =>
      ((await fakeServer.requests('/web/login')).some((r) => r.time_ms >= homeMark) || undefined), { timeoutMs: 20000 });

    // The third: the card's own reload button, reached by Tab and pressed by Enter.
    await clickIn(win, bar, "document.querySelectorAll('#htabs .htab')[2]", { view: 'bar' });
    await waitFor('the third tab in front', async () => ((await chips(bar))[2].on || undefined));
    await pressKeys('Tab');
    await pressKeys('Return');
    await waitFor('the third page asked again', async () => ((await asked('t=Three')) || undefined), { timeoutMs: 20000 });
    await pageBack('Three');
  });
});
