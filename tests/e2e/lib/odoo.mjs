// The real Odoo 18 of the Odoo world (tools/world --odoo, tests/odoo/server): its users, its
// JSON-RPC as an administrator sees it, the proxy's log of requests, and the company host taken
// away and brought back.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { inWorld, repoRoot } from './program.mjs';
import { pressKeys, screenshot, typeText } from './x11.mjs';
import { clickIn, sleep, waitFor } from './session.mjs';

const run = promisify(execFile);

// The kit's test data (seed.py of the kit).
export const ADMIN = { login: 'admin@qelvora-group.test', password: 'Admin-pass-2025', name: 'Omar Admin' };
export const SARA = { login: 'sara@qelvora-group.test', password: 'Sara-pass-2025', name: 'Sara Employee' };
// Odoo straight, past the proxy (inside the world's network only).
const ODOO = 'http://127.0.0.1:8069';

export function inOdooWorld() {
  inWorld();
  if (!process.env.WORLD_ODOO_DIR) throw new Error('needs the Odoo world: run it by tests/e2e/run tests/e2e/odoo.test.mjs (as root)');
}

// A page expression: Odoo's web client is up in the document (its body, the client and its
// action manager with an action in it).
export const CLIENT_UP = `!!(document.body && document.body.classList.contains('o_web_client')
  && document.querySelector('.o_action_manager > .o_action, .o_action_manager > div'))`;

// What a tab shows, for a failure message: its address, readiness, whether it has a body, our cards.
export const TAB_STATE = `JSON.stringify({ url: location.href, ready: document.readyState, body: !!document.body,
  client: !!document.querySelector('.o_web_client'), card: !!document.getElementById('qel-conn-overlay'),
  login: !!document.getElementById('qel-login-overlay'), title: document.title })`;

// Waits until the tab shows Odoo's web client; fails at once when the document finished loading
// without a body (a page that lost it never gets it back), and when the program's unreachable card
// comes, unless the card is expected to give way (cardMayStay: its retry brings the page back).
export async function waitForClient(tab, what = 'Odoo\'s web client', { timeoutMs = 45000, cardMayStay = false } = {}) {
  const until = Date.now() + timeoutMs;
  let state;
  for (;;) {
    try {
      if (await tab.evaluate(CLIENT_UP)) return;
      state = JSON.parse(await tab.evaluate(TAB_STATE));
    } catch { /* between two documents */ }
    if (state?.card && !cardMayStay) throw new Error(`${what}: the program's unreachable card came instead; the tab: ${JSON.stringify(state)}`);
    if (state?.ready === 'complete' && !state.body) throw new Error(`${what}: the document has no body; the tab: ${JSON.stringify(state)}`);
    if (Date.now() > until) throw new Error(`${what}: not within ${timeoutMs} ms; the tab: ${JSON.stringify(state)}`);
    await sleep(100);
  }
}

// JSON-RPC as a user of Odoo, on a session of its own: rpc(model, method, args, kwargs).
export async function odooSession({ login, password } = ADMIN) {
  const post = async (route, params, cookie) => {
    const res = await fetch(`${ODOO}${route}`, {
      method: 'POST', headers: { 'content-type': 'application/json', ...(cookie ? { cookie } : {}) },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'call', params }), signal: AbortSignal.timeout(30000),
    });
    const body = await res.json();
    if (body.error) throw new Error(`${route}: ${JSON.stringify(body.error.data?.message ?? body.error)}`);
    return { result: body.result, res };
  };
  const { res } = await post('/web/session/authenticate', { db: 'qel', login, password });
  const cookie = (res.headers.get('set-cookie') ?? '').split(';')[0];
  if (!cookie.startsWith('session_id=')) throw new Error(`no session for ${login}`);
  return {
    cookie,
    rpc: async (model, method, args = [], kwargs = {}) => (await post('/web/dataset/call_kw', { model, method, args, kwargs }, cookie)).result,
  };
}

// The requests the proxy passed, as { host, method, uri, status }, in order.
export function proxyLog() {
  const file = path.join(process.env.WORLD_ODOO_DIR, 'access.log');
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  return text.split('\n').filter(Boolean).map((line) => {
    const [host, method, uri, status] = line.split(' ');
    return { host, method, uri, status: Number(status) };
  });
}

// The company host away (proxy, Odoo and its database stopped) and back again.
const server = (cmd) => run(path.join(repoRoot, 'tests/odoo/server'), [cmd, process.env.WORLD_ODOO_DIR], { timeout: 330000 });
export const stopCompanyHost = () => server('stop');
export const startCompanyHost = () => server('start');

// The page painted what it holds: two animation frames after now.
export async function settled(tab) {
  await tab.evaluate('window.__painted = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.__painted = true; }))');
  await waitFor('the page painted', async () => ((await tab.evaluate('window.__painted')) ? true : undefined)).catch(() => {});
  await sleep(300);
}

// A screenshot of the screen to look at afterwards (WORLD_KEEP=1 keeps it): WORLD_TMP/odoo-NAME.png.
export async function shot(tab, name) {
  await settled(tab);
  return screenshot(path.join(process.env.WORLD_TMP, `odoo-${name}.png`));
}

export async function loginCard(tab) {
  await waitFor('the login card', async () => (await tab.evaluate("!!document.getElementById('qel_login_btn')")) || undefined, { timeoutMs: 30000 });
}

// Types a name and a password into the login card as a user does who clicks into its name field
// first, then Enter. Odoo's page may take the caret from the card while the user clicks or types
// (the login-card scenario checks that on its own); then the user clicks and types again.
export async function typeIntoCard(m, login, password) {
  const value = (id) => m.tab1.evaluate(`document.getElementById('${id}').value`);
  const focused = () => m.tab1.evaluate('document.activeElement && document.activeElement.id');
  const typeInto = async (id, text, what) => {
    let lost = '';
    for (let attempt = 1; attempt <= 3; attempt++) {
      try {
        await clickIn(m.win, m.tab1, `document.getElementById('${id}')`);
        await waitFor(`the ${what} focused`, async () => ((await focused()) === id ? true : undefined), { timeoutMs: 5000 });
        await pressKeys('ctrl+a');
        await typeText(text);
        return await waitFor(`the ${what} typed`, async () => ((await value(id)) === text ? true : undefined), { timeoutMs: 10000 });
      } catch (e) {
        lost += `; attempt ${attempt}: ${e.message}, the field holds ${(await value(id)).length} characters, the caret is on ${await focused()}`;
      }
    }
    throw new Error(`the ${what} not typed into the login card${lost}`);
  };
  await typeInto('qel_user', login, 'name');
  await typeInto('qel_pass', password, 'password');
  await pressKeys('Return');
}

// Logs a user in through the card and waits for the attendance page. `m` is what startMain gives.
export async function logIn(m, user = SARA) {
  await loginCard(m.tab1);
  await typeIntoCard(m, user.login, user.password);
  await waitFor('the attendance page', async () => ((await m.tab1.evaluate('location.pathname + " " + document.readyState')) === '/qel/checkin complete' ? true : undefined), { timeoutMs: 30000 });
}
