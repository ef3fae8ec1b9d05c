// The program against the real Odoo 18 (the Odoo world: tools/world --odoo), with real keys and
// clicks: the login card on Odoo's own form, the web client on every road into it, Odoo's keys
// beside the program's, titles, logout, a restart with the session, the assistant panel beside
// Odoo's layout, enrolment with Odoo's session, and the company host gone and back.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { beforeEach, describe } from 'node:test';
import { ADMIN, SARA, inOdooWorld, odooTest, logIn, loginCard, odooSession, shot, startCompanyHost, stopCompanyHost, waitForClient } from './lib/odoo.mjs';
import { COMPANY_HOST, PRODUCT, chips, clickIn, startMain, submitLoginCard, waitFor, waitForTitle } from './lib/session.mjs';
import { makeProfile } from './lib/program.mjs';
import { findWindows, pressKeys, windowName } from './lib/x11.mjs';

const at = (tab) => tab.evaluate('location.pathname + " " + document.readyState');
const CARD = "!!document.getElementById('qel-conn-overlay')";
// A session on a tab that has just opened (its first page may not be offered yet: asked again).
const openTab = (m, predicate) => waitFor('a session on the new tab', () => m.open(predicate), { timeoutMs: 30000 });

// A reload of the tab as the user asks for it, then the web client again: `keys` pressed in the
// window; the old document is told from the new by a mark it carries.
async function reloadByKeys(m, keys, what) {
  await m.tab1.evaluate('window.__before = 1');
  await pressKeys(keys);
  await waitFor(`${what}: a new document`, async () => ((await m.tab1.evaluate('window.__before')) === undefined ? true : undefined), { timeoutMs: 30000 });
  await waitForClient(m.tab1, what);
}

