// The program against the real Odoo 18 (the Odoo world: tools/world --odoo), with real keys and
// clicks, where a session matters: logout and a restart, the assistant panel beside Odoo's
// layout, enrolment with Odoo's session, and the company host gone and back.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { SARA, inOdooWorld, logIn, loginCard, odooSession, shot, startCompanyHost, stopCompanyHost, waitForClient } from './lib/odoo.mjs';
import { clickIn, startMain, waitFor } from './lib/session.mjs';
import { makeProfile } from './lib/program.mjs';
import { findWindows, pressKeys, windowName } from './lib/x11.mjs';

const at = (tab) => tab.evaluate('location.pathname + " " + document.readyState');
const CARD = "!!document.getElementById('qel-conn-overlay')";

describe('the real Odoo 18 with a session', () => {
  beforeEach(() => inOdooWorld());

  test('logout through Odoo\'s user menu brings the login card; a restart keeps a session', async (t) => {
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

  test('the assistant panel beside Odoo\'s layout: opened by its launcher, a question answered by the company\'s module', async (t) => {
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
    // In the web client the launcher moves into Odoo's top bar once that is drawn: clicked before,
    // the press would land where it no longer is.
    await waitFor('the launcher in Odoo\'s top bar', async () => ((await m.tab1.evaluate(
      "!!document.querySelector('.o_menu_systray #qel-ai-launch.in-bar')")) || undefined));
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

  test('enrolment with Odoo\'s own session: the greeting from Odoo, the device made there, approved there', async (t) => {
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

  test('the company host gone: the program\'s card, then the web client back by itself when it returns', async (t) => {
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
    // The card retries every 15 s: the page comes back at the first retry after the host did.
    await waitForClient(m.tab1, 'the web client back by itself', { timeoutMs: 90000, cardMayStay: true }).catch(async (e) => {
      await shot(m.tab1, 'not-back');
      throw e;
    });
    assert.equal(await m.tab1.evaluate('location.pathname'), '/odoo/contacts');
  });
});
