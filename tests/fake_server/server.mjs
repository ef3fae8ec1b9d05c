#!/usr/bin/env node
// The company server's side, for tests: serves the built-in routes of routes/*.mjs, records
// every request, and lets a test script replies, delays and failures through /__fake/.
//
//   node server.mjs [--http-port N] [--https-port N --cert FILE --key FILE] [--ready-file F]
//
// Ports are bound on 127.0.0.1; 0 picks a free port. Once listening it writes
// {"http":PORT,"https":PORT} to the ready file (null for a listener not asked for) and prints
// "READY http=PORT https=PORT" on stdout. Both listeners share one state.
//
// A request no built-in route and no script answers gets the real server's 404 page, or under
// /qel/ (the company module's API, which tests script) 404 {"error":"not scripted"}.
//
// Control routes, on any host, never recorded:
//   POST /__fake/reset                 forget records and scripts (and drop hung requests)
//   POST /__fake/script  {method, path, host?, status?, headers?, body? | json? | body_base64?,
//                         delay_ms?, times?, hang?, close?, stream?}
//        a scripted reply for method + exact path (query ignored); the newest script wins;
//        times counts down to removal (absent = for ever); hang never answers; close drops
//        the connection without an answer; stream {bytes, bytes_per_second?, length?} sends a
//        body of that many bytes made as it goes (never held whole), at most that fast, with
//        a Content-Length unless length is false
//   GET  /__fake/requests[?path=/x]    the records, oldest first
//   and the control routes of the route modules (routes/device.mjs: /__fake/device and
//   /__fake/device/key(s); routes/odoo.mjs: /__fake/session; routes/update.mjs: /__fake/update)
// Records: {seq, scheme, method, host, path, query, headers, body_base64, time_ms}; host is the
// Host header without its port, query the raw text after "?", header names lower-case. A
// multipart/form-data request also records `parts` [{name, filename, content_type, size,
// body_base64, value}] (value: the text of a part without a filename), or `multipart_error`.

import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { boundaryOf, parseMultipart } from './multipart.mjs';
import routes, { controls, resets } from './routes/index.mjs';
import { notFoundPage } from './routes/odoo.mjs';

function parseArgs(argv) {
  const opts = { httpPort: null, httpsPort: null, cert: null, key: null, readyFile: null };
  const names = {
    '--http-port': 'httpPort', '--https-port': 'httpsPort', '--cert': 'cert', '--key': 'key',
    '--ready-file': 'readyFile',
  };
  for (let i = 0; i < argv.length; i++) {
    const name = names[argv[i]];
    if (!name || i + 1 >= argv.length) fail(`unknown or incomplete option: ${argv[i]}`);
    opts[name] = argv[++i];
  }
  for (const p of ['httpPort', 'httpsPort']) {
    if (opts[p] === null) continue;
    if (!/^\d+$/.test(opts[p]) || Number(opts[p]) > 65535) fail(`bad port: ${opts[p]}`);
    opts[p] = Number(opts[p]);
  }
  if (opts.httpPort === null && opts.httpsPort === null) fail('give --http-port and/or --https-port');
  if (opts.httpsPort !== null && (!opts.cert || !opts.key)) fail('--https-port needs --cert and --key');
  return opts;
}

function fail(message) {
  process.stderr.write(`fake server: ${message}\n`);
  process.exit(2);
}

// --- shared state ---------------------------------------------------------------------------

const state = { seq: 0, records: [], scripts: [], hung: new Set() };

function reset() {
  state.records = [];
  state.scripts = [];
  for (const res of state.hung) res.socket?.destroy();
  state.hung.clear();
  for (const r of resets) r();
}

// --- request parsing ------------------------------------------------------------------------

function splitTarget(target) {
  // An absolute-form target (as a proxy client sends) is reduced to its path.
  let rest = target;
  const abs = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*/i.exec(rest);
  if (abs) rest = rest.slice(abs[0].length) || '/';
  const q = rest.indexOf('?');
  return q < 0 ? { path: rest, query: '' } : { path: rest.slice(0, q), query: rest.slice(q + 1) };
}

