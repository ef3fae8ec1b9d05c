// Gestures on Odoo 18's own menu items, kanban cards and list rows, against the real Odoo (the
// Odoo world): each gesture opens one place where it says (Ctrl and the middle button a tab
// behind, Ctrl+Shift a tab in front, Shift a window), the proxy sees one load of it, and the
// first tab stays where it was. The scenario files odoo_*_gestures.test.mjs run them, one target each.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { test } from './cases.mjs';
import { SARA, logIn, proxyLog, shot, waitForClient } from './odoo.mjs';
import { COMPANY_HOST, PRODUCT, chips, clickIn, sleep, startMain, waitFor } from './session.mjs';
import { findWindows, windowName } from './x11.mjs';

const activate = (win) => promisify(execFile)('xdotool', ['windowactivate', '--sync', win], { timeout: 5000 });

// The program's browser windows on screen (by their title's end): none of its passing popups.
async function browserWindows(pid) {
  const names = await Promise.all((await findWindows({ pid })).map((id) => windowName(id).catch(() => '')));
  return names.filter((n) => n.endsWith(PRODUCT)).length;
}

const GESTURES = [
  // [what, click options, tabs in the first window after it, windows after it, the new tab in front]
  ['Ctrl', { keys: ['ctrl'] }, 1, 0, false],
  ['the middle button', { button: 2 }, 1, 0, false],
  ['Ctrl+Shift', { keys: ['ctrl', 'shift'] }, 1, 0, true],
  ['Shift', { keys: ['shift'] }, 0, 1, false],
];

// What is clicked, from the page the first tab shows: [what, the page, a step that shows the
// element, the element, the address it opens].
export const TARGETS = {
  menu: ['a menu item of the apps menu', '/odoo/discuss',
    async (m) => {
      // Opened by a click on its button; a second click when the first found the page busy.
      const item = "!!document.querySelector('.o_app[data-menu-xmlid=\"contacts.menu_contacts\"]')";
      for (let attempt = 1; ; attempt++) {
        await clickIn(m.win, m.tab1, "document.querySelector('.o_navbar_apps_menu .dropdown-toggle, .o_navbar_apps_menu button')");
        try {
          return await waitFor('the apps menu', async () => ((await m.tab1.evaluate(item)) || undefined), { timeoutMs: 5000 });
        } catch (e) {
          if (attempt === 3) throw e;
        }
      }
    },
    "document.querySelector('.o_app[data-menu-xmlid=\"contacts.menu_contacts\"]')", /^\/odoo\/contacts$/],
  kanban: ['a kanban card', '/odoo/contacts', async () => {}, "document.querySelector('.o_kanban_record:not(.o_kanban_ghost)')", /^\/odoo\/contacts\/\d+$/],
  list: ['a list row', '/odoo/contacts?view_type=list', async () => {}, "document.querySelector('.o_data_row td.o_data_cell')", /^\/odoo\/contacts\/\d+$/],
};

// One scenario: every gesture on one target of TARGETS.
export function gestureScenario([target, page, show, element, opens]) {
  return test(`${target}: Ctrl, the middle button, Ctrl+Shift and Shift each open it once where they say; the first tab stays`, async (t) => {
    const m = await startMain(t);
    await logIn(m, SARA);
    await m.tab1.evaluate(`location.href = ${JSON.stringify(page)}`);
    await waitForClient(m.tab1, page);
    const shown = async () => {
      if (!(await m.tab1.evaluate(`!!${element}`))) await show(m);
      await waitFor('the element', async () => ((await m.tab1.evaluate(`!!${element}`)) || undefined), { timeoutMs: 30000 });
    };
    await shown();
    const here = await m.tab1.evaluate('location.pathname + location.search');
    for (const [what, click, tabs, windows, front] of GESTURES) {
      await t.test(what, async () => {
        // Each gesture from the same place, whatever the one before did to the first tab.
        if ((await m.tab1.evaluate('location.pathname + location.search')) !== here) {
          await m.tab1.evaluate(`location.href = ${JSON.stringify(page)}`);
          await waitFor('the first tab back', async () => ((await m.tab1.evaluate('location.pathname + location.search')) === here ? true : undefined), { timeoutMs: 30000 });
          await waitForClient(m.tab1, page);
          await waitFor('the page loaded', async () => ((await m.tab1.evaluate('document.readyState')) === 'complete' ? true : undefined));
        }
        const before = { tabs: (await chips(m.bar)).length, windows: await browserWindows(m.p.pid), log: proxyLog().length };
        await sleep(900);  // past the page layer's guard against a second open
        await shown();
        await clickIn(m.win, m.tab1, element, click);
        const loads = () => proxyLog().slice(before.log).filter((r) => r.host === COMPANY_HOST && r.method === 'GET' && opens.test(r.uri.split('?')[0]));
        await waitFor(`a load of ${opens}`, async () => (loads().length >= 1 ? true : undefined), { timeoutMs: 15000 });
        await waitFor(`${tabs} tab(s) and ${windows} window(s) more`, async () => (
          (await chips(m.bar)).length === before.tabs + tabs && (await browserWindows(m.p.pid)) === before.windows + windows ? true : undefined),
        // (a new window starts a web process of its own, which a busy machine gives late)
        { timeoutMs: 45000 });
        await sleep(1500);  // a second load or tab would come within this
        await shot(m.tab1, `gesture-${target}-${what}`);
        assert.equal(loads().length, 1, `one load of the place: ${JSON.stringify(loads())}`);
        assert.equal((await chips(m.bar)).length, before.tabs + tabs);
        // The first tab's chip is the bar's first: new tabs open after it.
        assert.equal((await chips(m.bar))[0].on, !front, 'the first tab in front unless the gesture says otherwise');
        assert.equal(await m.tab1.evaluate('location.pathname + location.search'), here, 'the first tab stays where it was');
      });
      // Back to the first tab of the first window for the next gesture.
      if (windows) await activate(m.win);
      if (!(await chips(m.bar))[0].on) {
        await clickIn(m.win, m.bar, "document.querySelectorAll('#htabs .htab')[0]", { view: 'bar' });
        await waitFor('the first tab in front again', async () => ((await chips(m.bar))[0].on ? true : undefined));
      }
    }
  });
}
