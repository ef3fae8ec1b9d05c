// The maker's update server: the update manifest and the packages it points at. Until a test
// says otherwise the manifest offers the running version (so the program finds no update) and
// no package exists.
//
// Control route (any host, never recorded):
//   POST /__fake/update {manifest?, manifest_status?, packages?: {name: base64}}
//        manifest: the JSON value served at /desktop/latest.json, or a text served as it is;
//        manifest_status: the status it is served with (200 unless given); packages: files
//        served at /desktop/packages/<name>. Each key given replaces what was there.
// POST /__fake/reset restores the defaults.

import { VERSION } from '../../version.mjs';
import { json } from './util.mjs';

const RUNNING = {
  version: VERSION, notes: '', pub_date: '2025-01-01T00:00:00Z',
  url: 'https://updates.invalid/desktop/packages/none', signature: 'none',
};

const state = {};

export function reset() {
  state.manifest = RUNNING;
  state.manifestStatus = 200;
  state.packages = new Map();
}
reset();

function configure(spec) {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) return { error: 'give an object' };
  const status = spec.manifest_status;
  if (status !== undefined && !(Number.isInteger(status) && status >= 100 && status <= 999)) {
    return { error: '"manifest_status" must be an HTTP status' };
  }
  const packages = spec.packages;
  if (packages !== undefined) {
    if (typeof packages !== 'object' || packages === null || Array.isArray(packages)) return { error: '"packages" must be an object' };
    for (const [name, b64] of Object.entries(packages)) {
      if (!/^[A-Za-z0-9._-]+$/.test(name)) return { error: `bad package name: ${name}` };
      if (typeof b64 !== 'string') return { error: `package ${name} must be base64 text` };
    }
  }
  if (spec.manifest !== undefined) state.manifest = spec.manifest;
  if (status !== undefined) state.manifestStatus = status;
  if (packages !== undefined) {
    state.packages = new Map(Object.entries(packages).map(([name, b64]) => [name, Buffer.from(b64, 'base64')]));
  }
  return { ok: true };
}

export const controls = [
  {
    method: 'POST', path: '/__fake/update',
    handle: (spec) => {
      const out = configure(spec);
      return { status: out.error ? 400 : 200, value: out };
    },
  },
];

function manifest() {
  const m = state.manifest;
  if (typeof m === 'string') return { status: state.manifestStatus, headers: { 'content-type': 'application/json' }, body: m };
  return json(m, state.manifestStatus);
}

function packageFile(req) {
  const name = decodeURIComponent(req.path.slice('/desktop/packages/'.length));
  const bytes = state.packages.get(name);
  if (!bytes) return json({ error: `no package ${name}` }, 404);
  return { status: 200, headers: { 'content-type': 'application/octet-stream' }, body: bytes };
}

export default [
  { method: 'GET', path: '/desktop/latest.json', handle: manifest },
  { method: 'GET', path: /^\/desktop\/packages\/[^/]+$/, handle: packageFile },
];
