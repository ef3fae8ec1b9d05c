// The physical-key rule of the page prelude (shortcutKey in scripts/common.js) as one table, run
// through every script that reads shortcuts with it: each test file of a script gives the table a
// reader, which says what the script does with a reading and what it has done so far, and every
// row is pressed as real X keys on its layout. A script that reads a key its own way, or a rule
// that loses its input-method guard or its dead-key case, fails its rows.
//
//   await runKeyTable(p, reader)   p: a page of webkit.mjs, opened with composeIM (the compose rows
//                                  need the test browser's input method, which passes Ctrl keys on
//                                  while it composes, as ibus does)
//   reader = {
//     takes(row)        whether the script reads this row's keys at all
//     react(row)        what it does for the row: a list of reactions, [] for none
//     snapshot()        what it has done so far
//     since(snap)       what it has done after that snapshot, as a list of reactions
//     field             a selector of a text field where the compose rows compose
//   }
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { waitFor, sleep } from './harness.mjs';

// Physical keys: names of keys that every layout has at the same place, else pc105 keycodes, so a
// key is the same key whatever the layout gives on it.
const KEYS = {
  escape: 'Escape', enter: 'Return', tab: 23, one: 10, minus: 20, equal: 21,
  q: 24, w: 25, t: 28, y: 29, a: 38, z: 52, slash: 61,
};

// Each row: the layout (LAYOUT:VARIANT), the physical key, the modifiers held and what a shortcut
// reads from it; compose: the key comes while an input method composes (after a dead acute).
export const KEY_TABLE = [
  // A Latin layout: the character is the letter.
  ...[['t', '', 't'], ['t', 'ctrl', 't'], ['w', 'ctrl', 'w'], ['tab', 'ctrl', 'tab'], ['equal', 'ctrl', '='],
    ['slash', 'ctrl', '/'], ['a', 'ctrl+shift', 'a'], ['enter', '', 'enter'], ['escape', '', 'escape']]
    .map(([key, mods, reads]) => ({ layout: 'us', key, mods, reads })),
  // Arabic: no key gives a Latin letter ("ف", "ص", "ِ", "ظ"), so the physical key decides; WebKitGTK
  // gives Shift+Tab the key "Unidentified".
  ...[['t', '', 't'], ['t', 'ctrl', 't'], ['w', 'ctrl', 'w'], ['tab', 'ctrl+shift', 'tab'], ['slash', 'ctrl', '/'],
    ['a', 'ctrl+shift', 'a'], ['enter', '', 'enter'], ['escape', '', 'escape']]
    .map(([key, mods, reads]) => ({ layout: 'ara', key, mods, reads })),
  // German: a Latin letter counts where it stands (Z and Y change places) and "-" sits on the Slash
  // key; "ß" on the Minus key and the dead grave on the Equal key are no zoom.
  ...[['y', 'ctrl', 'z'], ['z', 'ctrl', 'y'], ['t', 'ctrl', 't'], ['slash', 'ctrl', '-'], ['minus', 'ctrl', 'ß'],
    ['equal', 'ctrl+shift', 'dead'], ['a', 'ctrl+shift', 'a'], ['enter', '', 'enter'], ['escape', '', 'escape']]
    .map(([key, mods, reads]) => ({ layout: 'de', key, mods, reads })),
  // French: A, Z, Q and W move; ")" on the Minus key is no zoom, "&" on the 1 key is 1.
  ...[['w', 'ctrl', 'z'], ['z', 'ctrl', 'w'], ['q', 'ctrl+shift', 'a'], ['a', 'ctrl+shift', 'q'], ['minus', 'ctrl', ')'],
    ['one', 'ctrl', '1'], ['equal', 'ctrl', '='], ['enter', '', 'enter'], ['escape', '', 'escape']]
    .map(([key, mods, reads]) => ({ layout: 'fr', key, mods, reads })),
  // While an input method composes, a key is the composition's, with Ctrl or not.
  ...[['t', 'ctrl'], ['a', 'ctrl+shift'], ['enter', 'ctrl'], ['escape', 'ctrl']]
    .map(([key, mods]) => ({ layout: 'us:intl', key, mods, reads: '', compose: true })),
];

const label = (row) => `${row.layout} ${row.mods ? `${row.mods}+` : ''}${row.key}${row.compose ? ' (composing)' : ''}`;
const press = (row) => `${row.mods ? `${row.mods}+` : ''}${KEYS[row.key]}`;

// Counts the key releases other than modifiers: a key's release comes after its press has been
// handled, so the script has read it by then.
function countReleases() {
  if (window.__releases !== undefined) return;
  window.__releases = 0;
  window.__downs = [];
  const mods = ['Control', 'Shift', 'Alt', 'Meta'];
  window.addEventListener('keyup', (e) => { if (!mods.includes(e.key)) window.__releases++; }, true);
  window.addEventListener('keydown', (e) => {
    if (!mods.includes(e.key)) window.__downs.push([e.key, e.code, e.isComposing, e.keyCode]);
  }, true);
}

// How long a reaction that should not come is waited for: page commands go through a short queue.
const QUIET_MS = 400;

// A read of the table's own counters, which change nothing in the page: WebKitWebDriver now and
// then answers one with an empty result ("Could not parse script result") while the page handles
// a key, so such a read is asked again.
async function read(p, fn, ...args) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await p.eval(fn, ...args);
    } catch (e) {
      if (attempt >= 3 || !/Could not parse script result/.test(String(e && e.message))) throw e;
      await sleep(100);
    }
  }
}

export async function runKeyTable(p, reader) {
  await p.eval(countReleases);
  const releases = () => read(p, () => window.__releases);
  const pressed = async (spec) => {
    const n = await releases();
    await p.keys(spec);
    await waitFor(async () => (await releases()) > n, { what: `the release of ${spec}` });
  };
  const got = [];
  const want = [];
  let layout = null;
  for (const row of KEY_TABLE.filter((r) => reader.takes(r))) {
    if (row.layout !== layout) {
      const [name, variant] = row.layout.split(':');
      await p.layout(name, variant);
      layout = row.layout;
    }
    if (row.compose) {
      await p.clickOn(reader.field);
      await pressed('dead_acute');
    }
    const snap = await reader.snapshot();
    const downs = await read(p, () => window.__downs.length);
    await pressed(press(row));
    const expected = reader.react(row);
    if (expected.length) {
      await waitFor(async () => (await reader.since(snap)).length >= expected.length, { what: label(row) }).catch(() => {});
    }
    await sleep(QUIET_MS);
    const seen = await read(p, (n) => window.__downs.slice(n), downs);
    got.push([label(row), await reader.since(snap), seen.map((d) => d.join(' ')).join(', ')]);
    want.push([label(row), expected, got.at(-1)[2]]);
    // The composition ends with its letter, so the next row starts outside it.
    if (row.compose) await pressed('e');
  }
  // Only the rows that differ, each with the key events the page saw for it.
  const wrong = got.map((g, i) => !isDeepStrictEqual(g, want[i]));
  assert.deepEqual(got.filter((_, i) => wrong[i]), want.filter((_, i) => wrong[i]));
}
