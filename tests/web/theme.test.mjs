// The theme file and the pages that use its tokens, read as text under node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { loadTabStripPure } from './lib/script.mjs';

const root = new URL('../../', import.meta.url);
const read = (p) => fs.readFileSync(new URL(p, root), 'utf8');
const theme = read('dist/theme.css');
const strip = loadTabStripPure();

const stripComments = (css) => css.replace(/\/\*[\s\S]*?\*\//g, '');

// The declarations of the first :root block, in file order.
function rootTokens(css) {
  const block = stripComments(css).match(/:root\s*\{([^}]*)\}/);
  assert.ok(block, 'theme has a :root block');
  return [...block[1].matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]);
}

function resolve(tokens, name, seen = new Set()) {
  assert.ok(!seen.has(name), `token cycle at ${name}`);
  seen.add(name);
  const value = tokens.get(name);
  assert.ok(value !== undefined, `token ${name} is defined`);
  const ref = value.match(/^var\((--[\w-]+)\)$/);
  return ref ? resolve(tokens, ref[1], seen) : value;
}

const list = rootTokens(theme);
const tokens = new Map(list);

test('theme declares 58 distinct tokens on the root element', () => {
  assert.equal(list.length, 58);
  assert.equal(tokens.size, 58, 'no token declared twice');
});

test('colours copied into the native side resolve to the same values', () => {
  const cases = [
    // token, value the native side hard-codes
    ['--qel-900', '#003b1f'], // tab-bar web-view background rgba(0,59,31,255)
    ['--chrome-bg', '#003b1f'], // the bar itself must match that background
    ['--qel-050', '#f4f9f6'], // TAB_BG of tabs and the tool windows
    ['--bg-2', '#f4f9f6'],
    ['--tab-on-bg', '#ffffff'],
  ];
  for (const [name, want] of cases) assert.equal(resolve(tokens, name).toLowerCase(), want, name);
});

test('every token referenced by the theme, the shell page and the bar is defined', () => {
  const sources = [
    ['theme.css', stripComments(theme)],
    ['tabs.html', read('dist/tabs.html')],
    ['tab-bar styles', strip.CSS],
    ['settings.html', read('dist/settings.html')],
    ['register.html', read('dist/register.html')],
  ];
  for (const [where, text] of sources) {
    const refs = [...text.matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]);
    assert.ok(refs.length > 0, `${where} uses tokens`);
    // a page may name its own aliases, each made of theme tokens
    const aliases = /:root\s*\{/.test(text) && where.endsWith('.html') ? new Map(rootTokens(text)) : new Map();
    for (const [alias, value] of aliases) assert.match(value, /^var\(--[\w-]+\)$/, `${where}: ${alias}`);
    for (const ref of refs) assert.ok(tokens.has(ref) || aliases.has(ref), `${where}: ${ref} is not a theme token`);
  }
});

test('the tab bar and the local pages write no colour of their own except white or black overlays', () => {
  const pages = ['tabs.html', 'settings.html', 'register.html'].map((p) => [p, read(`dist/${p}`)]);
  for (const [where, text] of [['tab-bar styles', strip.CSS], ...pages]) {
    assert.deepEqual(text.match(/#[0-9a-f]{3,8}\b/gi) ?? [], [], `${where}: hex colours`);
    // The registration cards' shadow is given as a colour of its own, not a theme token.
    const own = where === 'register.html' ? ['rgba(63,54,99,.10)'] : [];
    const rgba = (text.match(/rgba?\([^)]*\)/g) ?? []).filter((c) => !own.includes(c));
    for (const c of rgba) {
      assert.match(c, /^rgba\((255,255,255|0,0,0),\s*\.?\d*\)$/, `${where}: ${c} is not a white or black overlay`);
    }
    assert.doesNotMatch(text, /(?<![-\w])(white|black|red|green|blue|gray|grey)(?![-\w])/i, `${where}: named colour`);
  }
});

test('reduced motion zeroes both durations and focus gets the ring', () => {
  const css = stripComments(theme);
  const reduced = css.match(/@media\s*\(prefers-reduced-motion:\s*reduce\)\s*\{\s*:root\s*\{([^}]*)\}/);
  assert.ok(reduced, 'reduced-motion block on :root');
  assert.match(reduced[1], /--t-fast:\s*0ms/);
  assert.match(reduced[1], /--t-base:\s*0ms/);
  const focus = css.match(/(^|\})\s*:focus-visible\s*\{([^}]*)\}/);
  assert.ok(focus, 'a :focus-visible rule');
  assert.match(focus[2], /outline:\s*none/);
  assert.match(focus[2], /box-shadow:\s*var\(--focus\)/);
});

test('local pages are right-to-left Arabic documents that link the theme relatively', () => {
  const titles = { 'tabs.html': 'تبويبات QEL', 'settings.html': 'إعدادات QEL Desktop', 'register.html': 'تسجيل الجهاز — QEL Desktop' };
  for (const [page, title] of Object.entries(titles)) {
    const text = read(`dist/${page}`);
    assert.match(text, /<html lang="ar" dir="rtl">/, page);
    assert.match(text, /<meta charset="utf-8">/, page);
    assert.match(text, /<meta name="viewport" content="width=device-width, initial-scale=1">/, page);
    assert.ok(text.includes(`<title>${title}</title>`), page);
    assert.match(text, /<link rel="stylesheet" href="theme.css">/, page);
  }
  const tabs = read('dist/tabs.html');
  assert.match(tabs, /<body><\/body>/, 'the bar is built by the script, not written in the page');
  const index = read('dist/index.html');
  assert.match(index, /<title>QEL Desktop<\/title>/);
  assert.ok(index.includes('...جارٍ التحميل'));
});
