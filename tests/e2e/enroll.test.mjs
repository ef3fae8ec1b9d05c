// Linking the workstation in the real program: a user logs in through the overlay of a company
// page, the registration window opens by itself and enrols with the web views' session, the
// key is stored protected and carried by the agent, and the settings window shows the device
// and saves a new server address.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld } from './lib/program.mjs';
import { COMPANY_HOST, OTHER_HOST, startMain, waitFor } from './lib/session.mjs';
import { findWindows, windowName } from './lib/x11.mjs';
import { VERSION } from '../version.mjs';

const run = promisify(execFile);
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });

// The fake server's user (tests/fake_server/routes/odoo.mjs).
const USER = 'user@qelvora-group.test';
const PASSWORD = 'S3cret-pass!';
const MACHINE = { COMPUTERNAME: 'E2E-DESK', USERNAME: 'e2e-user' };
const FINGERPRINT = crypto.createHash('sha256').update(`${MACHINE.COMPUTERNAME}|${MACHINE.USERNAME}`).digest('hex');

const text = (id) => `document.getElementById(${JSON.stringify(id)}).textContent`;
const shown = (id) => `!document.getElementById(${JSON.stringify(id)}).hidden`;

async function until(what, session, expression, want) {
  return waitFor(`${what} (${expression})`, async () => {
    const v = await session.evaluate(expression);
    return (want === undefined ? v : v === want) ? v : undefined;
  }, { timeoutMs: 30000 });
}

async function waitForRequest(path, predicate, what) {
  return waitFor(what, async () => (await fakeServer.requests(path)).find(predicate), { timeoutMs: 40000 });
}

// The program's window with this title (xdotool's own name search does not match Arabic here).
async function windowTitled(pid, title) {
  return waitFor(`a window titled ${title}`, async () => {
    for (const id of await findWindows({ pid })) if ((await windowName(id)) === title) return id;
    return undefined;
  });
}

// A real click on an element of a page at `top` px in its window.
async function click(win, session, id, top = 0) {
  const r = await session.evaluate(`(() => { const e = document.getElementById(${JSON.stringify(id)});
    e.scrollIntoView({ block: 'center' });
    const b = e.getBoundingClientRect();
    return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)]; })()`);
  await xdotool('windowactivate', '--sync', win);
  await xdotool('mousemove', '--window', win, String(r[0]), String(r[1] + top));
  await xdotool('click', '1');
}