describe('the real Odoo 18', () => {
  beforeEach(() => inOdooWorld());

  odooTest('the login card on Odoo\'s own form: a wrong password shows Odoo\'s message, the right one the attendance page; the title follows Odoo\'s client', async (t) => {
    const m = await startMain(t);
    await loginCard(m.tab1);
    await shot(m.tab1, 'login-card');
    await submitLoginCard({ win: m.win, tab: m.tab1 }, SARA.login, 'not-her-password');
    const error = await waitFor('the card\'s error', async () => {
      const text = await m.tab1.evaluate("(document.getElementById('qel-login-err') || {}).textContent || ''");
      return text.trim() ? text.trim() : undefined;
    }, { timeoutMs: 30000 });
    assert.equal(error, 'Wrong login/password');
    await shot(m.tab1, 'login-wrong');
    await loginCard(m.tab1);
    await submitLoginCard({ win: m.win, tab: m.tab1 }, SARA.login, SARA.password);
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

  odooTest('the web client loads every time: F5 and the reload key again and again, a closed tab opened again, a new tab, the administrator\'s first login', async (t) => {
    const m = await startMain(t);
    await logIn(m, ADMIN);
    await clickIn(m.win, m.tab1, "document.getElementById('qel_open_odoo')");
    await waitForClient(m.tab1, 'the administrator\'s first load');
    // The keys go where the user last clicked: into the page.
    await clickIn(m.win, m.tab1, "document.querySelector('.o_control_panel')");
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

  odooTest('Odoo\'s own keys beside the program\'s: Ctrl+K and Escape go to Odoo, Ctrl+T and Ctrl+W to the program', async (t) => {
    const m = await startMain(t);
    await logIn(m);
    await m.tab1.evaluate("location.href = '/odoo/contacts'");
    await waitForClient(m.tab1, 'the contacts');
    await clickIn(m.win, m.tab1, "document.querySelector('.o_control_panel')");
    await pressKeys('ctrl+k');
    await waitFor('Odoo\'s command palette', async () => ((await m.tab1.evaluate("!!document.querySelector('.o_command_palette')")) || undefined));
    await shot(m.tab1, 'palette');
    await pressKeys('Escape');
    await waitFor('the palette closed', async () => ((await m.tab1.evaluate("!document.querySelector('.o_command_palette')")) || undefined));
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

  odooTest('logout through Odoo\'s user menu brings the login card; a restart keeps a session', async (t) => {
    const profile = makeProfile();
    const first = await startMain(t, { profile });
    await logIn(first);
    await first.tab1.evaluate("location.href = '/odoo/contacts'");
    await waitForClient(first.tab1, 'the contacts');
    // An orderly quit, as the session's end gives it.
    first.p.signal('SIGTERM');
    await first.p.waitExit({ timeoutMs: 30000 });

    const second = await startMain(t, { profile });
    await waitFor('the attendance page without a login', async () => ((await at(second.tab1)) === '/qel/checkin complete' ? true : undefined), { timeoutMs: 30000 });
    assert.equal(await second.tab1.evaluate("!!document.getElementById('qel-login-overlay')"), false);
    await clickIn(second.win, second.tab1, "document.getElementById('qel_open_odoo')");
    await waitForClient(second.tab1, 'the web client after the restart');

    await clickIn(second.win, second.tab1, "document.querySelector('.o_user_menu button, .o_user_menu .dropdown-toggle')");
    await waitFor('the user menu', async () => ((await second.tab1.evaluate("!!document.querySelector('[data-menu=\"logout\"]')")) || undefined));
    await shot(second.tab1, 'user-menu');
    await clickIn(second.win, second.tab1, "document.querySelector('[data-menu=\"logout\"]')");
    await loginCard(second.tab1);
    assert.match(await second.tab1.evaluate('location.pathname'), /^\/web\/login/);
    const { rpc } = await odooSession();
    assert.ok(rpc, 'the server still answers');
  });

  odooTest('the assistant panel beside Odoo\'s layout: opened by its launcher, a question answered by the company\'s module', async (t) => {
    const m = await startMain(t);
    await logIn(m);
    await m.tab1.evaluate("location.href = '/odoo/contacts'");
    await waitForClient(m.tab1, 'the contacts');
    const layout = () => m.tab1.evaluate(`JSON.stringify((() => {
      const r = (s) => { const e = document.querySelector(s); if (!e) return null; const b = e.getBoundingClientRect(); return [Math.round(b.left), Math.round(b.right)]; };
      const host = document.getElementById('qel-ai-host');
      return { w: innerWidth, open: !!host && getComputedStyle(host).display !== 'none', navbar: r('.o_main_navbar'), user: r('.o_user_menu'),
        panel: r('#qel-ai-host'), cp: r('.o_control_panel') };
    })())`).then(JSON.parse);
    await waitFor('the launcher', async () => ((await m.tab1.evaluate("!!document.getElementById('qel-ai-launch')")) || undefined));
    await clickIn(m.win, m.tab1, "document.getElementById('qel-ai-launch')");
    const l = await waitFor('the panel open', async () => { const v = await layout(); return v.open ? v : undefined; });
    const inPanel = (id) => `document.getElementById('qel-ai-host').shadowRoot.getElementById('${id}')`;
    await waitFor('the panel ready', async () => ((await m.tab1.evaluate(`!!${inPanel('ta')} && document.getElementById('qel-ai-host').shadowRoot.activeElement === ${inPanel('ta')}`)) || undefined));
    await shot(m.tab1, 'assistant');
    // Odoo's navbar and control panel sit beside the panel, whole: the user menu on screen.
    assert.ok(l.navbar[0] >= 400 && l.cp[0] >= 400, `Odoo's layout beside the panel: ${JSON.stringify(l)}`);
    assert.ok(l.user && l.user[1] <= l.w, `the user menu on screen: ${JSON.stringify(l)}`);
    await pressKeys(...'hello odoo'.split('').map((c) => (c === ' ' ? 'space' : c)));
    await pressKeys('Return');
    const answer = await waitFor('the answer', async () => {
      const text = await m.tab1.evaluate(`${inPanel('body')}.innerText`);
      return text.includes('إجابة المساعد على:') ? text : undefined;
    }, { timeoutMs: 30000 });
    assert.ok(answer.includes('hello odoo'), answer);
  });

  odooTest('enrolment with Odoo\'s own session: the greeting from Odoo, the device made there, approved there', async (t) => {
    const machine = { COMPUTERNAME: 'ODOO-DESK', USERNAME: 'sara' };
    const fingerprint = crypto.createHash('sha256').update(`${machine.COMPUTERNAME}|${machine.USERNAME}`).digest('hex');
    const m = await startMain(t, { env: machine, onboard: true });
    await logIn(m);
    await m.p.waitForLog({ tag: 'window', message: 'فُتح معالج التسجيل' }, { timeoutMs: 30000 });
    const reg = await m.localPage('/register.html');
    const text = (id) => reg.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
    await waitFor('the greeting', async () => ((await text('hello')) === `مرحباً، ${SARA.name}!` ? true : undefined), { timeoutMs: 30000 });
    const regWin = await waitFor('the registration window', async () => {
      for (const id of await findWindows({ pid: m.p.pid })) if ((await windowName(id)) === 'تسجيل الجهاز — QEL Desktop') return id;
      return undefined;
    });
    await clickIn(regWin, reg, "document.getElementById('btn_enroll')", { view: 'bar' });
    await waitFor('the request sent', async () => ((await text('status_title')) === 'وصل طلبك إلى الموارد البشرية' ? true : undefined), { timeoutMs: 30000 });
    const { rpc } = await odooSession();
    const [device] = await rpc('qel.device', 'search_read', [[['fingerprint', '=', fingerprint]]], { fields: ['name', 'user_id', 'state'] });
    assert.equal(device?.name, machine.COMPUTERNAME);
    assert.equal(device.user_id[1], SARA.name, 'enrolled as the user of the session');
    await rpc('qel.device', 'write', [[device.id], { state: 'approved' }]);
    await waitFor('the approval', async () => ((await text('status_pill')) === 'مُعتمد وجاهز' ? true : undefined), { timeoutMs: 40000 });
    await waitFor('the agent\'s heartbeat', async () => {
      const [d] = await rpc('qel.device', 'read', [[device.id], ['heartbeats']]);
      return d.heartbeats > 0 ? true : undefined;
    }, { timeoutMs: 40000 });
  });

  odooTest('the company host gone: the program\'s card, then the web client back by itself when it returns', async (t) => {
    const m = await startMain(t);
    await logIn(m);
    await m.tab1.evaluate("location.href = '/odoo/contacts'");
    await waitForClient(m.tab1, 'the contacts');
    await stopCompanyHost();
    t.after(() => startCompanyHost().catch(() => {}));
    await m.tab1.evaluate('window.__before = 1');
    await pressKeys('F5');
    await waitFor('the program\'s card', async () => ((await m.tab1.evaluate(`window.__before === undefined && ${CARD}`)) || undefined), { timeoutMs: 40000 });
    await shot(m.tab1, 'unreachable');
    await startCompanyHost();
    await waitForClient(m.tab1, 'the web client back by itself', { timeoutMs: 60000 }).catch(async (e) => {
      await shot(m.tab1, 'not-back');
      throw e;
    });
    assert.equal(await m.tab1.evaluate('location.pathname'), '/odoo/contacts');
  });
});
