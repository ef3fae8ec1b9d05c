// The assistant sidebar in a company page of the real program: opened with Ctrl+Shift+A typed
// into the page, a question typed into its text area, the run followed to its answer, a capture
// handed to the page that becomes an attachment.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { inWorld } from './lib/program.mjs';
import { clickIn, goTo, logInThroughCard, startMain, waitFor } from './lib/session.mjs';
import { windowSize } from './lib/x11.mjs';

const run = promisify(execFile);
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
const xdotool = (...args) => run('xdotool', args, { timeout: 5000 });

// What the panel shows, read through its shadow root in the tab.
const PANEL = `(() => {
  const host = document.getElementById('qel-ai-host');
  const r = host && host.shadowRoot;
  const launch = document.getElementById('qel-ai-launch');
  return JSON.stringify({
    open: !!host && getComputedStyle(host).display !== 'none',
    body: r ? [...r.querySelectorAll('#body > *')].map((e) => e.innerText.replace(/\\s+/g, ' ').trim()) : [],
    focus: r && r.activeElement ? r.activeElement.id : null,
    stop: !!r && !r.getElementById('bstop').hidden,
    launcher: !!launch && getComputedStyle(launch).display !== 'none',
    bodyLeft: Math.round(document.body.getBoundingClientRect().left),
  });
})()`;

describe('AI sidebar in the real program', () => {
  beforeEach(() => inWorld());
  test('Ctrl+Shift+A opens the sidebar on a company page; a typed question is followed to its answer', async (t) => {
    await fakeServer.reset();
    await fakeServer.ai({
      plan: [
        { state: 'queued' },
        { state: 'running', progress: 'يقرأ الشاشة', answer: 'جزء من الجواب', polls: 2 },
        { state: 'finished', reply: 'الجواب **النهائي** للمساعد.' },
      ],
    });
    const { win, tab1 } = await startMain(t);

    // Log in through the page's own login card, which lands on the attendance page.
    await logInThroughCard({ win, tab: tab1 });
    await goTo(tab1, '/odoo/contacts/5');
    const panel = async () => JSON.parse(await tab1.evaluate(PANEL));
    const until = (what, pred, opts) => waitFor(what, async () => { const p = await panel(); return pred(p) ? p : undefined; }, opts);
    let p = await until('the launcher', (x) => x.launcher && !x.open);

    // Keyboard focus into the page, then the shortcut.
    const size = await windowSize(win);
    await xdotool('mousemove', '--window', win, String(Math.round(size.width * 0.75)), String(Math.round(size.height - 60)));
    await xdotool('click', '1');
    await xdotool('key', 'ctrl+shift+a');
    p = await until('the panel open and ready for typing', (x) => x.open && x.focus === 'ta');
    assert.equal(p.launcher, false);
    assert.equal(p.bodyLeft, 432, 'the page is pushed aside, with a margin from the panel');

    await xdotool('type', '--delay', '30', 'hello assistant');
    await xdotool('key', 'Return');
    p = await until('the partial answer', (x) => x.body.some((b) => b.includes('جزء من الجواب')));
    assert.equal(p.stop, true);
    p = await until('the final answer', (x) => x.body.some((b) => b.includes('الجواب النهائي للمساعد.')), { timeoutMs: 20000 });
    assert.equal(p.stop, false);
    assert.ok(p.body.some((b) => b.includes('hello assistant')), 'the question stays in the conversation');
    assert.equal(p.body.filter((b) => b.includes('الجواب النهائي')).length, 1);

    const state = await fakeServer.ai();
    const sends = state.calls.filter((c) => c.route === 'send');
    assert.equal(sends.length, 1);
    assert.ok(sends[0].params.message.endsWith('hello assistant'), 'the text as typed, after the screen block');
    assert.deepEqual([sends[0].params.context_model, sends[0].params.context_res_id], ['res.partner', 5]);
    assert.equal(state.max_in_flight.poll, 1);
    assert.equal(state.runs[0].state, 'finished');

    // A capture handed over the way the native side hands it (the capture itself is not built
    // yet) becomes an attachment of this conversation.
    await tab1.evaluate(`window.__QEL && window.__QEL.onShot(${JSON.stringify(PNG)}, "window");`);
    const chip = await waitFor('the attachment chip', async () => (await tab1.evaluate(
      "[...document.getElementById('qel-ai-host').shadowRoot.querySelectorAll('#atts .at')].map((c) => c.firstChild.textContent).join()")) || undefined);
    assert.match(chip, /^📎 نافذة-\d{4}(-\d\d){5}\.png$/);
    const uploads = (await fakeServer.ai()).calls.filter((c) => c.route === 'upload');
    assert.deepEqual([uploads.length, uploads[0]?.params.data, uploads[0]?.params.conversation_id], [1, PNG, state.conversations[0].id]);

    // Escape in the panel closes it; the launcher comes back.
    await xdotool('key', 'Escape');
    p = await until('closed', (x) => !x.open && x.launcher);
    assert.equal(p.bodyLeft, 0);

    // A shot handed in on a new conversation still being made while the user opens the first
    // one from the list: the first stays on screen and current, the shot goes to its own.
    const first = state.conversations[0].id;
    await fakeServer.ai({ delay_ms: { 'conversation/new': 3000 } });
    const inPanel = (id) => `document.getElementById('qel-ai-host').shadowRoot.getElementById('${id}')`;
    await clickIn(win, tab1, "document.getElementById('qel-ai-launch')");
    await until('open again', (x) => x.open);
    await clickIn(win, tab1, inPanel('bnew'));
    await tab1.evaluate(`window.__QEL.onShot(${JSON.stringify(PNG)}, "window");`);
    await waitFor('the conversation asked for', async () =>
      ((await fakeServer.ai()).calls.some((c) => c.route === 'conversation/new') ? true : undefined));
    await clickIn(win, tab1, inPanel('bhist'));
    await waitFor('the list of conversations', async () => ((await tab1.evaluate(
      `${inPanel('hist')}.querySelectorAll('.cv').length`)) > 0 ? true : undefined));
    await clickIn(win, tab1, `[...${inPanel('hist')}.querySelectorAll('.cv')].at(-1)`);
    await waitFor('the shot uploaded', async () =>
      ((await fakeServer.ai()).calls.filter((c) => c.route === 'upload').length === 2 ? true : undefined));
    const after = await fakeServer.ai();
    const made = after.conversations.find((c) => c.id !== first).id;
    assert.equal(after.calls.filter((c) => c.route === 'upload')[1].params.conversation_id, made);
    p = await until('the first conversation on screen', (x) => x.body.some((b) => b.includes('hello assistant')));
    assert.equal(await tab1.evaluate("localStorage.getItem('qel_ai_sb_conv')"), String(first));
    assert.equal(await tab1.evaluate(`${inPanel('atts')}.querySelectorAll('.at').length`), 0, 'no chip of the other conversation');
  });
});
