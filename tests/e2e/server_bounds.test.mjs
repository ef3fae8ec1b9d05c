// What the company server may send the agent, and what another user may leave in the way: a
// policy reply past its bound or trickling is a failed poll with memory bounded, a redirect to
// another host is never followed, and a folder planted where the instance socket lives does not
// stop the start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { fakeServer } from './lib/fake_server.mjs';
import { IDENTIFIER, Program, makeProfile, inWorld } from './lib/program.mjs';
import { COMPANY_HOST, OTHER_HOST, sleep } from './lib/session.mjs';
import { texts } from './lib/texts.mjs';
import { waitForWindow } from './lib/x11.mjs';

const DEVICE_KEY = 'e2e-device-key-bounds-3Kq';
const CONFIG = '/qel/screenshot/config';

function writeSettings(profile) {
  fs.mkdirSync(profile.dataDir, { recursive: true });
  fs.writeFileSync(profile.settingsPath, JSON.stringify({
    server_url: `https://${COMPANY_HOST}`, device_key: DEVICE_KEY, agent_enabled: true,
    device_name: 'e2e-desk', autostart: false,
  }, null, 2));
}

const status = (pid) => fs.readFileSync(`/proc/${pid}/status`, 'utf8');
const rssMiB = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(status(pid))[1]) / 1024;
const peakMiB = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(status(pid))[1]) / 1024;

async function launchEnrolled(t, env = {}) {
  const profile = makeProfile();
  writeSettings(profile);
  const p = Program.launch(profile, { env });
  t.after(() => p.stop());
  return { profile, p };
}

describe('bounds on what the server sends', () => {
  beforeEach(() => inWorld());
  test('a policy reply past its bound, or trickling, is a failed poll; memory stays bounded', async (t) => {
    await fakeServer.reset();
    // 1 GB without a length, after the program is up, so its memory before is known.
    await fakeServer.script({ method: 'POST', path: CONFIG, host: COMPANY_HOST, times: 1, delay_ms: 4000,
      stream: { bytes: 1e9, length: false }, headers: { 'content-type': 'application/json' } });
    const big = await launchEnrolled(t);
    await big.p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
    const rss = rssMiB(big.p.pid);
    const blocked = await big.p.waitForLog({ tag: 'AGENT-BLOCKED' }, { timeoutMs: 30000 });
    assert.match(blocked.message, /reply larger than 64 KiB/);
    assert.ok(peakMiB(big.p.pid) < rss + 100, `peak ${peakMiB(big.p.pid)} MiB from ${rss} MiB`);
    await big.p.stop();

    // 2 bytes a second: given up by the low-speed limit, before the poll's own 20 s.
    await fakeServer.reset();
    await fakeServer.script({ method: 'POST', path: CONFIG, host: COMPANY_HOST, times: 1,
      stream: { bytes: 1e6, bytes_per_second: 2, length: false } });
    const slow = await launchEnrolled(t);
    const line = await slow.p.waitForLog({ tag: 'AGENT-BLOCKED' }, { timeoutMs: 45000 });
    assert.match(line.message, /Operation too slow/);
    const [asked] = await fakeServer.requests(CONFIG);
    const took = Date.now() - asked.time_ms;
    assert.ok(took < 25000, `the trickled poll ended ${took} ms after it began`);
  });

  test('a policy poll redirected to another host is refused and nothing is captured', async (t) => {
    await fakeServer.reset();
    await fakeServer.script({ method: 'POST', path: CONFIG, host: COMPANY_HOST, status: 302,
      headers: { location: `https://${OTHER_HOST}${CONFIG}?agent_version=x` } });
    await fakeServer.script({ method: 'POST', path: CONFIG, host: OTHER_HOST,
      json: { ok: true, reason: 'ok', capture_now: true, shots_per_interval: 1, blur_level: 'none' } });
    const { p } = await launchEnrolled(t);
    const blocked = await p.waitForLog({ tag: 'AGENT-BLOCKED' }, { timeoutMs: 30000 });
    assert.ok(blocked.message.includes(`redirected to another host: https://${OTHER_HOST}`), blocked.message);
    await sleep(3000);
    const all = await fakeServer.requests();
    assert.deepEqual(all.filter((r) => r.host === OTHER_HOST).map((r) => r.path), []);
    assert.deepEqual(all.filter((r) => r.path === '/qel/screenshot/upload'), []);
    assert.deepEqual(all.filter((r) => r.path === '/qel/screenshot/heartbeat'), []);
  });

  test('without a runtime folder, a folder planted by another user does not stop the start', async (t) => {
    await fakeServer.reset();
    const profile = makeProfile();
    // Another user's folder, open to all, where the socket's folder goes, and a link of theirs
    // beside it to a folder of theirs.
    const theirs = path.join(profile.root, 'theirs');
    fs.mkdirSync(theirs, { mode: 0o777 });
    fs.chownSync(theirs, 65534, 65534);
    fs.mkdirSync(profile.dataDir, { mode: 0o700 });
    const instance = path.join(profile.dataDir, 'instance');
    fs.symlinkSync(theirs, instance);
    fs.lchownSync(instance, 65534, 65534);
    const shared = `/tmp/${IDENTIFIER}-${process.getuid()}`;
    const sharedBefore = fs.existsSync(shared);

    const env = { XDG_RUNTIME_DIR: undefined };
    const p = Program.launch(profile, { env });
    t.after(() => p.stop());
    await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
    await waitForWindow({ pid: p.pid }, { timeoutMs: 20000 });
    const st = fs.lstatSync(instance);
    assert.ok(st.isDirectory() && st.uid === process.getuid() && (st.mode & 0o777) === 0o700, 'a private folder of its own');
    assert.deepEqual(fs.readdirSync(theirs), [], 'nothing put in the other user\'s folder');
    assert.equal(fs.existsSync(shared), sharedBefore, 'no shared name under /tmp');

    // The folder works: a second launch hands over to the first and ends.
    const second = Program.launch(profile, { env });
    t.after(() => second.stop());
    assert.equal((await second.waitExit({ timeoutMs: 15000 })).code, 0, second.describe());
    await p.waitForLog({ message: /^تشغيل ثانٍ/ }, { timeoutMs: 15000 });
    assert.ok(p.running);
  });
});
