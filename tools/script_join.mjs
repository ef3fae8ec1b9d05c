// The web-view scripts as the asset packer (tools/asset_packer.cpp) embeds them: the page prelude
// scripts/common.js, its THEME made from dist/theme.css, ahead of each script in one function
// scope; and the prelude as the local pages load it (/common.js). The page tests run these texts,
// so they run what ships; a unit test compares them with the program's own, byte for byte.
//   node tools/script_join.mjs NAME       the embedded script NAME (injected.js, ...)
//   node tools/script_join.mjs common.js  the prelude as the local origin serves it
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../', import.meta.url));
const read = (rel) => fs.readFileSync(path.join(repo, rel), 'utf8');

function jsString(s) {
  let out = '"';
  for (const c of s) {
    const u = c.codePointAt(0);
    if (c === '"' || c === '\\') out += `\\${c}`;
    else if (u < 0x20) out += `\\u00${u.toString(16).padStart(2, '0')}`;
    else out += c;
  }
  return `${out}"`;
}

// The custom properties of the theme's first root block, in file order, keyed by name without the
// dashes; a value that is exactly one var() of another is written out.
export function themeTokens(css) {
  const bare = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const open = bare.indexOf('{', bare.indexOf(':root'));
  const close = bare.indexOf('}', open);
  if (bare.indexOf(':root') < 0 || open < 0 || close < 0) throw new Error('no :root block in the theme');
  const props = [];
  const decls = bare.slice(open + 1, close).split(';');
  decls.pop();  // what follows the last ";"
  for (const raw of decls) {
    const decl = raw.trim();
    const colon = decl.indexOf(':');
    if (!decl.startsWith('--') || colon < 0) throw new Error(`not a custom property in the theme: ${decl}`);
    props.push([decl.slice(2, colon).trim(), decl.slice(colon + 1).trim()]);
  }
  const values = new Map(props);
  return props.map(([name, value]) => {
    let v = value;
    for (let hops = 0; v.startsWith('var(--') && v.indexOf(')') === v.length - 1 && !v.includes(','); hops++) {
      const next = values.get(v.slice(6, -1));
      if (next === undefined || hops > props.length) throw new Error(`unresolved ${v} in the theme`);
      v = next;
    }
    return [name, v];
  });
}

// The prelude with the theme filled in.
export function prelude() {
  const text = read('scripts/common.js');
  const parts = text.split('__QEL_THEME__');
  if (parts.length !== 2) throw new Error('scripts/common.js must name __QEL_THEME__ once');
  const object = `{${themeTokens(read('dist/theme.css')).map(([n, v]) => `${jsString(n)}: ${jsString(v)}`).join(', ')}}`;
  return parts[0] + object + parts[1];
}

// A script's text: scripts/NAME, or else the pieces scripts/STEM/*.js joined in name order; empty
// when neither is there.
export function scriptSource(name) {
  const file = path.join(repo, 'scripts', name);
  if (fs.existsSync(file) && fs.statSync(file).isFile()) return fs.readFileSync(file, 'utf8');
  const folder = path.join(repo, 'scripts', path.basename(name, path.extname(name)));
  if (!fs.existsSync(folder) || !fs.statSync(folder).isDirectory()) return '';
  const pieces = fs.readdirSync(folder, { withFileTypes: true })
    .filter((e) => e.isFile() && e.name.endsWith('.js')).map((e) => e.name)
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  // The namespace through which the pieces offer and take their names; Q.ended stops the rest.
  return 'var QEL_NS = { ended: false };\n' + pieces.map((piece) => fs.readFileSync(path.join(folder, piece), 'utf8')).join('');
}

// The embedded script NAME: the prelude and the script in one function scope.
export function joinScript(name) {
  const script = scriptSource(name);
  return script ? `(function () {\n'use strict';\n${prelude()}\n;\n${script}\n})();\n` : script;
}

// The prelude as /common.js: its COMMON names, and nothing else, on the window.
export function servedPrelude() {
  return `window.__QEL_COMMON = Object.freeze((function () {\n'use strict';\n${prelude()}\n;\nreturn COMMON;\n})());\n`;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const name = process.argv[2];
  if (!name) {
    process.stderr.write('usage: node tools/script_join.mjs NAME\n');
    process.exit(2);
  }
  process.stdout.write(name === 'common.js' ? servedPrelude() : joinScript(name));
}
