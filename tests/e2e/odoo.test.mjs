// The program against the real Odoo 18 (the Odoo world: tools/world --odoo), with real keys and
// clicks: the login card on Odoo's own form, the web client on every road into it and again and
// again, Odoo's keys beside the program's, titles. (odoo_session.test.mjs: where a session matters.)
import assert from 'node:assert/strict';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { ADMIN, SARA, inOdooWorld, logIn, loginCard, shot, typeIntoCard, waitForClient } from './lib/odoo.mjs';
import { COMPANY_HOST, PRODUCT, chips, clickIn, sleep, startMain, waitFor, waitForTitle } from './lib/session.mjs';
import { pressKeys, typeText } from './lib/x11.mjs';

const at = (tab) => tab.evaluate('location.pathname + " " + document.readyState');
// A session on a tab that has just opened (its first page may not be offered yet: asked again).
const openTab = (m, predicate) => waitFor('a session on the new tab',
  () => m.open((v) => v.socket.endsWith('/WebPage') && predicate(v)), { timeoutMs: 30000 });

// A reload of the tab as the user asks for it, then the web client again: `keys` pressed in the
// window; the old document is told from the new by a mark it carries.
async function reloadByKeys(m, keys, what) {
  await m.tab1.evaluate('window.__before = 1');
  await pressKeys(keys);
  await waitFor(`${what}: a new document`, async () => ((await m.tab1.evaluate('window.__before')) === undefined ? true : undefined), { timeoutMs: 30000 });
  await waitForClient(m.tab1, what);
  // The page layer of the new document there before the next key.
  await waitFor(`${what}: the page layer`, async () => ((await m.tab1.evaluate('!!window.__QEL')) || undefined));
}

