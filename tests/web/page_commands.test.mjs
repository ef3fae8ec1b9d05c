// Page commands as the page writes them, checked against the shared vectors (which the native
// decoder's tests read too) and against node's own Base64, and the title reporter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { loadPure } from './lib/script.mjs';

const P = loadPure();
const VECTORS = JSON.parse(fs.readFileSync(new URL('./page_command_vectors.json', import.meta.url), 'utf8')).vectors;

test('every vector is what the script sends, on both channels', () => {
  for (const v of VECTORS) {
    const cmd = v.page_command ? P.pageCommand(v.page_command, v.args) : v.sent_as;
    const label = v.page_command ?? v.sent_as.c;
    assert.equal(P.encodePageCommand(cmd), v.json, label);
    assert.equal(P.commandNavPath(cmd), v.nav, label);
    assert.equal(P.commandTitle(cmd), v.title, label);
  }
});

test('vectors hold together: payloads decode to the JSON and the JSON to the decoded fields', () => {
  for (const v of VECTORS) {
    assert.ok(v.nav.startsWith('/__qelcmd__?d='));
    const navPayload = v.nav.slice('/__qelcmd__?d='.length);
    assert.match(navPayload, /^[A-Za-z0-9_-]*$/, 'URL-safe alphabet, no padding');
    assert.equal(Buffer.from(navPayload, 'base64url').toString('utf8'), v.json);
    assert.equal(v.title.slice(0, 8), '\u0001QELCMD:');
    const titlePayload = v.title.slice(8);
    assert.equal(titlePayload, Buffer.from(v.json, 'utf8').toString('base64'), 'standard alphabet with padding');
    const obj = JSON.parse(v.json);
    assert.deepEqual(Object.keys(obj), ['c', 'a', 'n'].filter((k) => k in obj), 'keys in order c, a, n');
    assert.deepEqual({ c: obj.c, a: obj.a ?? '', n: obj.n ?? 0 }, v.decoded);
  }
});

test('the page names map to the wire commands and their arguments', () => {
  const cases = [
    ['tab_new', {}, '{"c":"tab_new"}'],
    ['tab_activate_digit', { digit: 3 }, '{"c":"tab_digit","n":3}'],
    ['tab_activate_digit', { digit: 0 }, '{"c":"tab_digit"}'],
    ['zoom', { dir: 'in' }, '{"c":"zoom","a":"in"}'],
    ['tab_cycle', { forward: true }, '{"c":"tab_cycle"}'],
    ['tab_cycle', {}, '{"c":"tab_cycle"}'],
    ['tab_cycle', { forward: false }, '{"c":"tab_cycle","a":"prev"}'],
    ['tab_open_url', { url: 'https://erp.qelvora-group.test/odoo' }, '{"c":"tab_open_url","a":"https://erp.qelvora-group.test/odoo"}'],
    ['tab_open_url', { url: '' }, '{"c":"tab_open_url"}'],
    ['diag', { msg: 'قال "مرحبا"\n' }, '{"c":"diag","a":"قال \\"مرحبا\\"\\n"}'],
    ['open_external', { url: 'https://x.example', dir: 'in' }, '{"c":"open_external","a":"https://x.example"}'],
  ];
  for (const [name, args, json] of cases) assert.equal(P.encodePageCommand(P.pageCommand(name, args)), json, name);
  for (const name of ['tab_report_title', 'ai_capture_window', 'probe', 'tab_digit', 'toString', '__proto__']) {
    assert.equal(P.pageCommand(name, {}), null, `${name} is not a page command`);
  }
  assert.equal(P.commandNavPath(P.pageCommand('tab_activate_digit', { digit: 3 })), '/__qelcmd__?d=eyJjIjoidGFiX2RpZ2l0IiwibiI6M30');
  assert.ok(P.commandTitle(P.pageCommand('tab_cycle', { forward: false })).endsWith('=='));
  // How long a command waited in the page's queue goes last, in whole milliseconds, and only when it waited.
  const waits = [[1500.7, ',"w":1500}'], [0.4, '"}'], [0, '"}'], [-3, '"}'], [NaN, '"}'], [Infinity, '"}']];
  for (const [w, end] of waits) {
    assert.ok(P.encodePageCommand({ c: 'tab_new', w }).endsWith(end), String(w));
  }
});

// A send function whose answers the test decides, one per call.
function fakeSend(answers) {
  const sent = [];
  const pending = [];
  const send = (title) => {
    sent.push(title);
    const how = answers.shift() ?? 'resolve';
    if (how === 'throw') throw new Error('bridge gone');
    if (how === 'nothing') return undefined;
    return new Promise((resolve, reject) => pending.push(how === 'reject' ? () => reject('refused') : resolve));
  };
  const settle = async () => { while (pending.length) pending.shift()(); await new Promise((r) => setImmediate(r)); };
  return { send, sent, settle };
}

test('title reporter: sends until confirmed, retries failures, skips page-command titles', async () => {
  let title = 'Contacts';
  const cases = [
    {
      name: 'a confirmed title is not sent again; a new one is',
      answers: [],
      steps: async (run, f) => { run(); await f.settle(); run(); title = 'Orders'; run(); await f.settle(); run(); },
      start: 'Contacts', sent: ['Contacts', 'Orders'],
    },
    {
      name: 'a rejection leaves it unconfirmed, the next run sends it again',
      answers: ['reject'],
      steps: async (run, f) => { run(); await f.settle(); run(); await f.settle(); run(); },
      start: 'Contacts', sent: ['Contacts', 'Contacts'],
    },
    {
      name: 'a throwing or empty send is retried on the next run',
      answers: ['throw', 'nothing'],
      steps: async (run, f) => { run(); run(); run(); await f.settle(); run(); },
      start: 'Contacts', sent: ['Contacts', 'Contacts', 'Contacts'],
    },
    {
      name: 'no title reads as the empty title',
      answers: [],
      steps: async (run, f) => { run(); await f.settle(); run(); },
      start: undefined, sent: [''],
    },
    {
      name: 'a title carrying a page command is never reported',
      answers: [],
      steps: async (run, f) => { run(); await f.settle(); title = 'Contacts'; run(); },
      start: '\u0001QELCMD:eyJjIjoidGFiX25ldyJ9', sent: ['Contacts'],
    },
  ];
  for (const c of cases) {
    title = c.start;
    const f = fakeSend([...c.answers]);
    const run = P.makeTitleReporter(() => title, f.send);
    await c.steps(run, f);
    assert.deepEqual(f.sent, c.sent, c.name);
  }
});
