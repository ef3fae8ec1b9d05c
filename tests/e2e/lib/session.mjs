// Driving the real program's windows and tabs from a test: one launch with WebKit's inspector
// open, the tab bar's chips, the window title and page loads, each wait bounded.
import { PASSWORD, USER } from '../../fake_server/routes/odoo.mjs';
import { InspectorSession, freePort, inspectorEnv, waitForTarget } from './inspector.mjs';
import { LOCAL_ORIGIN, Program, makeProfile } from './program.mjs';
import { texts } from './texts.mjs';
import { waitForWindow, windowName } from './x11.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const [COMPANY_HOST, OTHER_HOST] = (process.env.WORLD_HOSTS ?? 'erp.qelvora-group.test staging-erp.qelvora-group.test').split(' ');
export const PRODUCT = 'QEL Desktop 0.5.6';
export const LOGIN_TITLE = 'Login | QEL';

// Polls fn until it gives a value that is not undefined; a throw counts as not yet (a page
// between two documents does not answer). Bounded by timeoutMs.
export async function waitFor(what, fn, { timeoutMs = 15000, every = 100 } = {}) {
  const until = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v !== undefined) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > until) throw new Error(`${what}: not within ${timeoutMs} ms${last ? ` (${last.message})` : ''}`);
    await sleep(every);
  }
}

// One launch of the program with an inspector, up to its first tab on the start page. Without
// `onboard` the registration window does not open by itself after a navigation (QEL_NO_ONBOARD).
export async function startMain(t, { profile = makeProfile(), env = {}, onboard = false } = {}) {
  const port = await freePort();
  const programs = [];
  const sessions = [];
  t.after(async () => {
    for (const s of sessions) s.close();
    for (const p of programs) await p.stop();
  });
  const p = Program.launch(profile, { env: { ...inspectorEnv(port), ...(onboard ? {} : { QEL_NO_ONBOARD: '' }), ...env } });
  programs.push(p);
  await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
  await p.waitForLog({ tag: 'tab', message: texts.tabOpened('tab-1', 'main') });
  const win = await waitForWindow({ pid: p.pid }, { timeoutMs: 15000 });
  const open = async (predicate) => {
    const s = await InspectorSession.open(port, await waitForTarget(port, predicate, { timeoutMs: 20000 }));
    sessions.push(s);
    return s;
  };
  const bar = await open((v) => v.url === `${LOCAL_ORIGIN}/tabs.html`);
  const tab1 = await open((v) => v.url.startsWith(`https://${COMPANY_HOST}/`));
  return {
    p, port, win, bar, tab1, profile,
    launchAgain: () => { const q = Program.launch(profile); programs.push(q); return q; },
    // A session on the tab web view whose page is at this URL.
    tabAt: (url) => open((v) => v.url === url),
    // A session on the web view of one of the program's own pages ("/settings.html").
    localPage: (path) => open((v) => v.url === `${LOCAL_ORIGIN}${path}`),
  };
}

// The chips that the tab bar drew: [{ title, on, loading }].
export const chips = (bar) => bar.evaluate(`[...document.querySelectorAll('#htabs .htab')].map((c) => ({
  title: c.querySelector('.ht').textContent, on: c.classList.contains('on'), loading: !!c.querySelector('.hl') }))`);

export async function waitForChips(bar, want, what = 'the tab bar') {
  const text = JSON.stringify(want);
  return waitFor(`${what} shows ${text}`, async () => {
    const now = await chips(bar);
    return JSON.stringify(now) === text ? now : undefined;
  });
}

export const chip = (title, on = false) => ({ title, on, loading: false });

export async function waitForTitle(win, want) {
  return waitFor(`window title ${JSON.stringify(want)}`, async () => ((await windowName(win)) === want ? want : undefined));
}

// Sends a tab to a page of its own host and waits until that page has loaded.
export async function goTo(tab, pathAndQuery) {
  // A tab whose first page is still on its way holds the empty document, in which a navigation
  // by path goes nowhere: the page it was sent to must have loaded first.
  await waitFor(`the tab on its page of https://${COMPANY_HOST}`, async () =>
    ((await tab.evaluate('location.origin + " " + document.readyState')) === `https://${COMPANY_HOST} complete` ? true : undefined),
  { timeoutMs: 30000 });
  await tab.evaluate(`location.href = ${JSON.stringify(pathAndQuery)}`);
  const want = new URL(pathAndQuery, `https://${COMPANY_HOST}`);
  let seen;
  try {
    return await waitFor(`page ${pathAndQuery}`, async () => {
      seen = await tab.evaluate('location.pathname + location.search + " " + document.readyState');
      return seen === `${want.pathname}${want.search} complete` ? seen : undefined;
    });
  } catch (e) {
    // What the tab showed instead tells a slow load from one that went elsewhere.
    throw new Error(`${e.message}; the tab was last at ${JSON.stringify(seen)}`);
  }
}


// Fills the page layer's login card of a tab and sends it, as the user's click would.
export async function submitLoginCard(tab, user, password) {
  await tab.evaluate(`(() => {
    document.getElementById('qel_user').value = ${JSON.stringify(user)};
    document.getElementById('qel_pass').value = ${JSON.stringify(password)};
    document.getElementById('qel_login_btn').click();
  })()`);
}

// Logs the fake server's user in through the login card, which lands on the attendance page.
export async function logInThroughCard(tab) {
  await waitFor('the login card', async () => (await tab.evaluate("!!document.getElementById('qel_login_btn')")) || undefined);
  await submitLoginCard(tab, USER, PASSWORD);
  await waitFor('the attendance page', async () => ((await tab.evaluate('location.pathname')) === '/qel/checkin' ? true : undefined));
}