describe('the real Odoo 18', () => {
  beforeEach(() => inOdooWorld());

  test('the login card on Odoo\'s own form: a wrong password shows Odoo\'s message, the right one the attendance page; the title follows Odoo\'s client', async (t) => {
    const m = await startMain(t);
    await loginCard(m.tab1);
    await shot(m.tab1, 'login-card');
    await typeIntoCard(m, SARA.login, 'not-her-password');
    const error = await waitFor('the card\'s error', async () => {
      const text = await m.tab1.evaluate("(document.getElementById('qel-login-err') || {}).textContent || ''");
      return text.trim() ? text.trim() : undefined;
    }, { timeoutMs: 30000 });
    assert.equal(error, 'Wrong login/password');
    await shot(m.tab1, 'login-wrong');
    await loginCard(m.tab1);
    await typeIntoCard(m, SARA.login, SARA.password);
    await waitFor('the attendance page', async () => ((await at(m.tab1)) === '/qel/checkin complete' ? true : undefined), { timeoutMs: 30000 });
    assert.equal(await m.tab1.evaluate("document.getElementById('qel_user_name').textContent"), SARA.name);
    await waitForTitle(m.win, `الحضور — ${PRODUCT}`);
    // The first click into the web client; the window's title and the chip follow Odoo's own.
    await clickIn(m.win, m.tab1, "document.getElementById('qel_open_odoo')");
    await waitForClient(m.tab1, 'the web client after the first click');
    const title = await waitFor('Odoo\'s title', async () => {
      const v = await m.tab1.evaluate('document.title');
      return v && v !== 'Odoo' ? v : undefined;
    });
    await waitForTitle(m.win, `${title} — ${PRODUCT}`);
    await waitFor('the chip with Odoo\'s title', async () => ((await chips(m.bar))[0]?.title === title ? true : undefined));
    await shot(m.tab1, 'client');
  });

  test('the login card keeps the caret on Odoo\'s own login page: typed at once, the name lands in the card', async (t) => {
    const m = await startMain(t);
    await loginCard(m.tab1);
    // Odoo's page focuses its own field once it has loaded; the card is in front, so the caret
    // belongs in the card, where the user types without a click.
    const focused = "(() => { const e = document.activeElement; return e ? `${e.tagName}#${e.id}` : 'none'; })()";
    const seen = new Set();
    for (const until = Date.now() + 3000; Date.now() < until;) {
      seen.add(await m.tab1.evaluate(focused));
      await sleep(50);
    }
    assert.deepEqual([...seen].filter((f) => !/^INPUT#qel_(user|pass)$/.test(f)), [], 'the caret stays in the card');

    await typeText(SARA.login);
    await waitFor('the name in the card', async () => (
      (await m.tab1.evaluate("document.getElementById('qel_user').value")) === SARA.login ? true : undefined))
      .catch(async (e) => { throw new Error(`${e.message}; the card holds ${JSON.stringify(await m.tab1.evaluate("document.getElementById('qel_user').value"))}`); });
  });

  test('the web client loads every time: F5 and the reload key again and again, a closed tab opened again, a new tab, the administrator\'s first login', async (t) => {
    const m = await startMain(t);
    await logIn(m, ADMIN);
    await clickIn(m.win, m.tab1, "document.getElementById('qel_open_odoo')");
    await waitForClient(m.tab1, 'the administrator\'s first load');
    // The keys go where the user last clicked: into the page.
    await clickIn(m.win, m.tab1, "document.querySelector('.o_breadcrumb, .o_control_panel')");
    for (let i = 1; i <= 8; i++) await reloadByKeys(m, i % 2 ? 'F5' : 'ctrl+r', `reload ${i}`);

    // A new tab (Ctrl+T) on the attendance page, into the contacts, closed and opened again by
    // Ctrl+Shift+T, three times.
    await m.tab1.evaluate("location.href = '/qel/checkin'");
    await waitFor('the first tab on the attendance page', async () => ((await at(m.tab1)) === '/qel/checkin complete' ? true : undefined), { timeoutMs: 30000 });
    await pressKeys('ctrl+t');
    await waitFor('a second tab', async () => ((await chips(m.bar)).length === 2 ? true : undefined));
    let tab = await openTab(m, (v) => v.url.startsWith(`https://${COMPANY_HOST}/`) && v.socket !== m.tab1.target.socket);
    await waitFor('the new tab on the attendance page (the session holds)', async () => ((await at(tab)) === '/qel/checkin complete' ? true : undefined), { timeoutMs: 30000 });
    await clickIn(m.win, tab, "document.getElementById('qel_open_odoo')");
    await waitForClient(tab, 'the web client in the new tab');
    await tab.evaluate("location.href = '/odoo/contacts'");
    await waitFor('the contacts in the new tab', async () => ((await tab.evaluate('location.pathname')) === '/odoo/contacts' ? true : undefined), { timeoutMs: 30000 });
    await waitForClient(tab, 'the contacts in the new tab');
    for (let i = 1; i <= 3; i++) {
      const old = tab.target.socket;
      await pressKeys('ctrl+w');
      await waitFor('one tab', async () => ((await chips(m.bar)).length === 1 ? true : undefined));
      await pressKeys('ctrl+shift+t');
      await waitFor('two tabs again', async () => ((await chips(m.bar)).length === 2 ? true : undefined));
      tab = await openTab(m, (v) => v.url.startsWith(`https://${COMPANY_HOST}/odoo/contacts`) && v.socket !== old);
      await waitForClient(tab, `the tab opened again (${i})`);
    }
    await shot(tab, 'reopened');
  });

  test('Odoo\'s own keys beside the program\'s: Ctrl+K and Escape go to Odoo, Ctrl+T and Ctrl+W to the program', async (t) => {
    const m = await startMain(t, { env: { QEL_TRACE: '1' } });
    await logIn(m);
    await m.tab1.evaluate("location.href = '/odoo/contacts'");
    await waitForClient(m.tab1, 'the contacts');
    // The keys the page got, and where, for a failure to say.
    await m.tab1.evaluate("window.__keys = []; addEventListener('keydown', (e) => window.__keys.push([e.key, e.target?.className ?? e.target?.nodeName, e.defaultPrevented, performance.now() | 0]), true); true");
    const keysSeen = async () => `; the page's keys ${JSON.stringify(await m.tab1.evaluate('window.__keys'))}, ` +
      `its focus in ${JSON.stringify(await m.tab1.evaluate('document.activeElement?.className'))}`;
    await clickIn(m.win, m.tab1, "document.querySelector('.o_breadcrumb, .o_control_panel')");
    await pressKeys('ctrl+k');
    // Open once its field has the keys (Odoo focuses it after the palette is drawn), as a user sees it.
    await waitFor('Odoo\'s command palette', async () => ((await m.tab1.evaluate("!!document.activeElement?.closest?.('.o_command_palette')")) || undefined));
    await shot(m.tab1, 'palette');
    await pressKeys('Escape');
    await waitFor('the palette closed', async () => ((await m.tab1.evaluate("!document.querySelector('.o_command_palette')")) || undefined))
      .catch(async (e) => { throw new Error(`${e.message}${await keysSeen()}`); });
    assert.equal((await chips(m.bar)).length, 1, 'Ctrl+K opened no tab');
    // Odoo's search field takes typed text; the program's keys still work from it.
    await clickIn(m.win, m.tab1, "document.querySelector('.o_searchview_input')");
    await pressKeys('c', 'a', 'i');
    await waitFor('the text in Odoo\'s search field', async () => ((await m.tab1.evaluate("document.querySelector('.o_searchview_input').value")) === 'cai' ? true : undefined));
    await pressKeys('ctrl+t');
    await waitFor('a second tab', async () => ((await chips(m.bar)).length === 2 ? true : undefined));
    await pressKeys('ctrl+w');
    await waitFor('one tab again', async () => ((await chips(m.bar)).length === 1 ? true : undefined));
    assert.equal(await m.tab1.evaluate('location.pathname'), '/odoo/contacts');
  });
});
