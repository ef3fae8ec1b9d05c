// The page layer's small rules: shortcut matching (also on non-Latin layouts), the close rule, the
// token set, the hosting domain, record lookup from the address, capture names, login decisions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPure } from './lib/script.mjs';

const P = loadPure();

function key(spec) {
  // "C S t@KeyT": C ctrl, S shift, A alt, M meta, then the key, then the physical key after "@".
  const at = spec.lastIndexOf('@');
  const [keys, code] = [spec.slice(0, at), spec.slice(at + 1)];
  const parts = keys.split(' ');
  const k = parts.pop();
  return {
    key: k, code: code ?? '', ctrlKey: parts.includes('C'), shiftKey: parts.includes('S'),
    altKey: parts.includes('A'), metaKey: parts.includes('M'),
  };
}

test('tabIntent matches every shortcut, by character and else by physical key', () => {
  const cases = [
    ['C t@KeyT', 'new'], ['C T@KeyT', 'new'], ['C S T@KeyT', 'reopen'],
    ['C w@KeyW', 'close'], ['C S W@KeyW', 'close'],
    ['C n@KeyN', 'window'], ['C S N@KeyN', 'duplicate'],
    ['C Tab@Tab', 'next'], ['C S Tab@Tab', 'prev'],
    ['C r@KeyR', 'reload'], ['C S R@KeyR', 'reload'], ['C F5@F5', 'reload'],
    ['C S C@KeyC', 'copy_url'], ['C c@KeyC', null],
    ['C =@Equal', 'zoom_in'], ['C S =@Equal', 'zoom_in'], ['C S +@Equal', 'zoom_in'], ['C +@NumpadAdd', 'zoom_in'],
    ['C -@Minus', 'zoom_out'], ['C 0@Digit0', 'zoom_reset'],
    ['C /@Slash', 'help'], ['C S ?@Slash', 'help'], ['C S ؟@Slash', 'help'],
    ['C 1@Digit1', 'digit'], ['C 9@Digit9', 'digit'], ['C S 5@Digit5', 'digit'],
    // no Ctrl, or Alt too (AltGr), or F5 alone: the page keeps the key
    ['t@KeyT', null], ['F5@F5', null], ['C A t@KeyT', null], ['M t@KeyT', null],
    ['C a@KeyA', null], ['C x@KeyX', null], ['C Enter@Enter', null], ['C Control@ControlLeft', null],
    // Arabic layout: the character is Arabic, the physical key decides
    ['C ف@KeyT', 'new'], ['C S ف@KeyT', 'reopen'], ['C ص@KeyW', 'close'], ['C ى@KeyN', 'window'],
    ['C ق@KeyR', 'reload'], ['C S ؤ@KeyC', 'copy_url'], ['C ؤ@KeyC', null], ['C ١@Digit1', 'digit'],
    ['C ش@KeyA', null], ['C Unidentified@KeyT', 'new'],
    // "/" of the Arabic layout is "ظ"; WebKitGTK reports Shift+Tab (ISO_Left_Tab) as "Unidentified"
    ['C ظ@Slash', 'help'], ['C S Unidentified@Tab', 'prev'], ['C Unidentified@Tab', 'next'],
    ['C S Unidentified@Escape', null], ['C Unidentified@F6', null],
    // a character that means something wins over the key it sits on (AZERTY: "-" on Digit6)
    ['C -@Digit6', 'zoom_out'], ['C &@Digit1', 'digit'],
    // a Latin letter on another key is taken as written (Dvorak: "t" on KeyK)
    ['C t@KeyK', 'new'], ['C k@KeyT', null],
    // another Latin character, or a dead key, on the Slash, Minus or Equal key is the layout's own
    // (French ")" and "!", German "ß" and its dead acute accent)
    ['C )@Minus', null], ['C !@Slash', null], ['C ß@Minus', null], ['C Dead@Equal', null],
  ];
  for (const [spec, intent] of cases) {
    const r = P.tabIntent(key(spec));
    assert.equal(r ? r.intent : null, intent, spec);
  }
  // what the key gives: the page command with its arguments, or only what the page does itself
  const digit = (n) => ({ intent: 'digit', command: 'tab_activate_digit', args: { digit: n }, digit: n });
  assert.deepEqual(P.tabIntent(key('C 3@Digit3')), digit(3));
  assert.deepEqual(P.tabIntent(key('C ٧@Digit7')), digit(7));
  assert.deepEqual(P.tabIntent(key('C S Tab@Tab')), { intent: 'prev', command: 'tab_cycle', args: { forward: false } });
  assert.deepEqual(P.tabIntent(key('C -@Minus')), { intent: 'zoom_out', command: 'zoom', args: { dir: 'out' } });
  assert.deepEqual(P.tabIntent(key('C r@KeyR')), { intent: 'reload' });
  assert.equal(P.tabIntent(null), null);
  // a key an input method is composing with is no shortcut
  assert.equal(P.tabIntent({ ...key('C t@KeyT'), isComposing: true }), null);
  assert.equal(P.tabIntent({ ...key('C Process@KeyT'), keyCode: 229 }), null);
});

test('close rule: a clean page closes, a dirty one needs a second Ctrl+W within 4 s', () => {
  const cases = [
    [false, 0, 1000, 'close'],
    [false, 900, 1000, 'close'],
    [true, 0, 100000, 'confirm'],
    [true, 100000, 101000, 'close'],
    [true, 100000, 104000, 'close'],
    [true, 100000, 104001, 'confirm'],
  ];
  for (const [dirty, refused, now, want] of cases) {
    assert.equal(P.closeDecision(dirty, refused, now), want, JSON.stringify({ dirty, refused, now }));
  }
  assert.equal(P.CLOSE_CONFIRM_MS, 4000);
});

