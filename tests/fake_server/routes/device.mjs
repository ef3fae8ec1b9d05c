// The device API of the company server: enrolment with the user's session, the capture policy,
// the heartbeat and the shot upload. The policy, heartbeat and upload routes want the header
// X-Device-Key; enrolment wants the session cookie of a login (routes/odoo.mjs).
//
// Enrolment (POST /qel/screenshot/enroll, form machine_fingerprint, device_name, agent_version):
//   no live session      a redirect to the login page, which a client that follows it gets as HTML
//   no fingerprint       {ok:false, error}
//   a fingerprint that another user enrolled   {ok:false, error}
//   otherwise            {ok:true, api_key, device_id, needs_approval}: a new key; the same user
//                        and fingerprint keep their device number and its state, and the old key
//                        stops working. A new device waits for approval (unless auto_approve).
//
// Keys the enrolment issued have a state of their own: pending (401 reason pending_approval)
// until a test approves them, then the policy with the device's reason, or a refusal. A key that
// no enrolment issued follows the policy alone, as a key provisioned by hand does, unless
// strict_keys is set: then it is refused as unknown.
//
//   POST /__fake/device {policy?, refuse?, fail_upload?, delay_ms?, strict_keys?, auto_approve?, enroll_refuse?}
//     policy        the JSON value the policy poll answers (default {ok:true, reason:"ok", capture_now:false})
//     refuse        {status?, reason?} or null: every route with a device key answers status (default
//                   401) with {ok:false, reason} (reason left out when not given)
//     fail_upload   {status, times?} or null: uploads answer status, `times` times (absent: for ever)
//     delay_ms      a wait before every device answer
//     strict_keys   true: a key no enrolment issued is refused with 401 reason unknown_key
//     auto_approve  true: a new device is approved at once (needs_approval false)
//     enroll_refuse {status?, error?} or null: enrolment answers status (default 200) with {ok:false, error}
//   GET  /__fake/device   the current script
//   POST /__fake/device/key {key | device_id, state, reason?, status?}
//     state "pending"   refused with 401 reason pending_approval
//           "approved"  the policy with `reason` in place of the policy's own (default "ok")
//           "refused"   refused with `status` (default 401) and `reason` (default device_revoked)
//     A key that no device holds yet becomes one (a device provisioned by hand).
//   GET  /__fake/device/keys   the devices: [{device_id, key, fingerprint, name, login, state, reason, status}]
//
// /__fake/reset brings the defaults back and forgets every device. Upload records carry the
// parsed multipart `parts` (server.mjs adds them to every multipart record).

import crypto from 'node:crypto';
import { boundaryOf, parseMultipart } from '../multipart.mjs';
import { session } from './odoo.mjs';
import { json } from './util.mjs';

const defaults = () => ({
  policy: { ok: true, reason: 'ok', capture_now: false },
  refuse: null,
  fail_upload: null,
  delay_ms: 0,
  strict_keys: false,
  auto_approve: false,
  enroll_refuse: null,
});

let state = defaults();
let uploads = 0;
let devices = [];
let nextDevice = 41;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const isStatus = (s) => Number.isInteger(s) && s >= 100 && s <= 999;

function check(spec) {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) return 'device script must be an object';
  const known = Object.keys(defaults());
  const unknown = Object.keys(spec).filter((k) => !known.includes(k));
  if (unknown.length) return `unknown keys: ${unknown.join(', ')}`;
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
  for (const k of ['strict_keys', 'auto_approve']) {
    if (spec[k] !== undefined && typeof spec[k] !== 'boolean') return `"${k}" must be true or false`;
  }
  if (spec.enroll_refuse !== undefined && spec.enroll_refuse !== null) {
    const r = spec.enroll_refuse;
    if (typeof r !== 'object' || Array.isArray(r)) return '"enroll_refuse" must be an object or null';
    if (r.status !== undefined && !isStatus(r.status)) return '"enroll_refuse.status" must be an HTTP status';
    if (r.error !== undefined && typeof r.error !== 'string') return '"enroll_refuse.error" must be text';
  }
  return null;
}

const deviceOfKey = (key) => devices.find((d) => d.key === key);

