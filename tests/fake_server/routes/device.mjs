// The device API of the company server: the capture policy, the heartbeat and the shot upload.
// Every route wants the header X-Device-Key. What the routes answer is scripted through
//
//   POST /__fake/device {policy?, refuse?, fail_upload?, delay_ms?}   (the keys given replace theirs)
//     policy        the JSON value the policy poll answers (default {ok:true, reason:"ok", capture_now:false})
//     refuse        {status?, reason?} or null: every device route answers status (default 401) with
//                   {ok:false, reason} (reason left out when not given)
//     fail_upload   {status, times?} or null: uploads answer status, `times` times (absent: for ever)
//     delay_ms      a wait before every device answer
//   GET  /__fake/device   the current script
//
// /__fake/reset brings the defaults back. Upload records carry the parsed multipart `parts`
// (server.mjs adds them to every multipart record).

import { boundaryOf, parseMultipart } from '../multipart.mjs';
import { json } from './util.mjs';

const defaults = () => ({
  policy: { ok: true, reason: 'ok', capture_now: false },
  refuse: null,
  fail_upload: null,
  delay_ms: 0,
});

let state = defaults();
let uploads = 0;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function check(spec) {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) return 'device script must be an object';
  const known = ['policy', 'refuse', 'fail_upload', 'delay_ms'];
  const unknown = Object.keys(spec).filter((k) => !known.includes(k));
  if (unknown.length) return `unknown keys: ${unknown.join(', ')}`;
  const isStatus = (s) => Number.isInteger(s) && s >= 100 && s <= 999;
  if (spec.refuse !== undefined && spec.refuse !== null) {
    const r = spec.refuse;
    if (typeof r !== 'object' || Array.isArray(r)) return '"refuse" must be an object or null';
    if (r.status !== undefined && !isStatus(r.status)) return '"refuse.status" must be an HTTP status';
    if (r.reason !== undefined && typeof r.reason !== 'string') return '"refuse.reason" must be text';
  }
  if (spec.fail_upload !== undefined && spec.fail_upload !== null) {
    const f = spec.fail_upload;
    if (typeof f !== 'object' || Array.isArray(f) || !isStatus(f.status)) return '"fail_upload" needs an HTTP "status"';
    if (f.times !== undefined && !(Number.isInteger(f.times) && f.times > 0)) return '"fail_upload.times" must be a positive integer';
  }
  if (spec.delay_ms !== undefined && !(Number.isFinite(spec.delay_ms) && spec.delay_ms >= 0)) return '"delay_ms" must be a number >= 0';
  return null;
}

// The refusal every device route gives now, if any.
function refusal(req) {
  if (state.refuse) {
    const { status = 401, reason } = state.refuse;
    return json(reason === undefined ? { ok: false } : { ok: false, reason }, status);
  }
  if (!req.headers['x-device-key']) return json({ ok: false, reason: 'no_key' }, 401);
  return null;
}

async function deviceRoute(req, answer) {
  if (state.delay_ms > 0) await sleep(state.delay_ms);
  return refusal(req) ?? answer(req);
}

function upload(req) {
  const f = state.fail_upload;
  if (f) {
    if (f.times !== undefined && --f.times <= 0) state.fail_upload = null;
    return json({ ok: false, error: 'scripted failure' }, f.status);
  }
  const boundary = boundaryOf(req.headers['content-type']);
  if (!boundary) return json({ ok: false, error: 'not multipart/form-data' }, 400);
  const { parts, error } = parseMultipart(req.body, boundary);
  if (error) return json({ ok: false, error }, 400);
  if (!parts.some((p) => p.name === 'image' && p.filename)) return json({ ok: false, error: 'no image part' }, 400);
  return json({ ok: true, id: ++uploads });
}

export default {
  routes: [
    { method: 'POST', path: '/qel/screenshot/config', handle: (req) => deviceRoute(req, () => json(state.policy)) },
    { method: 'POST', path: '/qel/screenshot/heartbeat', handle: (req) => deviceRoute(req, () => json({ ok: true })) },
    { method: 'POST', path: '/qel/screenshot/upload', handle: (req) => deviceRoute(req, upload) },
  ],
  controls: [
    {
      method: 'POST', path: '/__fake/device',
      handle: (spec) => {
        const error = check(spec);
        if (error) return { status: 400, value: { error } };
        // Copies, so a later countdown never changes what the test sent.
        for (const [k, v] of Object.entries(spec)) state[k] = structuredClone(v);
        return { value: { ok: true, device: state } };
      },
    },
    { method: 'GET', path: '/__fake/device', handle: () => ({ value: state }) },
  ],
  reset: () => {
    state = defaults();
    uploads = 0;
  },
};
