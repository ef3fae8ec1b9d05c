// Every character that the pages, the tab bar and the native texts (menus, tooltips, notifications,
// messages to the pages) put on screen has a glyph in an installed font: a character no font
// covers is drawn as an empty box.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const SOURCES = [['scripts', /\.js$/], ['dist', /\.(html|css)$/], ['src', /\.(h|cpp)$/]];

// Characters that steer the text and have no glyph of their own.
function invisible(cp) {
  return (cp >= 0x200b && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x206f) ||
    (cp >= 0xfe00 && cp <= 0xfe0f) || cp === 0xfeff || cp === 0xa0;
}

function filesUnder(dir, pattern) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...filesUnder(p, pattern));
    else if (pattern.test(e.name)) out.push(p);
  }
  return out;
}

// code point -> first file that uses it
function symbolsInSources() {
  const found = new Map();
  for (const [dir, pattern] of SOURCES) {
    for (const file of filesUnder(path.join(repo, dir), pattern)) {
      for (const ch of fs.readFileSync(file, 'utf8')) {
        const cp = ch.codePointAt(0);
        if (cp < 0x80 || invisible(cp) || found.has(cp)) continue;
        found.set(cp, path.relative(repo, file));
      }
    }
  }
  return found;
}

function fontsCovering(cp) {
  return execFileSync('fc-list', [`:charset=${cp.toString(16)}`, 'family'], { encoding: 'utf8' })
    .split('\n').filter(Boolean);
}

test('the sources show symbols beyond ASCII (the collector reads them)', () => {
  const symbols = symbolsInSources();
  for (const ch of ['✦', '＋', '⧉', '☰', '⇔', '✕', '📷', 'م']) {
    assert.ok(symbols.has(ch.codePointAt(0)), `${ch} not collected`);
  }
});

test('an installed font covers every character shown', () => {
  const missing = [];
  for (const [cp, file] of symbolsInSources()) {
    if (!fontsCovering(cp).length) {
      missing.push(`U+${cp.toString(16).toUpperCase().padStart(4, '0')} ${String.fromCodePoint(cp)} (${file})`);
    }
  }
  assert.deepEqual(missing, [], 'no installed font has these; add a Debian font package to tools/install-deps');
});