function hostOf(header) {
  if (!header) return '';
  const h = header.trim().toLowerCase();
  if (h.startsWith('[')) return h.slice(0, h.indexOf(']') + 1);
  const colon = h.lastIndexOf(':');
  return colon < 0 ? h : h.slice(0, colon);
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// --- replies --------------------------------------------------------------------------------

function send(res, reply) {
  if (res.destroyed || res.writableEnded) return;
  const headers = {};
  for (const [k, v] of Object.entries(reply.headers ?? {})) headers[k.toLowerCase()] = v;
  let body = reply.body ?? '';
  if (!Buffer.isBuffer(body)) body = Buffer.from(String(body), 'utf8');
  headers['content-length'] = String(body.length);
  res.writeHead(reply.status ?? 200, headers);
  res.end(body);
}

// A body of `bytes` bytes written as the client takes it, or trickled at `rate` bytes a second;
// it ends early when the client goes.
function sendStream(res, reply, { bytes, rate, length }) {
  const headers = {};
  for (const [k, v] of Object.entries(reply.headers ?? {})) headers[k.toLowerCase()] = v;
  if (length) headers['content-length'] = String(bytes);
  else delete headers['content-length'];
  res.writeHead(reply.status ?? 200, headers);
  const piece = Buffer.alloc(64 * 1024, 0x78);
  let left = bytes;
  let timer = null;
  res.on('close', () => { left = 0; if (timer) clearInterval(timer); });
  if (rate) {
    const step = Math.max(1, Math.round(rate / 4));
    timer = setInterval(() => {
      if (left <= 0 || res.destroyed) return;
      const n = Math.min(step, left);
      left -= n;
      res.write(piece.subarray(0, n));
      if (left <= 0) { clearInterval(timer); res.end(); }
    }, 250);
    return;
  }
  const more = () => {
    while (left > 0 && !res.destroyed) {
      const n = Math.min(piece.length, left);
      left -= n;
      if (!res.write(piece.subarray(0, n))) return res.once('drain', more);
    }
    if (!res.destroyed) res.end();
  };
  more();
}

function sendJson(res, value, status = 200) {
  send(res, { status, headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) });
}

// A script as posted, checked and turned into the reply it stands for.
function compileScript(spec) {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) return { error: 'script must be an object' };
  if (typeof spec.method !== 'string' || !spec.method) return { error: 'script needs "method"' };
  if (typeof spec.path !== 'string' || !spec.path.startsWith('/')) return { error: 'script needs "path" starting with /' };
  if (spec.host !== undefined && typeof spec.host !== 'string') return { error: '"host" must be text' };
  const bodies = ['body', 'json', 'body_base64'].filter((k) => spec[k] !== undefined);
  if (bodies.length > 1) return { error: 'give only one of "body", "json", "body_base64"' };
  if (spec.times !== undefined && !(Number.isInteger(spec.times) && spec.times > 0)) return { error: '"times" must be a positive integer' };
  if (spec.status !== undefined && !(Number.isInteger(spec.status) && spec.status >= 100 && spec.status <= 999)) return { error: '"status" must be an HTTP status' };
  if (spec.delay_ms !== undefined && !(Number.isFinite(spec.delay_ms) && spec.delay_ms >= 0)) return { error: '"delay_ms" must be a number >= 0' };
  if (spec.headers !== undefined && (typeof spec.headers !== 'object' || spec.headers === null)) return { error: '"headers" must be an object' };
  const st = spec.stream;
  if (st !== undefined) {
    if (typeof st !== 'object' || st === null || !(Number.isInteger(st.bytes) && st.bytes >= 0)) return { error: '"stream" needs "bytes", an integer >= 0' };
    if (st.bytes_per_second !== undefined && !(Number.isFinite(st.bytes_per_second) && st.bytes_per_second > 0)) return { error: '"bytes_per_second" must be a number > 0' };
    if (bodies.length) return { error: '"stream" takes no body' };
  }

  const headers = {};
  let body = Buffer.alloc(0);
  if (spec.json !== undefined) {
    headers['content-type'] = 'application/json';
    body = Buffer.from(JSON.stringify(spec.json), 'utf8');
  } else if (spec.body_base64 !== undefined) {
    if (typeof spec.body_base64 !== 'string') return { error: '"body_base64" must be text' };
    headers['content-type'] = 'application/octet-stream';
    body = Buffer.from(spec.body_base64, 'base64');
  } else if (spec.body !== undefined) {
    headers['content-type'] = 'text/plain; charset=utf-8';
    body = Buffer.from(String(spec.body), 'utf8');
  }
  for (const [k, v] of Object.entries(spec.headers ?? {})) headers[k.toLowerCase()] = String(v);
  return {
    script: {
      method: spec.method.toUpperCase(), path: spec.path, host: spec.host?.toLowerCase(),
      remaining: spec.times ?? Infinity, delayMs: spec.delay_ms ?? 0,
      hang: spec.hang === true, close: spec.close === true,
      stream: st && { bytes: st.bytes, rate: st.bytes_per_second ?? 0, length: st.length !== false },
      reply: { status: spec.status ?? 200, headers, body },
    },
  };
}

function takeScript(method, host, reqPath) {
  for (let i = state.scripts.length - 1; i >= 0; i--) {
    const s = state.scripts[i];
    if (s.method !== method || s.path !== reqPath || (s.host !== undefined && s.host !== host)) continue;
    if (--s.remaining <= 0) state.scripts.splice(i, 1);
    return s;
  }
  return null;
}

