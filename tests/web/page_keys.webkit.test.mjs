// Shortcuts in a company page, typed as real keys into WebKitGTK: each one's exact page command, the
// page surviving it, the Arabic layout, the shortcuts panel, copying the link, Ctrl+wheel; the close
// rule's 4 s and the page outside the domain on a fake clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitFor, sleep, sent, COMPANY_HOST } from './lib/harness.mjs';
import { webkitSuite, sessionCookie, KEYCODE } from './lib/webkit.mjs';
import { loadPure } from './lib/script.mjs';
import { runKeyTable } from './lib/key_table.mjs';

const P = loadPure();
const T = P.TEXTS;
const NO_HINT = "try { localStorage.setItem('qel_hint_day', new Date().toISOString().slice(0, 10)); } catch (e) {}";

const run = promisify(execFile);

webkitSuite('shortcuts in a company page (WebKitGTK, real keys)', (env) => {
  const pageTexts = (p) => p.eval(() => [...document.querySelectorAll('#qel-toast .qel-tst .tx')].map((e) => e.textContent));
  async function companyPage(path = '/odoo/contacts/5', opts = {}) {
    const p = await env.open(`http://${COMPANY_HOST}${path}`, { before: NO_HINT, cookies: [sessionCookie()], ...opts });
    await p.eval(() => {
      window.__marker = 'still here';
      window.__pageKeys = [];
      window.addEventListener('keydown', (e) => { if (!['Control', 'Shift'].includes(e.key)) window.__pageKeys.push(e.key); });
    });
    return p;
  }
  const panelOpen = (p) => p.eval(() => !!document.getElementById('qel-keys-overlay'));
  // The centre of an element, in the window's coordinates (the page fills the window).
  const centre = (p, sel) => p.eval((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
  }, sel);

  test('every shortcut sends its page command and the page stays', async () => {
    const p = await companyPage();
    const cases = [
      ['ctrl+t', { c: 'tab_new' }],
      ['ctrl+shift+t', { c: 'tab_reopen' }],
      ['ctrl+w', { c: 'tab_close_current' }],
      ['ctrl+n', { c: 'window_new' }],
      ['ctrl+shift+n', { c: 'tab_duplicate' }],
      ['ctrl+Tab', { c: 'tab_cycle' }],
      // WebKitGTK gives Shift+Tab (ISO_Left_Tab) the key "Unidentified"
      ['ctrl+shift+Tab', { c: 'tab_cycle', a: 'prev' }],
      ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [`ctrl+${n}`, { c: 'tab_digit', n }]),
      ['ctrl+equal', { c: 'zoom', a: 'in' }],
      ['ctrl+shift+equal', { c: 'zoom', a: 'in' }],
      ['ctrl+minus', { c: 'zoom', a: 'out' }],
      ['ctrl+0', { c: 'zoom', a: 'reset' }],
    ];
    for (const [keys, want] of cases) {
      const before = sent(p.cmds).length;
      await p.keys(keys);
      await waitFor(() => sent(p.cmds).length > before, { what: keys });
      assert.deepEqual(sent(p.cmds).slice(before), [want], keys);
    }
    const after = await p.eval(() => ({
      marker: window.__marker, path: location.pathname, keys: window.__pageKeys,
      bar: !!document.getElementById('qel-nav-progress'),
    }));
    assert.deepEqual(after, { marker: 'still here', path: '/odoo/contacts/5', keys: [], bar: false },
      'no navigation, no progress bar, and the page saw none of the handled keys');
    await p.keys('ctrl+a', 'ctrl+c');
    await waitFor(() => p.eval(() => window.__pageKeys.length === 2), { what: 'the page\'s own keys' });
    assert.deepEqual(await p.eval(() => window.__pageKeys), ['a', 'c'], 'other keys reach the page');
  });

  test('on an Arabic layout the physical key decides, Tab with Shift and "/" too', async () => {
    const p = await companyPage();
    await p.layout('ara');
    const K = KEYCODE;
    const cases = [
      [`ctrl+${K.t}`, { c: 'tab_new' }],
      [`ctrl+shift+${K.t}`, { c: 'tab_reopen' }],
      [`ctrl+${K.w}`, { c: 'tab_close_current' }],
      [`ctrl+${K.n}`, { c: 'window_new' }],
      [`ctrl+${K[1]}`, { c: 'tab_digit', n: 1 }],
      [`ctrl+${K.tab}`, { c: 'tab_cycle' }],
      [`ctrl+shift+${K.tab}`, { c: 'tab_cycle', a: 'prev' }],
    ];
    for (const [keys, want] of cases) {
      const before = sent(p.cmds).length;
      await p.keys(keys);
      await waitFor(() => sent(p.cmds).length > before, { what: keys });
      assert.deepEqual(sent(p.cmds).slice(before), [want], keys);
    }
    // "/" gives "ظ" on this layout, Shift+"/" gives "؟"
    await p.keys(`ctrl+${K.slash}`);
    await waitFor(() => panelOpen(p), { what: 'Ctrl+/ opens the panel' });
    await p.keys(`ctrl+shift+${K.slash}`);
    await waitFor(async () => !(await panelOpen(p)), { what: 'Ctrl+Shift+/ closes it' });
    assert.deepEqual(await p.eval(() => window.__pageKeys), [], 'the page saw none of them');
  });

  // The prelude's key rule, its whole table, through the page layer: its Ctrl shortcuts as the rule
  // reads them (Ctrl+Shift+A is the sidebar's, and has its own run there).
  test('the key table: each row as the rule reads it', async () => {
    const p = await companyPage('/odoo/contacts/5', { composeIM: true });
    await p.eval(() => {
      const f = document.createElement('input');
      f.id = 'qel-test-field';
      f.style.cssText = 'position:fixed;z-index:2147483647;left:20px;top:20px;width:300px;height:26px';
      document.body.appendChild(f);
    });
    const shift = (row) => row.mods.includes('shift');
    const COMMANDS = {
      t: (row) => ({ c: shift(row) ? 'tab_reopen' : 'tab_new' }),
      w: () => ({ c: 'tab_close_current' }),
      tab: (row) => (shift(row) ? { c: 'tab_cycle', a: 'prev' } : { c: 'tab_cycle' }),
      '=': () => ({ c: 'zoom', a: 'in' }),
      '-': () => ({ c: 'zoom', a: 'out' }),
      1: () => ({ c: 'tab_digit', n: 1 }),
      '/': () => 'help',
    };
    const state = async () => ({ cmds: sent(p.cmds), help: await panelOpen(p) });
    await runKeyTable(p, {
      takes: (row) => row.mods.startsWith('ctrl') && row.reads !== 'a' && !(row.compose && row.key === 'a'),
      react: (row) => (COMMANDS[row.reads] ? [COMMANDS[row.reads](row)] : []),
      snapshot: state,
      since: async (before) => {
        const now = await state();
        return [...now.cmds.slice(before.cmds.length), ...(now.help !== before.help ? ['help'] : [])];
      },
      field: '#qel-test-field',
    });
  });

  test('commands typed in one burst all arrive, in order', async () => {
    const p = await companyPage();
    await p.keys('ctrl+Tab', 'ctrl+Tab', 'ctrl+3', 'ctrl+t');
    await waitFor(() => sent(p.cmds).length === 4, { what: 'four commands' });
    assert.deepEqual(sent(p.cmds), [{ c: 'tab_cycle' }, { c: 'tab_cycle' }, { c: 'tab_digit', n: 3 }, { c: 'tab_new' }]);
  });

  test('Ctrl+R and Ctrl+F5 reload in place without a command', async () => {
    const p = await companyPage();
    for (const keys of ['ctrl+r', 'ctrl+F5']) {
      await p.eval(() => { window.__marker = 'old'; });
      const probes = p.cmds.filter((c) => c.c === 'probe').length;
      await p.keys(keys);
      await waitFor(async () => {
        try { return await p.eval(() => document.readyState === 'complete' && window.__marker === undefined); } catch { return false; }
      }, { what: `${keys}: a new document` });
      await waitFor(() => p.cmds.filter((c) => c.c === 'probe').length > probes, { what: 'the new document\'s probe' });
    }
    assert.deepEqual(sent(p.cmds), []);
  });

  test('Ctrl+W on unsaved changes asks once, the second Ctrl+W closes', async () => {
    const p = await companyPage('/odoo/contacts/5?dirty=1');
    const closes = () => sent(p.cmds).filter((c) => c.c === 'tab_close_current').length;
    await p.keys('ctrl+w');
    await waitFor(async () => (await pageTexts(p)).includes(T.unsaved), { what: 'the unsaved toast' });
    assert.equal(closes(), 0);
    await p.keys('ctrl+w');
    await waitFor(() => closes() === 1, { what: 'close within 4 s' });
    // The warning's matter over (the form saved), it goes before its 60 s.
    await p.eval(() => document.getElementById('qel-toast').replaceChildren());
    await p.keys('ctrl+w');
    await waitFor(async () => (await pageTexts(p)).includes(T.unsaved), { what: 'asked again' });
    await p.eval(() => document.querySelector('.o_form_dirty').classList.remove('o_form_dirty'));
    await waitFor(async () => !(await pageTexts(p)).includes(T.unsaved), { what: 'the warning gone once saved' });
  });

  test('Ctrl+/ toggles the shortcuts panel; Escape, the close button and the backdrop close it', async () => {
    const p = await companyPage();
    await p.keys('ctrl+slash');
    await waitFor(() => panelOpen(p), { what: 'the panel' });
    const rows = await p.eval(() => [...document.querySelectorAll('#qel-keys-overlay .qel-keys-row')]
      .map((r) => [r.querySelector('kbd').textContent, r.querySelector('span').textContent]));
    assert.deepEqual(rows, P.SHORTCUT_ROWS);
    assert.equal(rows.length, 21);
    const look = await p.eval(() => {
      const o = document.getElementById('qel-keys-overlay');
      const cs = getComputedStyle(o);
      return { dir: cs.direction, z: cs.zIndex, kbdDir: getComputedStyle(o.querySelector('kbd')).direction,
        title: o.querySelector('.qel-keys-title').textContent, closeTip: o.querySelector('.qel-keys-close').title };
    });
    assert.deepEqual(look, { dir: 'rtl', z: '2147483647', kbdDir: 'ltr', title: T.keysTitle, closeTip: T.keysClose });
    await p.keys('ctrl+slash');
    await waitFor(async () => !(await panelOpen(p)), { what: 'Ctrl+/ again closes' });
    await p.keys('ctrl+shift+slash');
    await waitFor(() => panelOpen(p), { what: 'Ctrl+? opens' });
    await p.keys('Escape');
    await waitFor(async () => !(await panelOpen(p)), { what: 'Escape closes' });
    await p.keys('ctrl+slash');
    await waitFor(() => panelOpen(p), { what: 'the panel again' });
    await p.click(...await centre(p, '#qel-keys-overlay .qel-keys-close'));
    await waitFor(async () => !(await panelOpen(p)), { what: 'the close button closes' });
    await p.keys('ctrl+slash');
    await waitFor(() => panelOpen(p), { what: 'the panel again' });
    await p.click(...await centre(p, '#qel-keys-overlay .qel-keys-row'));
    await sleep(200);
    assert.equal(await panelOpen(p), true, 'a click on the card keeps it');
    await p.click(3, 3);
    await waitFor(async () => !(await panelOpen(p)), { what: 'a click on the backdrop closes' });
  });

  test('Ctrl+Shift+C copies the page link and says so', async () => {
    const p = await companyPage('/odoo/contacts/5?view=form');
    await p.click(...await centre(p, '#f-name'));
    await p.keys('ctrl+shift+c');
    await waitFor(async () => (await pageTexts(p)).includes(T.copied), { what: 'copied toast' });
    const clip = await waitFor(async () => {
      try {
        return (await run('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: env.display }, timeout: 5000 })).stdout;
      } catch { return ''; }
    }, { what: 'the clipboard' });
    assert.equal(clip, `http://${COMPANY_HOST}/odoo/contacts/5?view=form`);
    const r = await p.eval(() => ({ focus: document.activeElement.id, left: document.querySelectorAll('textarea').length }));
    assert.deepEqual(r, { focus: 'f-name', left: 0 });
  });

  test('Ctrl+wheel zooms one step per 160 ms and never scrolls', async () => {
    const p = await companyPage();
    await p.eval(() => { document.body.style.minHeight = '3000px'; });
    await p.click(500, 400);
    // six wheel notches up in one quick turn, Ctrl held: one step
    await p.wheel(4, 6, 'ctrl');
    await waitFor(() => sent(p.cmds).length === 1, { what: 'one zoom step' });
    await sleep(250);
    await p.wheel(5, 1, 'ctrl');
    await waitFor(() => sent(p.cmds).length === 2, { what: 'the step out' });
    await sleep(300);
    assert.deepEqual(sent(p.cmds), [{ c: 'zoom', a: 'in' }, { c: 'zoom', a: 'out' }]);
    assert.equal(await p.eval(() => window.scrollY), 0, 'Ctrl+wheel does not scroll');
    await p.wheel(5, 3);
    await waitFor(() => p.eval(() => window.scrollY > 0), { what: 'a plain wheel scrolls' });
  });

  // On a fake clock.
  const closes = (p) => sent(p.cmds).filter((c) => c.c === 'tab_close_current').length;
  // Commands leave 50 ms apart in page time: with the clock stopped, a queued one waits for it to move.
  const sentWhile = (p, pred, what) => waitFor(async () => { await p.clock.runFor(50); return pred(); }, { what });

  test('Ctrl+W on unsaved changes: the second Ctrl+W counts only within 4 s', async () => {
    const p = await env.open(`http://${COMPANY_HOST}/odoo/contacts/5?dirty=1`, { before: NO_HINT, cookies: [sessionCookie()], clock: true });
    await p.keys('ctrl+w');
    await waitFor(async () => (await pageTexts(p)).length, { what: 'the unsaved toast' });
    assert.deepEqual(await pageTexts(p), [T.unsaved]);
    // the clock stands still but for the test: just inside the 4 s
    await p.clock.fastForward(P.CLOSE_CONFIRM_MS - 100);
    await p.keys('ctrl+w');
    await sentWhile(p, () => closes(p) === 1, 'close within 4 s');

    await p.eval(() => document.getElementById('qel-toast').replaceChildren());
    await p.keys('ctrl+w');
    await waitFor(async () => (await pageTexts(p)).length, { what: 'asked again' });
    await p.clock.fastForward(P.CLOSE_CONFIRM_MS + 100);
    await p.eval(() => document.getElementById('qel-toast').replaceChildren());
    await p.keys('ctrl+w');
    await waitFor(async () => (await pageTexts(p)).length, { what: 'the unsaved toast again' });
    await p.clock.runFor(300);
    await sleep(300);
    assert.equal(closes(p), 1, 'after 4 s the second Ctrl+W asks again');
    assert.deepEqual(await pageTexts(p), [T.unsaved]);

    await p.eval(() => document.querySelector('.o_form_dirty').classList.remove('o_form_dirty'));
    await p.keys('ctrl+w');
    await sentWhile(p, () => closes(p) === 2, 'clean page closes at once');
  });

  test('outside the hosting domain no shortcut, link or window.open is taken over', async () => {
    const p = await env.open(`${env.server.plainOrigin}/shadow`, { clock: true });
    await p.keys('ctrl+t');
    await p.clickOn('#outside', { modifiers: ['ctrl'] });
    const r = await p.eval(() => ({ qel: !!window.__QEL, open: /native code/.test(String(window.open)) }));
    await p.clock.fastForward(16000);
    await sleep(300);
    assert.deepEqual(r, { qel: true, open: true });
    assert.deepEqual(p.cmds, [], 'no command, not even the probe');
    assert.equal(await p.eval(() => !!document.getElementById('qel-conn-overlay')), false, 'no connection overlay');
  });
});
