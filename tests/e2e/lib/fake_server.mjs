// The world's fake company server, through its control port.
const base = () => {
  const url = process.env.WORLD_CONTROL_URL;
  if (!url) throw new Error('WORLD_CONTROL_URL is not set: run inside tools/world');
  return url;
};

async function call(method, path, body) {
  const res = await fetch(`${base()}${path}`, {
    method, body: body === undefined ? undefined : JSON.stringify(body),
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    signal: AbortSignal.timeout(5000),
  });
  const value = await res.json();
  if (!res.ok) throw new Error(`fake server ${method} ${path}: ${res.status} ${JSON.stringify(value)}`);
  return value;
}

export const fakeServer = {
  reset: () => call('POST', '/__fake/reset'),
  script: (reply) => call('POST', '/__fake/script', reply),
  // The device API: {policy?, refuse?, fail_upload?, delay_ms?, strict_keys?, auto_approve?,
  // enroll_refuse?} (tests/fake_server/routes/device.mjs).
  device: (spec) => call('POST', '/__fake/device', spec),
  // The assistant routes: plan, fail, delay_ms, ... (tests/fake_server/routes/ai.mjs); ai() gives
  // their state and every call.
  ai: (spec) => (spec === undefined ? call('GET', '/__fake/ai') : call('POST', '/__fake/ai', spec)),
  // One device's state: {key | device_id, state: pending | approved | refused, reason?, status?}.
  deviceKey: (spec) => call('POST', '/__fake/device/key', spec),
  // The enrolled devices, with the keys the server issued.
  devices: () => call('GET', '/__fake/device/keys'),
  // The update server: {manifest?, manifest_status?, packages?: {name: base64}}.
  update: (spec) => call('POST', '/__fake/update', spec),
  // A session as a login makes one: {login?, name?} -> {session_id}.
  session: (spec = {}) => call('POST', '/__fake/session', spec),
  requests: (path) => call('GET', `/__fake/requests${path ? `?path=${encodeURIComponent(path)}` : ''}`),
  // The requests to `path` once there are at least `count` of them; fails after `timeoutMs`.
  async waitForRequests(path, count, { timeoutMs = 15000 } = {}) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const records = await fakeServer.requests(path);
      if (records.length >= count) return records;
      if (Date.now() > until) throw new Error(`${records.length} of ${count} requests to ${path} within ${timeoutMs} ms`);
      await new Promise((r) => setTimeout(r, 100));
    }
  },
};
