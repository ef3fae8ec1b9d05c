// The page layer's texts that the user reads, held to a copy of their own (tests/user_texts.json,
// which the unit tests and the scenarios read too): the other tests compare with TEXTS itself, so
// a byte changed there would pass them all.
import fs from 'node:fs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPure } from './lib/script.mjs';

const copy = JSON.parse(fs.readFileSync(new URL('../user_texts.json', import.meta.url), 'utf8')).texts;
const { TEXTS } = loadPure();

test('the page layer holds each of its texts in the copy byte for byte', () => {
  const page = Object.entries(copy).filter(([name]) => !name.includes('::'));
  assert.ok(page.length > 0, 'tests/user_texts.json names no text of the page layer');
  for (const [name, want] of page) {
    const [layer, key] = name.split('.');
    assert.equal(layer, 'injected', `${name}: a name is "injected.NAME" or a constant of the program`);
    assert.ok(Object.hasOwn(TEXTS, key), `${name}: no such text in the page layer`);
    assert.equal(TEXTS[key], want, name);
  }
});