describe('device linking', () => {
  beforeEach(() => inWorld());
  test('log in, enrol from the registration window, and see and change it in the settings window', async (t) => {
    await fakeServer.reset();
    await fakeServer.device({ strict_keys: true });
    const { p, win, tab1, profile, localPage } = await startMain(t, { env: MACHINE, onboard: true });

    // Log in through the overlay, typing as a person does (the tab sits below the 38 px tab bar).
    await until('the login overlay', tab1, "!!document.getElementById('qel_user')", true);
    const typeInto = async (id, value) => {
      await click(win, tab1, id, 38);
      await xdotool('type', '--delay', '30', value);
      await until(`${id} typed`, tab1, `document.getElementById(${JSON.stringify(id)}).value`, value);
    };
    await typeInto('qel_user', USER);
    await typeInto('qel_pass', PASSWORD);
    await xdotool('key', 'Return');
    await until('the attendance page', tab1, "location.pathname + ' ' + document.readyState", '/qel/checkin complete');

    // With a session and no key, the registration window opens by itself.
    await p.waitForLog({ tag: 'window', message: 'فُتح معالج التسجيل' }, { timeoutMs: 20000 });
    const reg = await localPage('/register.html');
    await until('the request section', reg, `${shown('view_main')} && ${shown('sec_request')}`, true);
    assert.equal(await reg.evaluate("getComputedStyle(document.getElementById('view_main')).boxShadow"),
      'rgba(63, 54, 99, 0.1) 0px 12px 34px 0px', 'the card\'s shadow');
    assert.equal(await reg.evaluate(text('hello')), 'مرحباً، QEL User!');
    assert.equal(await reg.evaluate(text('fp')), FINGERPRINT.slice(0, 10));
    assert.equal(await reg.evaluate("document.getElementById('dname').value"), MACHINE.COMPUTERNAME);

    const regWin = await windowTitled(p.pid, 'تسجيل الجهاز — QEL Desktop');
    await click(regWin, reg, 'btn_enroll');
    const outcome = await until('the enrolment\'s outcome', reg,
      `${shown('sec_status')} ? ${text('status_title')} : (${text('name_msg')} || undefined)`);
    assert.equal(outcome, 'وصل طلبك إلى الموارد البشرية');
    await until('the first poll', reg, text('status_pill'), 'بانتظار اعتماد HR');

    // The server got the session of the login and the machine's fingerprint.
    const [enrol] = await fakeServer.requests('/qel/screenshot/enroll');
    assert.equal(enrol.scheme, 'https');
    assert.equal(enrol.host, COMPANY_HOST);
    assert.match(enrol.headers.cookie, /(^|; )session_id=[0-9a-f]{32}(;|$)/);
    const form = new URLSearchParams(Buffer.from(enrol.body_base64, 'base64').toString('utf8'));
    assert.deepEqual([...form.keys()], ['machine_fingerprint', 'device_name', 'agent_version']);
    assert.equal(form.get('machine_fingerprint'), FINGERPRINT);
    assert.equal(form.get('device_name'), MACHINE.COMPUTERNAME);
    assert.equal(form.get('agent_version'), `qel-desktop-${VERSION}`);
    const [device] = await fakeServer.devices();
    assert.equal(device.login, USER, 'enrolled as the user who logged in');
    const key = device.key;

    // Stored protected, never in clear, and never in the log.
    const stored = JSON.parse(fs.readFileSync(profile.settingsPath, 'utf8'));
    assert.ok(stored.device_key && !stored.device_key.includes(key), 'the key is stored protected');
    assert.equal(stored.agent_enabled, true);
    assert.equal(stored.device_name, MACHINE.COMPUTERNAME);

    // HR approves; the page sees it at its next poll, and the agent carries the key.
    await fakeServer.deviceKey({ device_id: device.device_id, state: 'approved' });
    await until('the approval', reg, text('status_pill'), 'مُعتمد وجاهز');
    assert.equal(await reg.evaluate(shown('okmark')), true);
    // Only the agent sends heartbeats: its poll came first, with the same key.
    await waitForRequest('/qel/screenshot/heartbeat', (r) => r.headers['x-device-key'] === key, 'the agent\'s heartbeat with the new key');

    // The settings window opened from the registration window's link.
    await click(regWin, reg, 'lnk_settings');
    const settings = await localPage('/settings.html');
    const setWin = await windowTitled(p.pid, 'إعدادات QEL Desktop');

    // Hidden by Escape and shown again: the page knows, so its timers rest meanwhile.
    await xdotool('windowactivate', '--sync', regWin);
    await xdotool('key', '--clearmodifiers', 'Escape');
    await until('the hidden page', reg, 'document.visibilityState', 'hidden');

    // The settings window shows the device and the key's hint, and saves a new server address.
    await until('the device state', settings, text('devstate'), 'الجهاز معتمد');
    assert.equal(await settings.evaluate(text('keyhint')), `مفتاح محفوظ ينتهي بـ …${key.slice(-4)} — اتركه فارغاً للإبقاء عليه.`);
    assert.equal(await settings.evaluate("document.getElementById('server').value"), `https://${COMPANY_HOST}`);
    await until('the agent status', settings, text('stpill'), 'يعمل');

    const address = `  https://${OTHER_HOST.toUpperCase()}/odoo  `;
    await click(setWin, settings, 'server');
    await xdotool('key', '--clearmodifiers', 'ctrl+a');
    await xdotool('type', '--delay', '30', '--', address);
    await until('the address typed', settings, "document.getElementById('server').value", address);
    await click(setWin, settings, 'save');
    await until('the save', settings, text('toast'), 'تم الحفظ.');
    const saved = JSON.parse(fs.readFileSync(profile.settingsPath, 'utf8'));
    assert.deepEqual(Object.keys(saved), ['server_url', 'device_key', 'agent_enabled', 'device_name', 'autostart']);
    assert.equal(saved.server_url, `https://${OTHER_HOST}`);
    assert.ok(saved.device_key && !saved.device_key.includes(key), 'the key stays, protected');
    assert.deepEqual(fs.readdirSync(profile.dataDir).filter((f) => f.includes('qel-agent') && f !== 'qel-agent.json'), [],
      'no half-written file is left beside the settings');

    // Copying the diagnostics after the page's awaits: WebKitGTK 2.50 (Debian 12) refuses the
    // page's own write once the click is that old, and the shell's clipboard takes it; 2.54
    // (Debian 13) lets the page write. Either way the clipboard holds the text.
    await settings.evaluate(`(() => { const c = navigator.clipboard, own = c.writeText.bind(c);
      c.writeText = (t) => own(t).then(() => { window.__own = 'written'; }, (e) => { window.__own = e.name; throw e; }); })()`);
    await click(setWin, settings, 'btn_copydiag');
    await until('the copy', settings, text('toast'), 'نُسخ التشخيص إلى الحافظة — ألصقه في رسالتك للدعم.');
    const own = await settings.evaluate('window.__own');
    assert.ok(own === 'NotAllowedError' || own === 'written', `the page's own write: ${own}`);
    const { stdout: copied } = await run('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5000 });
    assert.ok(copied.startsWith('=== QEL Desktop — تشخيص ===\nالحالة: {'), copied.slice(0, 80));
    assert.ok(copied.includes('\n=== آخر السجل ===\n'));

    // The registration window, opened again from the settings, is the same page, shown.
    await click(setWin, settings, 'enroll');
    await until('the page shown again', reg, 'document.visibilityState', 'visible');
    assert.equal(await reg.evaluate(text('status_pill')), 'مُعتمد وجاهز', 'as it was left');

    assert.ok(!fs.readFileSync(profile.logPath, 'utf8').includes(key), 'the key is in the log');
    assert.ok(!copied.includes(key), 'the key is in the diagnostics');
    assert.ok(p.running);
  });
});
