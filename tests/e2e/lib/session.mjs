// Driving the real program's windows and tabs from a test: one launch with WebKit's inspector
// open, the tab bar's chips, the window title and page loads, each wait bounded.
import { PASSWORD, USER } from '../../fake_server/routes/odoo.mjs';
import { InspectorSession, freePort, inspectorEnv, waitForTarget } from './inspector.mjs';
import { LOCAL_ORIGIN, Program, makeProfile } from './program.mjs';
import { texts } from './texts.mjs';
import { clickAt, pressKeys, typeText, waitForWindow, windowGeometry, windowName } from './x11.mjs';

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
    const target = await waitForTarget(port, predicate, { timeoutMs: 20000 });
    const s = await InspectorSession.open(port, target);
    s.target = target;  // the web view's listing: { name, url, socket }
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
    // A session on the first web view whose listing ({ name, url, socket }) the predicate takes.
    open,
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


// Where the middle of an element of a page is on the screen, in X pixels: the window's place on
// the screen, plus the web view's place in the window (a tab's view fills the window below the
// bar, the bar's view is at the top), plus the element's box in CSS pixels times the page's
// scale. `element` is a page expression.
export async function pointOnScreen(win, page, element, { view = 'tab' } = {}) {
  const g = await windowGeometry(win);
  const r = await page.evaluate(`(() => { const e = ${element}; if (!e) return null; const b = e.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2, w: innerWidth, h: innerHeight, scale: devicePixelRatio }; })()`);
  if (!r) throw new Error(`no ${element} in the page`);
  const origin = view === 'bar' ? { x: g.x, y: g.y } : { x: g.x + g.width - r.w * r.scale, y: g.y + g.height - r.h * r.scale };
  return { x: origin.x + r.x * r.scale, y: origin.y + r.y * r.scale };
}

// A real click on an element of a page; `options` as clickAt's, and `view: 'bar'` for the tab bar.
export async function clickIn(win, page, element, { view, ...options } = {}) {
  await clickAt(await pointOnScreen(win, page, element, { view }), options);
}

// Logs in through the page layer's login card with real keys and clicks: a click into the name
// field, the name typed over what it holds, Tab to the password, the password typed, then Enter
// (`send: 'enter'`) or a click on the button (`send: 'click'`).
export async function submitLoginCard({ win, tab }, user, password, { send = 'enter' } = {}) {
  const focused = () => tab.evaluate('document.activeElement && document.activeElement.id');
  // The card puts the caret into one of its fields itself, a moment after it shows: only then
  // is a click sure to keep it where it goes.
  await waitFor('the card\'s own focus', async () => (['qel_user', 'qel_pass'].includes(await focused()) ? true : undefined));
  await clickIn(win, tab, "document.getElementById('qel_user')");
  await waitFor('the name field focused', async () => ((await focused()) === 'qel_user' ? true : undefined));
  await pressKeys('ctrl+a');
  await typeText(user);
  await pressKeys('Tab');
  await waitFor('the password field focused', async () => ((await focused()) === 'qel_pass' ? true : undefined));
  await pressKeys('ctrl+a');
  await typeText(password);
  // The last keys may still be on their way to the page when xdotool returns.
  const card = () => tab.evaluate("JSON.stringify([document.getElementById('qel_user').value, document.getElementById('qel_pass').value.length])");
  await waitFor('the name and the password typed', async () => ((await card()) === JSON.stringify([user, password.length]) ? true : undefined))
    .catch(async (e) => { throw new Error(`${e.message}; the card holds ${await card()} (the name, the password's length)`); });
  if (send === 'click') await clickIn(win, tab, "document.getElementById('qel_login_btn')");
  else await pressKeys('Return');
}

// Logs the fake server's user in through the login card, which lands on the attendance page.
export async function logInThroughCard({ win, tab }, options) {
  await waitFor('the login card', async () => (await tab.evaluate("!!document.getElementById('qel_login_btn')")) || undefined);
  await submitLoginCard({ win, tab }, USER, PASSWORD, options);
  await waitFor('the attendance page', async () => ((await tab.evaluate('location.pathname')) === '/qel/checkin' ? true : undefined));
}