// The refusal a route with a device key gives now, if any.
function refusal(req) {
  if (state.refuse) {
    const { status = 401, reason } = state.refuse;
    return json(reason === undefined ? { ok: false } : { ok: false, reason }, status);
  }
  const key = req.headers['x-device-key'];
  if (!key) return json({ ok: false, reason: 'no_key' }, 401);
  const device = deviceOfKey(key);
  if (device?.state === 'pending') return json({ ok: false, reason: 'pending_approval' }, 401);
  if (device?.state === 'refused') return json({ ok: false, reason: device.reason }, device.status);
  if (!device && state.strict_keys) return json({ ok: false, reason: 'unknown_key' }, 401);
  return null;
}

async function deviceRoute(req, answer) {
  if (state.delay_ms > 0) await sleep(state.delay_ms);
  return refusal(req) ?? answer(req);
}

function policy(req) {
  const device = deviceOfKey(req.headers['x-device-key']);
  return json(device ? { ...state.policy, ok: true, reason: device.reason } : state.policy);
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

const newKey = () => crypto.randomBytes(20).toString('hex');

async function enroll(req) {
  if (state.delay_ms > 0) await sleep(state.delay_ms);
  const user = session(req);
  // As the server treats a page that wants a login: off to the login form.
  if (!user) return { status: 303, headers: { location: '/web/login?redirect=%2Fqel%2Fscreenshot%2Fenroll' }, body: '' };
  if (state.enroll_refuse) {
    const { status = 200, error = 'رفض الخادم التسجيل' } = state.enroll_refuse;
    return json({ ok: false, error }, status);
  }
  const form = new URLSearchParams(req.body.toString('utf8'));
  const fingerprint = form.get('machine_fingerprint') ?? '';
  if (!/^[0-9a-f]{64}$/.test(fingerprint)) return json({ ok: false, error: 'بصمة الجهاز مفقودة أو غير صالحة' });
  const name = form.get('device_name') ?? '';
  let device = devices.find((d) => d.fingerprint === fingerprint);
  if (device && device.login !== user.login) return json({ ok: false, error: 'هذا الجهاز مسجّل باسم موظف آخر' });
  if (!device) {
    device = { device_id: nextDevice++, fingerprint, login: user.login, state: state.auto_approve ? 'approved' : 'pending', reason: 'ok', status: 401 };
    devices.push(device);
  }
  device.name = name;
  device.agent_version = form.get('agent_version') ?? '';
  device.key = newKey();
  return json({ ok: true, api_key: device.key, device_id: device.device_id, needs_approval: device.state === 'pending' });
}

function setKey(spec) {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) return { status: 400, value: { error: 'key script must be an object' } };
  const { key, device_id: id, state: s, reason, status } = spec;
  if (!['pending', 'approved', 'refused'].includes(s)) return { status: 400, value: { error: '"state" must be pending, approved or refused' } };
  if (reason !== undefined && typeof reason !== 'string') return { status: 400, value: { error: '"reason" must be text' } };
  if (status !== undefined && !isStatus(status)) return { status: 400, value: { error: '"status" must be an HTTP status' } };
  let device;
  if (typeof key === 'string' && key) {
    device = deviceOfKey(key);
    if (!device) devices.push((device = { device_id: nextDevice++, key, fingerprint: null, login: null, name: null }));
  } else if (Number.isInteger(id)) {
    device = devices.find((d) => d.device_id === id);
    if (!device) return { status: 404, value: { error: `no device ${id}` } };
  } else {
    return { status: 400, value: { error: 'give "key" or "device_id"' } };
  }
  device.state = s;
  device.reason = reason ?? (s === 'refused' ? 'device_revoked' : 'ok');
  device.status = status ?? 401;
  return { value: { ok: true, device } };
}

export default {
  routes: [
    { method: 'POST', path: '/qel/screenshot/enroll', handle: enroll },
    { method: 'POST', path: '/qel/screenshot/config', handle: (req) => deviceRoute(req, policy) },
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
    { method: 'POST', path: '/__fake/device/key', handle: setKey },
    { method: 'GET', path: '/__fake/device/keys', handle: () => ({ value: devices }) },
  ],
  reset: () => {
    state = defaults();
    uploads = 0;
    devices = [];
    nextDevice = 41;
  },
};
