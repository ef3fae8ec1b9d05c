// Loads the page script: its pure functions under node, or the whole text for a browser.
import fs from 'node:fs';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const SCRIPT_FILE = fileURLToPath(new URL('../../../scripts/injected.js', import.meta.url));
export const SIDEBAR_FILE = fileURLToPath(new URL('../../../scripts/sidebar.js', import.meta.url));
export const HOST_SUFFIX = '.qelvora-group.test';
export const BRAND_NAME = 'مجموعة قيلفورا';

function exportsOf(file, probe) {
  const src = fs.readFileSync(file, 'utf8');
  // Same realm as the tests, so deepStrictEqual compares plain objects and arrays as such.
  const run = vm.runInThisContext(`(function (module) {${src}\n})`, { filename: file });
  const mod = { exports: {} };
  run(mod);
  if (!mod.exports[probe]) throw new Error(`${file} exported nothing under node`);
  return mod.exports;
}

export function loadPure() { return exportsOf(SCRIPT_FILE, 'linkRoute'); }
export function loadSidebarPure() { return exportsOf(SIDEBAR_FILE, 'renderTree'); }

// The script as the native side hands it to a tab: the page layer, a ";" line and the sidebar,
// placeholders filled in.
export function pageScript({ suffix = HOST_SUFFIX, brand = BRAND_NAME } = {}) {
  const joined = `${fs.readFileSync(SCRIPT_FILE, 'utf8')}\n;\n${fs.readFileSync(SIDEBAR_FILE, 'utf8')}`;
  return joined.replaceAll('__QEL_HOST_SUFFIX__', suffix).replaceAll('__QEL_BRAND_NAME__', brand);
}