function findRoute(method, reqPath) {
  return routes.find((r) => r.method === method &&
    (r.path instanceof RegExp ? r.path.test(reqPath) : r.path === reqPath));
}

// --- the handler ----------------------------------------------------------------------------

async function control(req, res, target, body) {
  // A scenario calls here now and then, seconds apart: a connection kept open between its calls
  // can be closed by this side just as the scenario sends on it again ("fetch failed").
  res.setHeader('connection', 'close');
  const route = `${req.method} ${target.path}`;
  if (route === 'POST /__fake/reset') {
    reset();
    return sendJson(res, { ok: true });
  }
  if (route === 'POST /__fake/script') {
    let spec;
    try {
      spec = JSON.parse(body.toString('utf8'));
    } catch (e) {
      return sendJson(res, { error: `bad JSON: ${e.message}` }, 400);
    }
    const { script, error } = compileScript(spec);
    if (error) return sendJson(res, { error }, 400);
    state.scripts.push(script);
    return sendJson(res, { ok: true });
  }
  if (route === 'GET /__fake/requests') {
    const only = new URLSearchParams(target.query).get('path');
    return sendJson(res, only === null ? state.records : state.records.filter((r) => r.path === only));
  }
  const extra = controls.find((c) => c.method === req.method && c.path === target.path);
  if (extra) {
    let spec;
    if (body.length) {
      try {
        spec = JSON.parse(body.toString('utf8'));
      } catch (e) {
        return sendJson(res, { error: `bad JSON: ${e.message}` }, 400);
      }
    }
    const { status = 200, value } = await extra.handle(spec);
    return sendJson(res, value, status);
  }
  return sendJson(res, { error: `unknown control route: ${route}` }, 404);
}

async function handle(scheme, req, res) {
  const body = await readBody(req);
  const target = splitTarget(req.url);
  if (target.path.startsWith('/__fake/')) return control(req, res, target, body);

  const host = hostOf(req.headers.host);
  const record = {
    seq: ++state.seq, scheme, method: req.method, host, path: target.path, query: target.query,
    headers: { ...req.headers }, body_base64: body.toString('base64'), time_ms: Date.now(),
  };
  const boundary = boundaryOf(req.headers['content-type']);
  if (boundary) {
    const { parts, error } = parseMultipart(body, boundary);
    if (error) record.multipart_error = error;
    else record.parts = parts;
  }
  state.records.push(record);

  const script = takeScript(req.method, host, target.path);
  if (script) {
    if (script.delayMs > 0) await new Promise((r) => setTimeout(r, script.delayMs));
    if (script.close) return req.socket.destroy();
    if (script.hang) {
      state.hung.add(res);
      res.on('close', () => state.hung.delete(res));
      return;
    }
    if (script.stream) return sendStream(res, script.reply, script.stream);
    return send(res, script.reply);
  }

  const route = findRoute(req.method, target.path);
  // Outside the company module's API (/qel/…, which tests script) a missing route gets the
  // real server's 404 page.
  if (!route && !target.path.startsWith('/qel/')) return send(res, notFoundPage());
  if (!route) return sendJson(res, { error: 'not scripted' }, 404);
  const url = new URL(`${scheme}://${host || 'localhost'}${target.path}${target.query ? `?${target.query}` : ''}`);
  return send(res, await route.handle({ method: req.method, host, path: target.path, url, headers: req.headers, body }));
}

function listener(scheme) {
  return (req, res) => {
    handle(scheme, req, res).catch((e) => {
      process.stderr.write(`fake server: ${e.stack ?? e}\n`);
      if (!res.headersSent) sendJson(res, { error: String(e.message ?? e) }, 500);
      else res.destroy();
    });
  };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server.address().port));
  });
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const ports = { http: null, https: null };
  try {
    if (opts.httpPort !== null) ports.http = await listen(http.createServer(listener('http')), opts.httpPort);
    if (opts.httpsPort !== null) {
      const tls = { cert: fs.readFileSync(opts.cert), key: fs.readFileSync(opts.key) };
      ports.https = await listen(https.createServer(tls, listener('https')), opts.httpsPort);
    }
  } catch (e) {
    fail(e.message);
  }
  if (opts.readyFile) {
    // Written whole under another name first, so a reader never sees half of it.
    const tmp = path.join(path.dirname(opts.readyFile), `.${path.basename(opts.readyFile)}.${process.pid}`);
    fs.writeFileSync(tmp, JSON.stringify(ports));
    fs.renameSync(tmp, opts.readyFile);
  }
  process.stdout.write(`READY http=${ports.http ?? 'none'} https=${ports.https ?? 'none'}\n`);
}

for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
main();
