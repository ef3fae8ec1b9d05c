// Pure rules of the tab-bar script, run under node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadTabStripPure } from './lib/script.mjs';

const strip = loadTabStripPure();

test('tab lists are read defensively', () => {
  const cases = [
    ['missing list', undefined, { tabs: [], active: 0 }],
    ['null list', null, { tabs: [], active: 0 }],
    ['a string', 'tabs', { tabs: [], active: 0 }],
    ['no tabs member', { active: 3 }, { tabs: [], active: 3 }],
    ['tabs not an array', { tabs: { 0: {} }, active: 0 }, { tabs: [], active: 0 }],
    ['active absent', { tabs: [{ title: 'A', loading: false }] }, { tabs: [{ title: 'A', loading: false }], active: 0 }],
    ['active not a number', { tabs: [], active: '1' }, { tabs: [], active: 0 }],
    ['full record', { tabs: [{ label: 'tab-1', title: 'Sales', loading: true }, { label: 'tab-2', title: 'Inbox', loading: false }], active: 1 },
      { tabs: [{ title: 'Sales', loading: true }, { title: 'Inbox', loading: false }], active: 1 }],
    ['broken records', { tabs: [null, 7, { title: 5, loading: 'yes' }], active: 0 },
      { tabs: [{ title: '', loading: false }, { title: '', loading: false }, { title: '', loading: false }], active: 0 }],
  ];
  for (const [name, input, want] of cases) {
    assert.deepEqual(strip.normalizeTabList(input), want, name);
  }
});

test('an empty title is shown as a new page, any other verbatim', () => {
  const cases = [
    ['', 'صفحة جديدة'],
    ['Sales', 'Sales'],
    [' ', ' '],
    ['<b>x</b>', '<b>x</b>'],
  ];
  for (const [title, want] of cases) assert.equal(strip.chipText(title), want, JSON.stringify(title));
});

test('keys with Ctrl map to tab commands, all others are left alone', () => {
  const cases = [
    [{ ctrlKey: true, key: 't' }, { command: 'tab_new', args: {} }],
    [{ ctrlKey: true, key: 'T', shiftKey: true }, { command: 'tab_new', args: {} }],
    [{ ctrlKey: true, key: 'w' }, { command: 'tab_close_current', args: {} }],
    [{ ctrlKey: true, key: 'Tab' }, { command: 'tab_cycle', args: { forward: true } }],
    [{ ctrlKey: true, shiftKey: true, key: 'Tab' }, { command: 'tab_cycle', args: { forward: false } }],
    // WebKitGTK's Shift+Tab, and the Arabic layout: the physical key decides
    [{ ctrlKey: true, shiftKey: true, key: 'Unidentified', code: 'Tab' }, { command: 'tab_cycle', args: { forward: false } }],
    [{ ctrlKey: true, key: 'ف', code: 'KeyT' }, { command: 'tab_new', args: {} }],
    [{ ctrlKey: true, key: 'ص', code: 'KeyW' }, { command: 'tab_close_current', args: {} }],
    [{ ctrlKey: true, key: 'ق', code: 'KeyR' }, null],
    // a Latin letter is taken as written, whatever key it sits on (Dvorak: "t" on KeyK)
    [{ ctrlKey: true, key: 't', code: 'KeyK' }, { command: 'tab_new', args: {} }],
    [{ ctrlKey: true, key: 'k', code: 'KeyT' }, null],
    [{ ctrlKey: false, key: 't' }, null],
    [{ ctrlKey: false, key: 'Tab' }, null],
    [{ ctrlKey: true, key: 'r' }, null],
    [{ ctrlKey: true, key: 'Control' }, null],
    [{ ctrlKey: true }, null],
    [null, null],
  ];
  for (const [event, want] of cases) assert.deepEqual(strip.keyCommand(event), want, JSON.stringify(event));
});

test('wheel movement: vertical amount first, down moves towards later tabs', () => {
  const cases = [
    // deltaY, deltaX, rtl, step added to scrollLeft
    [100, 0, false, 100],
    [100, 0, true, -100],
    [-40, 0, true, 40],
    [0, 30, false, 30],
    [0, 30, true, -30],
    [50, 30, false, 50],
    [0, 0, true, -0],
    [undefined, undefined, false, 0],
  ];
  for (const [dy, dx, rtl, want] of cases) {
    assert.equal(strip.wheelStep(dy, dx, rtl), want, `${dy},${dx},${rtl}`);
  }
});

test('first load draws the first list with tabs, or the last allowed answer', () => {
  const one = { tabs: [{ label: 'tab-1', title: 'A', loading: true }], active: 0 };
  const empty = { tabs: [], active: 0 };
  assert.equal(strip.MAX_LOADS, 12);
  const cases = [
    [one, 1, 'draw'],
    [one, 5, 'draw'],
    [empty, 1, 'retry'],
    [undefined, 1, 'retry'],
    [empty, 11, 'retry'],
    [empty, 12, 'draw'],
    [null, 12, 'draw'],
  ];
  for (const [answer, n, want] of cases) assert.equal(strip.firstLoadStep(answer, n), want, `${JSON.stringify(answer)} #${n}`);
});

test('rejections are reported by their message, or as themselves', () => {
  const cases = [
    ['bare text', 'boom', 'boom'],
    ['Error', new Error('bad'), 'bad'],
    ['object with message', { message: 'm' }, 'm'],
    ['undefined', undefined, 'undefined'],
    ['number', 42, '42'],
  ];
  for (const [name, e, want] of cases) assert.equal(strip.errorText(e), want, name);
});

test('geometry parts are rounded and joined by slashes', () => {
  const style = { display: 'flex', visibility: 'visible', opacity: '1', backgroundColor: 'rgb(0, 59, 31)' };
  assert.equal(strip.describeBox({ left: 0.4, top: 5.6, width: 118.5, height: 38 }, style),
    '0/6/119/38/flex/visible/1/rgb(0, 59, 31)');
  assert.equal(strip.describeBox(null, style), 'null');
  assert.equal(strip.describeViewport({ width: 999.6, height: 37.5, scale: 1.5 }), '1000x38@1.5');
  assert.equal(strip.describeViewport(undefined), 'n/a');
});
