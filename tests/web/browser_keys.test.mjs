// Shortcuts in a company page: each one's exact page command, the page surviving it, the close
// rule, the shortcuts panel, copying the link, Ctrl+wheel, and nothing of it outside the domain.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSuite, openPage, login, waitFor, sleep, sent, toastTexts } from './lib/harness.mjs';
import { loadPure } from './lib/script.mjs';

const P = loadPure();
const T = P.TEXTS;
const NO_HINT = "try { localStorage.setItem('qel_hint_day', new Date().toISOString().slice(0, 10)); } catch (e) {}";

browserSuite('shortcuts in a company page', (env) => {
  async function companyPage(path = '/odoo/contacts/5', opts = {}) {
    const o = await openPage(env.browser, { before: NO_HINT, ...opts });
    await login(o.context);
    await o.page.goto(env.server.origin + path);
    await o.page.evaluate(() => {
      window.__marker = 'still here';
      window.__pageKeys = [];
      window.addEventListener('keydown', (e) => { if (!['Control', 'Shift'].includes(e.key)) window.__pageKeys.push(e.key); });
    });
    return o;
  }

  test('every shortcut sends its page command and the page stays', async () => {
    const { context, page, cmds } = await companyPage();
    const cases = [
      ['Control+t', { c: 'tab_new' }],
      ['Control+Shift+T', { c: 'tab_reopen' }],
      ['Control+w', { c: 'tab_close_current' }],
      ['Control+n', { c: 'window_new' }],
      ['Control+Shift+N', { c: 'tab_duplicate' }],
      ['Control+Tab', { c: 'tab_cycle' }],
      ['Control+Shift+Tab', { c: 'tab_cycle', a: 'prev' }],
      ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [`Control+${n}`, { c: 'tab_digit', n }]),
      ['Control+Equal', { c: 'zoom', a: 'in' }],
      ['Control+Shift+Equal', { c: 'zoom', a: 'in' }],
      ['Control+Minus', { c: 'zoom', a: 'out' }],
      ['Control+0', { c: 'zoom', a: 'reset' }],
    ];
    for (const [keys, want] of cases) {
      const before = sent(cmds).length;
      await page.keyboard.press(keys);
      await waitFor(() => sent(cmds).length > before, { what: keys });
      assert.deepEqual(sent(cmds).slice(before), [want], keys);
    }
    const after = await page.evaluate(() => ({
      marker: window.__marker, path: location.pathname, keys: window.__pageKeys,
      bar: !!document.getElementById('qel-nav-progress'),
    }));
    assert.deepEqual(after, { marker: 'still here', path: '/odoo/contacts/5', keys: [], bar: false },
      'no navigation, no progress bar, and the page saw none of the handled keys');
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Control+c');
    await sleep(300);
    assert.deepEqual(await page.evaluate(() => window.__pageKeys), ['a', 'c'], 'other keys reach the page');
    await context.close();
  });

  test('on an Arabic layout the physical key decides', async () => {
    const { context, page, cmds } = await companyPage();
    const cases = [
      [{ key: 'ف', code: 'KeyT' }, { c: 'tab_new' }],
      [{ key: 'ف', code: 'KeyT', shiftKey: true }, { c: 'tab_reopen' }],
      [{ key: 'ص', code: 'KeyW' }, { c: 'tab_close_current' }],
      [{ key: 'ى', code: 'KeyN' }, { c: 'window_new' }],
      [{ key: '١', code: 'Digit1' }, { c: 'tab_digit', n: 1 }],
    ];
    for (const [init, want] of cases) {
      const before = sent(cmds).length;
      const prevented = await page.evaluate((init) => !document.body.dispatchEvent(new KeyboardEvent('keydown',
        { ...init, ctrlKey: true, bubbles: true, cancelable: true })), init);
      assert.equal(prevented, true, init.key);
      await waitFor(() => sent(cmds).length > before, { what: init.key });
      assert.deepEqual(sent(cmds).slice(before), [want], `${init.key} on ${init.code}`);
    }
    const help = await page.evaluate(() => {
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '؟', code: 'Slash', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
      return !!document.getElementById('qel-keys-overlay');
    });
    assert.equal(help, true, 'Ctrl+؟ opens the shortcuts panel');
    await context.close();
  });

  test('commands sent in one burst all arrive, in order', async () => {
    const { context, page, cmds } = await companyPage();
    await page.evaluate(() => {
      for (const key of ['Tab', 'Tab', '3', 't']) {
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true }));
      }
    });
    await waitFor(() => sent(cmds).length === 4, { what: 'four commands' });
    assert.deepEqual(sent(cmds), [{ c: 'tab_cycle' }, { c: 'tab_cycle' }, { c: 'tab_digit', n: 3 }, { c: 'tab_new' }]);
    await context.close();
  });

  test('Ctrl+R and Ctrl+F5 reload in place without a command', async () => {
    const { context, page, cmds } = await companyPage();
    for (const keys of ['Control+r', 'Control+F5']) {
      await page.evaluate(() => { window.__marker = 'old'; });
      const probes = cmds.filter((c) => c.c === 'probe').length;
      await Promise.all([page.waitForEvent('load'), page.keyboard.press(keys)]);
      assert.equal(await page.evaluate(() => window.__marker), undefined, `${keys}: a new document`);
      await waitFor(() => cmds.filter((c) => c.c === 'probe').length > probes, { what: 'the new document\'s probe' });
    }
    assert.deepEqual(sent(cmds), []);
    await context.close();
  });

  test('Ctrl+W on unsaved changes asks for a second Ctrl+W within 4 s', async () => {
    const { context, page, cmds } = await companyPage('/odoo/contacts/5?dirty=1', { clock: true });
    const closes = () => sent(cmds).filter((c) => c.c === 'tab_close_current').length;
    await page.keyboard.press('Control+w');
    assert.deepEqual(await toastTexts(page), [T.unsaved]);
    // the clock keeps running too, so the jump inside the 4 s leaves room for a slow machine
    await page.clock.fastForward(2000);
    await page.keyboard.press('Control+w');
    await waitFor(() => closes() === 1, { what: 'close within 4 s' });

    await page.keyboard.press('Control+w');
    await page.clock.fastForward(4500);
    await page.evaluate(() => document.getElementById('qel-toast').replaceChildren());
    await page.keyboard.press('Control+w');
    await sleep(300);
    assert.equal(closes(), 1, 'after 4 s the second Ctrl+W asks again');
    assert.deepEqual(await toastTexts(page), [T.unsaved]);

    await page.evaluate(() => document.querySelector('.o_form_dirty').classList.remove('o_form_dirty'));
    await page.keyboard.press('Control+w');
    await waitFor(() => closes() === 2, { what: 'clean page closes at once' });
    await context.close();
  });

  test('Ctrl+/ toggles the shortcuts panel; Escape, the close button and the backdrop close it', async () => {
    const { context, page } = await companyPage();
    const open = () => page.evaluate(() => !!document.getElementById('qel-keys-overlay'));
    await page.keyboard.press('Control+Slash');
    const rows = await page.evaluate(() => [...document.querySelectorAll('#qel-keys-overlay .qel-keys-row')]
      .map((r) => [r.querySelector('kbd').textContent, r.querySelector('span').textContent]));
    assert.deepEqual(rows, P.SHORTCUT_ROWS);
    assert.equal(rows.length, 21);
    const look = await page.evaluate(() => {
      const o = document.getElementById('qel-keys-overlay');
      const cs = getComputedStyle(o);
      return { dir: cs.direction, z: cs.zIndex, kbdDir: getComputedStyle(o.querySelector('kbd')).direction,
        title: o.querySelector('.qel-keys-title').textContent, closeTip: o.querySelector('.qel-keys-close').title };
    });
    assert.deepEqual(look, { dir: 'rtl', z: '2147483647', kbdDir: 'ltr', title: T.keysTitle, closeTip: T.keysClose });
    await page.keyboard.press('Control+Slash');
    assert.equal(await open(), false, 'Ctrl+/ again closes');
    await page.keyboard.press('Control+Slash');
    await page.keyboard.press('Escape');
    assert.equal(await open(), false, 'Escape closes');
    await page.keyboard.press('Control+Slash');
    await page.click('#qel-keys-overlay .qel-keys-close');
    assert.equal(await open(), false, 'the close button closes');
    await page.keyboard.press('Control+Slash');
    await page.click('#qel-keys-overlay .qel-keys-row');
    assert.equal(await open(), true, 'a click on the card keeps it');
    await page.mouse.click(3, 3);
    assert.equal(await open(), false, 'a click on the backdrop closes');
    await context.close();
  });

  test('Ctrl+Shift+C copies the page link and says so', async () => {
    const { context, page } = await companyPage('/odoo/contacts/5?view=form');
    await page.evaluate(() => document.addEventListener('copy', (e) => { window.__copied = e.target.value ?? String(getSelection()); }));
    await page.focus('#f-name');
    await page.keyboard.press('Control+Shift+C');
    await waitFor(async () => (await toastTexts(page)).includes(T.copied), { what: 'copied toast' });
    const r = await page.evaluate(() => ({ copied: window.__copied, focus: document.activeElement.id, left: document.querySelectorAll('textarea').length }));
    assert.deepEqual(r, { copied: `${env.server.origin}/odoo/contacts/5?view=form`, focus: 'f-name', left: 0 });
    await context.close();
  });

  test('Ctrl+wheel zooms one step per 160 ms and never scrolls', async () => {
    const { context, page, cmds } = await companyPage();
    const steps = await page.evaluate(() => {
      let prevented = 0;
      for (let i = 0; i < 6; i++) {
        const ev = new WheelEvent('wheel', { deltaY: -120, ctrlKey: true, bubbles: true, cancelable: true });
        if (!document.body.dispatchEvent(ev)) prevented++;
      }
      return prevented;
    });
    assert.equal(steps, 6, 'every Ctrl+wheel event is prevented');
    await waitFor(() => sent(cmds).length === 1);
    await sleep(250);
    await page.evaluate(() => document.body.dispatchEvent(new WheelEvent('wheel', { deltaY: 120, ctrlKey: true, bubbles: true, cancelable: true })));
    await waitFor(() => sent(cmds).length === 2);
    assert.deepEqual(sent(cmds), [{ c: 'zoom', a: 'in' }, { c: 'zoom', a: 'out' }]);

    await page.mouse.move(300, 300);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, 400);
    await page.keyboard.up('Control');
    await sleep(300);
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'Ctrl+wheel does not scroll');
    await page.mouse.wheel(0, 400);
    await waitFor(() => page.evaluate(() => window.scrollY > 0), { what: 'a plain wheel scrolls' });
    await context.close();
  });

  test('outside the hosting domain no shortcut, link or window.open is taken over', async () => {
    const { context, page, cmds } = await openPage(env.browser, { clock: true });
    await page.goto(`${env.server.plainOrigin}/shadow`);
    await page.keyboard.press('Control+t');
    await page.click('#outside', { modifiers: ['Control'] });
    const r = await page.evaluate(() => ({ qel: !!window.__QEL, open: /native code/.test(String(window.open)) }));
    await page.clock.fastForward(16000);
    await sleep(300);
    assert.deepEqual(r, { qel: true, open: true });
    assert.deepEqual(cmds, [], 'no command, not even the probe');
    assert.equal(await page.evaluate(() => !!document.getElementById('qel-conn-overlay')), false, 'no connection overlay');
    await context.close();
  });
});
