// Loads the web-view scripts as the program embeds them (the prelude joined ahead, by
// tools/script_join.mjs): their pure functions under node, or the whole text for a browser.
import vm from 'node:vm';
import { joinScript } from '../../../tools/script_join.mjs';

export const HOST_SUFFIX = '.qelvora-group.test';
export const BRAND_NAME = 'مجموعة قيلفورا';

// The exports a script gives under node (no window), from its embedded text.
export function exportsOf(name, probe) {
  const src = joinScript(name);
  // Same realm as the tests, so deepStrictEqual compares plain objects and arrays as such.
  const run = vm.runInThisContext(`(function (module) {${src}\n})`, { filename: name });
  const mod = { exports: {} };
  run(mod);
  if (!mod.exports[probe]) throw new Error(`${name} exported nothing under node`);
  return mod.exports;
}

export function loadPure() { return exportsOf('injected.js', 'linkRoute'); }
export function loadSidebarPure() { return exportsOf('sidebar.js', 'renderTree'); }
export function loadTabStripPure() { return exportsOf('tabs_strip.js', 'keyCommand'); }

// The script as the native side hands it to a tab: the page layer, a ";" line and the sidebar,
// placeholders filled in.
export function pageScript({ suffix = HOST_SUFFIX, brand = BRAND_NAME } = {}) {
  const joined = `${joinScript('injected.js')}\n;\n${joinScript('sidebar.js')}`;
  return joined.replaceAll('__QEL_HOST_SUFFIX__', suffix).replaceAll('__QEL_BRAND_NAME__', brand);
}
