/* QEL Desktop page prelude: the rules and helpers that every web-view script shares. The asset
 * packer joins it ahead of each script in one function scope, so a script sees these names and
 * nothing reaches the page's globals; the program's own pages load it from the local origin as
 * /common.js, which hands the names under COMMON below to window.__QEL_COMMON. Definitions only:
 * it runs before each script's own guards, so it must do nothing of its own. */

// The custom properties of dist/theme.css's root block, by name without the dashes, a value that
// is one var() of another written out. Made by the packer from the theme file at build time.
var THEME = __QEL_THEME__;

// The company-page layers' colours (--qeld-*): the light set is the theme's where the theme has
// the colour, and the brand colours that the company server publishes win over both sets.
function brandOr(name, fallback) { return 'var(--qel-brand-' + name + ', ' + fallback + ')'; }
var PAGE_TOKENS_LIGHT = {
  'g-900': brandOr('green-900', THEME['qel-900']),
  'g-800': brandOr('green-700', THEME['qel-800']),
  'g-700': brandOr('green-600', THEME['qel-700']),
  'deep': THEME['qel-950'],
  'gold': brandOr('gold', THEME.gold),
  'gold-t': brandOr('gold-text', THEME['gold-text']),
  'gold-bg': THEME['gold-bg'], 'gold-hd': '#f6efdd', 'gold-ln': THEME['gold-line'],
  'faq-bg': brandOr('green-tint', '#edf3ee'), 'faq-hd': '#e0eee5', 'faq-ln': '#bcd9c4',
  'hero-a': THEME['qel-900'], 'hero-b': THEME['qel-700'],
  'ink': THEME.ink, 'ink-3': THEME['ink-3'], 'ink-4': THEME['ink-4'],
  'bg': THEME.bg, 'bg-2': THEME['bg-2'], 'subtle': '#ecf2ee', 'hover': '#f2f7f4',
  'line': THEME.line, 'line-2': '#bcd3c5', 'soft': '#e1ebe5', 'soft-2': '#d2e0d8',
  'on-chrome': '#ffffff', 'on-accent': '#ffffff', 'on-deep': '#dcebe1',
  'ok': THEME.ok, 'ok-bg': THEME['ok-bg'],
  'err': THEME.danger, 'err-bg': THEME['danger-bg'], 'err-ln': THEME['danger-line'],
  'warn': THEME.warn, 'warn-bg': THEME['warn-bg'], 'warn-ln': THEME['warn-line'],
  'busy': THEME['ink-3'], 'busy-bg': '#ecf2ee',
  'w14': 'rgba(255,255,255,.14)', 'w16': 'rgba(255,255,255,.16)', 'w28': 'rgba(255,255,255,.28)',
  'w42': 'rgba(255,255,255,.42)',
  'scrim': 'rgba(0,34,15,.45)',
  'sh-1': 'rgba(0,41,21,.10)', 'sh-2': 'rgba(0,41,21,.22)', 'sh-3': 'rgba(0,41,21,.34)',
  'grip': 'rgba(187,144,50,.35)', 'ring': 'rgba(187,144,50,.22)'
};
var PAGE_TOKENS_DARK = {
  'g-900': brandOr('green-900', THEME['qel-900']),
  'g-800': brandOr('green-700', '#54b27d'),
  'g-700': brandOr('green-600', '#4fb37c'),
  'deep': '#0a1410',
  'gold': brandOr('gold', '#d8b54f'),
  'gold-t': brandOr('gold-text', '#e0c275'),
  'gold-bg': '#241e10', 'gold-hd': '#2e2614', 'gold-ln': '#3d3418',
  'faq-bg': brandOr('green-tint', '#152a1e'), 'faq-hd': '#1b3626', 'faq-ln': '#2d4a37',
  // The hero stays the brand green in the dark as well.
  'hero-a': THEME['qel-900'], 'hero-b': THEME['qel-700'],
  'ink': '#e2ede6', 'ink-3': '#9aaea2', 'ink-4': '#87998d',
  'bg': '#16211a', 'bg-2': '#101a14', 'subtle': '#1c2c23', 'hover': '#1f3128',
  'line': '#2c4034', 'line-2': '#365040', 'soft': '#1f3128', 'soft-2': '#27402f',
  'on-chrome': '#ffffff', 'on-accent': '#06140c', 'on-deep': '#dcebe1',
  'ok': '#5fc98c', 'ok-bg': '#12281b',
  'err': '#f0857a', 'err-bg': '#2a1512', 'err-ln': '#4a221d',
  'warn': '#e0b45a', 'warn-bg': '#2a2110', 'warn-ln': '#463519',
  'busy': '#9aaea2', 'busy-bg': '#1c2c23',
  'w14': 'rgba(255,255,255,.10)', 'w16': 'rgba(255,255,255,.12)', 'w28': 'rgba(255,255,255,.22)',
  'w42': 'rgba(255,255,255,.34)',
  'scrim': 'rgba(0,0,0,.6)',
  'sh-1': 'rgba(0,0,0,.35)', 'sh-2': 'rgba(0,0,0,.50)', 'sh-3': 'rgba(0,0,0,.55)',
  'grip': 'rgba(216,181,79,.35)', 'ring': 'rgba(216,181,79,.26)'
};

