// Loads the web-view scripts as the program embeds them: the asset packer (tools/asset_packer.cpp,
// the one joiner, which the build runs) prints each text with the prelude joined ahead, and the
// tests run that: its pure functions under node, or the whole text for a browser. The packer is
// built here from its source on first use, and again when the source is newer (as webkit.mjs builds
// its test browser), so the tests need no build tree and always run the current joiner.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../../../', import.meta.url));
const PACKER_SOURCE = path.join(repo, 'tools', 'asset_packer.cpp');
// what it is made of: its source and the command table it makes the page commands from
const PACKER_INPUTS = [PACKER_SOURCE, path.join(repo, 'src', 'manifest', 'commands.h')];
const PACKER = path.join(repo, 'build', 'web', 'qel_asset_packer');

function packer() {
  const fresh = fs.existsSync(PACKER) && PACKER_INPUTS.every((f) => fs.statSync(PACKER).mtimeMs >= fs.statSync(f).mtimeMs);
  if (fresh) return PACKER;
  fs.mkdirSync(path.dirname(PACKER), { recursive: true });
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'libbrotlienc', 'libpng']).toString().trim().split(/\s+/);
  const tmp = `${PACKER}.${process.pid}`;
  execFileSync('c++', ['-std=c++23', '-O1', '-I', path.join(repo, 'src'), '-o', tmp, PACKER_SOURCE, ...flags], { stdio: 'inherit' });
  fs.renameSync(tmp, PACKER);
  return PACKER;
}

const texts = new Map();
// The embedded text NAME (injected.js, ...), or the prelude as the local pages load it (/common.js).
export function embeddedText(name) {
  if (!texts.has(name)) {
    texts.set(name, execFileSync(packer(), ['--print', path.join(repo, 'scripts'),
      `--prelude=${path.join(repo, 'scripts/common.js')}`, `--theme=${path.join(repo, 'dist/theme.css')}`, name],
    { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 }));
  }
  return texts.get(name);
}

export const HOST_SUFFIX = '.qelvora-group.test';
export const BRAND_NAME = 'مجموعة قيلفورا';

// The exports a script gives under node (no window), from its embedded text.
export function exportsOf(name, probe) {
  const src = embeddedText(name);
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

// The texts a script is run as, each its own script: one per piece of a script in pieces (each
// ends with the line that names it, after which --print puts a ";" line), else the one text.
export function scriptParts(name) {
  return embeddedText(name).split(/(?<=\/\/# sourceURL=[^\n]*\n)\n;\n/);
}

function fill(text, { suffix = HOST_SUFFIX, brand = BRAND_NAME } = {}) {
  return text.replaceAll('__QEL_HOST_SUFFIX__', suffix).replaceAll('__QEL_BRAND_NAME__', brand);
}

// The scripts the native side hands a tab, in order: the page layer's pieces, then the sidebar's,
// placeholders filled in.
export function pageScripts(settings) {
  return [...scriptParts('injected.js'), ...scriptParts('sidebar.js')].map((part) => fill(part, settings));
}

// Those as one text, for a browser that takes one script (Chromium's addInitScript).
export function pageScript(settings) {
  return pageScripts(settings).join('\n;\n');
}
