// Loads the page script: its pure functions under node, or the whole text for a browser.
import fs from 'node:fs';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const SCRIPT_FILE = fileURLToPath(new URL('../../../scripts/injected.js', import.meta.url));
export const HOST_SUFFIX = '.qelvora-group.test';
export const BRAND_NAME = 'مجموعة قيلفورا';

export function loadPure() {
  const src = fs.readFileSync(SCRIPT_FILE, 'utf8');
  // Same realm as the tests, so deepStrictEqual compares plain objects and arrays as such.
  const run = vm.runInThisContext(`(function (module) {${src}\n})`, { filename: SCRIPT_FILE });
  const mod = { exports: {} };
  run(mod);
  if (!mod.exports.linkRoute) throw new Error('page script exported nothing under node');
  return mod.exports;
}

// The script as the native side hands it to a tab: placeholders filled in.
export function pageScript({ suffix = HOST_SUFFIX, brand = BRAND_NAME } = {}) {
  return fs.readFileSync(SCRIPT_FILE, 'utf8')
    .replaceAll('__QEL_HOST_SUFFIX__', suffix)
    .replaceAll('__QEL_BRAND_NAME__', brand);
}
