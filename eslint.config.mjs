// ESLint for the page scripts (scripts/), the tests and the node tools: rules that find faults,
// none about layout. Run through tools/style; eslint and globals are the tests' npm packages, so
// they are found under tests/node_modules, not beside this file.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import globals from './tests/node_modules/globals/index.js';

const repo = path.dirname(fileURLToPath(import.meta.url));

const rules = {
  'no-undef': ['error', { typeof: false }],
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
  'no-redeclare': 'error',
  'no-shadow-restricted-names': 'error',
  'no-const-assign': 'error',
  'no-func-assign': 'error',
  'no-import-assign': 'error',
  'no-class-assign': 'error',
  'no-self-assign': 'error',
  'no-self-compare': 'error',
  'no-dupe-keys': 'error',
  'no-dupe-args': 'error',
  'no-dupe-class-members': 'error',
  'no-dupe-else-if': 'error',
  'no-duplicate-case': 'error',
  'no-unreachable': 'error',
  'no-unsafe-finally': 'error',
  'no-unsafe-negation': 'error',
  'no-unsafe-optional-chaining': 'error',
  'no-sparse-arrays': 'error',
  'no-loss-of-precision': 'error',
  'no-compare-neg-zero': 'error',
  'no-async-promise-executor': 'error',
  'no-unused-labels': 'error',
  'no-invalid-regexp': 'error',
  'no-useless-backreference': 'error',
  'no-empty-character-class': 'error',
  'no-constant-binary-expression': 'error',
  'no-new-native-nonconstructor': 'error',
  'no-obj-calls': 'error',
  'no-setter-return': 'error',
  'getter-return': 'error',
  'for-direction': 'error',
  'use-isnan': 'error',
  'valid-typeof': 'error',
  'constructor-super': 'error',
  'no-this-before-super': 'error',
  'array-callback-return': 'error',
  'no-fallthrough': 'error',
  'no-cond-assign': 'error',
  'no-empty': 'error',
  'no-case-declarations': 'error',
  'no-global-assign': 'error',
  'no-prototype-builtins': 'error',
  'no-unused-private-class-members': 'error',
  'no-misleading-character-class': 'error',
  'no-irregular-whitespace': 'error',
  'no-delete-var': 'error',
  'no-octal': 'error',
  'no-nonoctal-decimal-escape': 'error',
  'no-useless-catch': 'error',
  'require-yield': 'error',
  eqeqeq: ['error', 'always'],
  // Left out: no-control-regex (the page rules look for control characters on purpose),
  // no-promise-executor-return (`new Promise((r) => setTimeout(r, ms))` is how the tests wait),
  // no-unmodified-loop-condition (it takes a loop's invariant guard for a fault) and
  // no-template-curly-in-string (scripts for a page are written as strings, with templates in).
};

// A page script runs as the asset packer builds it: each file (scripts/NAME.js, or each piece of
// scripts/NAME/) a script of its own, its text a function that runs after the prelude
// scripts/common.js, in one function scope with it, with the script's namespace QEL_NS and the
// page-command table the packer fills in. So that a prelude name is neither undefined nor unused,
// each file is linted inside that text, and only what is found on its own lines is reported.
const scriptsDir = path.join(repo, 'scripts');
function scriptText(file, text) {
  const prelude = fs.readFileSync(path.join(scriptsDir, 'common.js'), 'utf8').replace('__QEL_THEME__', '{}');
  const head = "(function () {\n'use strict';\nvar QEL_NS = {};\nvar __QEL_PAGE_COMMANDS__ = {};\nfunction piece() {\n";
  const first = head.split('\n').length - 1;
  const lines = text.split('\n').length;
  return { joined: `${head}${text}\n}\n${prelude}\n;\npiece();\n})();\n`, first, lines };
}
const placed = new Map();
const joinedScripts = {
  processors: {
    joined: {
      supportsAutofix: false,
      preprocess(text, file) {
        const { joined, first, lines } = scriptText(file, text);
        placed.set(file, { first, lines });
        return [{ text: joined, filename: 'joined.page' }];
      },
      postprocess(messages, file) {
        const { first, lines } = placed.get(file);
        placed.delete(file);
        return messages[0].filter((m) => m.line > first && m.line <= first + lines)
          .map((m) => ({ ...m, line: m.line - first, endLine: m.endLine && m.endLine - first }));
      },
    },
  },
};

export default [
  { ignores: ['**/node_modules/', 'build*/', 'dist/'] },
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.node } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules,
  },
  // The page tests hand functions to the page they drive, which run there.
  {
    files: ['tests/web/**/*.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  // The prelude alone: its definitions are for the scripts, so a top-level one unused here is not
  // a fault; __QEL_THEME__ is filled in by the packer.
  {
    files: ['scripts/common.js'],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, module: 'readonly', __QEL_THEME__: 'readonly' },
    },
    rules: { 'no-unused-vars': ['error', { vars: 'local', args: 'none', caughtErrors: 'none' }] },
  },
  {
    files: ['scripts/**/*.js'],
    ignores: ['scripts/common.js'],
    plugins: { qel: joinedScripts },
    processor: 'qel/joined',
  },
  // The joined text of a script (its name is the file's with /0_joined.page after it).
  {
    files: ['scripts/**/*.page'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'script', globals: { ...globals.browser, module: 'readonly' } },
    rules,
  },
];