// The tokens a layer declares, light or dark, in the order of its list.
function pageTokens(names, dark) {
  var from = dark ? PAGE_TOKENS_DARK : PAGE_TOKENS_LIGHT;
  var out = {};
  for (var i = 0; i < names.length; i++) out[names[i]] = from[names[i]];
  return out;
}

// A token set as CSS declarations, without braces.
function tokenDecls(set) {
  var out = [];
  for (var k in set) out.push('--qeld-' + k + ':' + set[k]);
  return out.join(';');
}

// Keys other than Latin letters and digits that the scripts read.
var KEY_NAMES = ['tab', 'f5', '=', '+', '-', '/', '?', '\u061f', 'escape', 'enter'];
var PHYSICAL_NAMES = { Tab: 'tab', Slash: '/', Minus: '-', Equal: '=', Escape: 'escape', Enter: 'enter' };

// The key a shortcut reads, in lower case: the character when it is a Latin letter or digit (what
// the user meant, whatever key it sits on) or one of KEY_NAMES; else the physical key, because a
// non-Latin layout gives another character (Ctrl+T on an Arabic layout is "ف", "/" is "ظ") and
// WebKitGTK gives Shift+Tab the key "Unidentified".
function shortcutKey(ev) {
  // A key that an input method is composing with is the composition's, not a shortcut.
  if (ev.isComposing || ev.keyCode === 229) return '';
  var k = typeof ev.key === 'string' ? ev.key.toLowerCase() : '';
  if (/^[a-z0-9]$/.test(k) || KEY_NAMES.indexOf(k) >= 0) return k;
  var code = typeof ev.code === 'string' ? ev.code : '';
  var m = /^(?:Key([A-Z])|Digit([0-9]))$/.exec(code);
  if (m) return m[1] ? m[1].toLowerCase() : m[2];
  // Another Latin character, or a dead key, is what the layout means on that key (")" on a French
  // keyboard's Minus key is no zoom); only a character outside the Latin script falls back to the key.
  if ((k.length === 1 && k.charCodeAt(0) <= 0x24f) || k === 'dead') return k;
  return Object.prototype.hasOwnProperty.call(PHYSICAL_NAMES, code) ? PHYSICAL_NAMES[code] : k;
}

// Words from elsewhere (a server's, a library's, an error's) inside an Arabic sentence: in an
// isolate, so that their Latin words, digits and brackets keep their order and do not move the
// sentence around them.
function isolated(text) { return '\u2068' + text + '\u2069'; }

// A command of the program's own pages rejects with its error text; a page-side failure is an Error.
function errorText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

// A string as it is; anything else empty.
function stringOrEmpty(v) { return typeof v === 'string' ? v : ''; }

// A JSON-RPC call to a route of the page's own origin with the user's session: the parsed answer
// (its error left to the caller, who knows what it may show), or a rejection for an HTTP failure.
function postJsonRpc(route, params) {
  var body = { jsonrpc: '2.0', method: 'call', params: params, id: Math.floor(Math.random() * 1e9) };
  return fetch(location.origin + route, {
    method: 'POST', credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body)
  }).then(function (r) {
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return r.json();
  });
}

// An element of the document (or of doc): props are attributes, but text is its text and cls its
// class.
function make(tag, props, doc) {
  var n = (doc || document).createElement(tag);
  if (props) {
    for (var k in props) {
      if (k === 'text') n.textContent = props[k];
      else if (k === 'cls') n.className = props[k];
      else n.setAttribute(k, props[k]);
    }
  }
  return n;
}

// Copies through a hidden textarea and the document's copy command, for when the clipboard API
// is missing or refuses; false when the engine refuses this too.
function copyViaTextArea(text) {
  var ta = null;
  try {
    ta = make('textarea', { readonly: '' });
    ta.value = text;
    ta.style.cssText = 'position:fixed;top:-1000px;left:-1000px;opacity:0;width:1px;height:1px';
    (document.body || document.documentElement).appendChild(ta);
    ta.select();
    return !!document.execCommand('copy');
  } catch (e) {
    return false;
  } finally {
    if (ta && ta.parentNode) ta.parentNode.removeChild(ta);
  }
}

// Writes text to the clipboard through the clipboard API, and on `done` once written; where the
// API is missing, throws or refuses, `fallback` (the old way, copyViaTextArea) is the caller's.
function writeClipboard(text, done, fallback) {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
      navigator.clipboard.writeText(text).then(done, fallback);
      return;
    }
  } catch (e) { /* the old way */ }
  fallback();
}

// A command of the program's own pages through the page API, which may arrive after the page's
// script has run and so is looked up at every call.
function invokeShell(command, args) {
  var shell = window.__QEL_SHELL;
  if (!shell || !shell.core || typeof shell.core.invoke !== 'function') {
    var e = new Error('جسر التطبيق غير جاهز بعد');
    e.code = 'BRIDGE_NOT_READY';
    return Promise.reject(e);
  }
  try {
    return Promise.resolve(shell.core.invoke(command, args || {}));
  } catch (x) {
    return Promise.reject(x);
  }
}

// What the program's own pages take from this file.
var COMMON = {
  THEME: THEME, shortcutKey: shortcutKey, copyViaTextArea: copyViaTextArea, invokeShell: invokeShell,
  isolated: isolated, errorText: errorText, stringOrEmpty: stringOrEmpty
};