test('dark tokens only for the exact cookie value dark', () => {
  const cases = [
    ['color_scheme=dark', true], ['a=1; color_scheme=dark', true], ['a=1;color_scheme=dark ;b=2', true],
    ['color_scheme=dark  ', true], ['color_scheme=darker', false], ['color_scheme=light', false],
    ['xcolor_scheme=dark', false], ['color_scheme=dark2; x=1', false], ['', false], [undefined, false],
  ];
  for (const [cookie, dark] of cases) assert.equal(P.isDarkCookie(cookie), dark, String(cookie));
  assert.deepEqual(Object.keys(P.TOKENS_DARK), Object.keys(P.TOKENS_LIGHT));
  for (const k of ['hero-a', 'hero-b']) assert.equal(P.TOKENS_DARK[k], P.TOKENS_LIGHT[k], k);
  // the colours the light set shares with the theme file
  const theme = { 'g-800': '#04512a', 'g-700': '#0a5c33', 'hero-b': '#0a5c33', 'hero-a': '#003b1f', gold: '#bb9032',
    'bg-2': '#f4f9f6', line: '#cde3d6', err: '#b42318', ink: '#17231c', 'ink-3': '#4c5f54', 'ink-4': '#5f7067',
    ok: '#0f7a38', 'ok-bg': '#e4f4e9', warn: '#9a6b01', 'warn-bg': '#fffaf2', 'warn-ln': '#efd9a8',
    'err-bg': '#fdecea', 'err-ln': '#f5c6c2', bg: '#ffffff' };
  for (const [k, v] of Object.entries(theme)) assert.ok(P.TOKENS_LIGHT[k].includes(v), `${k} = ${v}`);
});

test('the wiring runs only on hosts of the hosting domain', () => {
  const s = '.qelvora-group.test';
  const cases = [
    ['erp.qelvora-group.test', true], ['ERP.Qelvora-Group.Test', true], ['staging-erp.qelvora-group.test', true],
    ['qelvora-group.test', false], ['evilqelvora-group.test', false], ['erp.qelvora-group.test.evil', false],
    ['127.0.0.1', false], ['', false],
  ];
  for (const [host, on] of cases) assert.equal(P.hostOnSuffix(host, s), on, host);
  assert.equal(P.hostOnSuffix('erp.qelvora-group.test', ''), false, 'no suffix set: nowhere');
});

test('the open record from the address', () => {
  const hashes = [
    ['#model=res.partner&id=7', { model: 'res.partner', id: 7 }],
    ['#id=7&view_type=form&model=sale.order', { model: 'sale.order', id: 7 }],
    ['#model=res.partner&id=new', null], ['#model=&id=7', null], ['#id=7', null], ['', null], ['#', null],
  ];
  for (const [hash, want] of hashes) assert.deepEqual(P.recordFromHash(hash), want, hash);
  const paths = [
    ['/odoo/contacts/5', { segment: 'contacts', id: 5 }],
    ['/odoo/m-res.partner/12', { segment: 'm-res.partner', id: 12 }],
    ['/odoo/action-123/5', { segment: 'action-123', id: 5 }],
    ['/odoo/sales/3/action-sale.action_orders/9', { segment: 'action-sale.action_orders', id: 9 }],
    ['//odoo//contacts//5/', { segment: 'contacts', id: 5 }],
    ['/odoo/contacts', null], ['/odoo/contacts/new', null], ['/odoo/5', null], ['/web/contacts/5', null], ['/', null],
  ];
  for (const [path, want] of paths) assert.deepEqual(P.recordPathParts(path), want, path);
});

test('capture file names carry the local time without / or :', () => {
  const d = new Date(2026, 0, 5, 7, 8, 9);
  assert.equal(P.stampName('screen', d), 'لقطة-شاشة 2026-01-05 07-08-09.png');
  assert.equal(P.stampName('window', d), 'لقطة 2026-01-05 07-08-09.png');
  assert.equal(P.stampName(undefined, d), 'لقطة 2026-01-05 07-08-09.png');
  assert.equal(P.utcDay(new Date(Date.UTC(2026, 11, 31, 23, 59))), '2026-12-31');
});

test('login decisions', () => {
  assert.equal(P.submitPlan(true, true), 'requestSubmit');
  assert.equal(P.submitPlan(true, false), 'hardSubmit');
  assert.equal(P.submitPlan(false, true), 'hardSubmit');
  assert.equal(P.shouldEscalate(false, '/web/login'), true);
  assert.equal(P.shouldEscalate(false, '/en/web/login'), true);
  assert.equal(P.shouldEscalate(true, '/web/login'), false);
  assert.equal(P.shouldEscalate(false, '/qel/checkin'), false);
  assert.equal(P.passToggleType('password'), 'text');
  assert.equal(P.passToggleType('text'), 'password');
  assert.equal(P.passToggleType(''), 'password');
  assert.equal(P.capsLockOn({ getModifierState: (k) => k === 'CapsLock' }), true);
  assert.equal(P.capsLockOn({ getModifierState: () => false }), false);
  assert.equal(P.capsLockOn({}), false);
  assert.equal(P.capsLockOn({ getModifierState: () => { throw new Error('x'); } }), false);
  assert.equal(P.SUBMIT_ESCALATE_MS, 800);
});
