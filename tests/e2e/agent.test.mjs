// The device agent of the real program: policy poll, heartbeat and shots of the world's screen
// uploaded to the fake company server over TLS.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { Program, inWorld, makeProfile } from './lib/program.mjs';
import { findWindows, waitForWindow, windowName } from './lib/x11.mjs';
import { VERSION } from '../version.mjs';

const run = promisify(execFile);

const DEVICE_KEY = 'e2e-device-key-5rT8pW';

// The display's size in pixels.
async function screenSize() {
  const { stdout } = await run('xdpyinfo', [], { timeout: 5000 });
  const m = /dimensions:\s+(\d+)x(\d+) pixels/.exec(stdout);
  assert.ok(m, 'xdpyinfo gave no dimensions');
  return { width: Number(m[1]), height: Number(m[2]) };
}

// Two colours on the root window, so the screen is not an empty frame and its pixels are known:
// the left half one, the right half the other.
const LEFT = [224, 60, 40];
const RIGHT = [40, 80, 200];
const colourAt = (x, { width }) => (x < width / 2 ? LEFT : RIGHT);
const hex = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;

const lines = (items, per = 12) => Array.from({ length: Math.ceil(items.length / per) },
  (_, i) => items.slice(i * per, (i + 1) * per).join(','));

async function paintRoot(dir, size) {
  // An X bitmap as large as the screen: bits set (foreground) on the left half, least significant bit first.
  const rowBytes = Math.ceil(size.width / 8);
  const bytes = [];
  for (let y = 0; y < size.height; y++)
    for (let b = 0; b < rowBytes; b++) {
      let v = 0;
      for (let i = 0; i < 8; i++) if (b * 8 + i < size.width / 2) v |= 1 << i;
      bytes.push(`0x${v.toString(16).padStart(2, '0')}`);
    }
  const file = path.join(dir, 'root.xbm');
  fs.writeFileSync(file, `#define root_width ${size.width}\n#define root_height ${size.height}\n` +
    // The reader takes short lines only.
    `static unsigned char root_bits[] = {\n${lines(bytes).join(',\n')}};\n`);
  await run('xsetroot', ['-bitmap', file, '-fg', hex(LEFT), '-bg', hex(RIGHT)], { timeout: 10000 });
}

function writeSettings(profile) {
  fs.mkdirSync(profile.dataDir, { recursive: true });
  fs.writeFileSync(profile.settingsPath, JSON.stringify({
    server_url: 'https://erp.qelvora-group.test',
    device_key: DEVICE_KEY,  // in clear, as an older file may hold it
    agent_enabled: true,
    device_name: 'e2e-desk',
    autostart: false,
  }, null, 2));
}

describe('device agent', () => {
  beforeEach(() => inWorld());
  test('uploads shots of the screen when the policy asks for them now', async (t) => {
    const profile = makeProfile();
    const size = await screenSize();
    await paintRoot(profile.root, size);
    writeSettings(profile);
    await fakeServer.reset();
    // The server first says no, and the agent waits 30 s before it asks again: time to take the
    // program's own window off the screen, so that the shots see the painted root.
    await fakeServer.device({ policy: { ok: false, reason: 'not_yet' } });

    const p = Program.launch(profile);
    t.after(() => p.stop());
    await fakeServer.waitForRequests('/qel/screenshot/config', 1, { timeoutMs: 30000 });
    await waitForWindow({ pid: p.pid }, { timeoutMs: 20000 });
    for (const id of await findWindows({ pid: p.pid })) await run('xdotool', ['windowunmap', '--sync', id], { timeout: 5000 });
    // The pixels read below are the painted root's only if nothing else is on the screen: the
    // world's bus starts no service of the machine's (a notification daemon's popup, say).
    const { stdout: activatable } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus',
      '/org/freedesktop/DBus', 'org.freedesktop.DBus.ListActivatableNames'], { timeout: 5000 });
    assert.deepEqual([...activatable.matchAll(/string "([^"]+)"/g)].map((m) => m[1]), ['org.freedesktop.DBus']);
    const others = await findWindows({});
    assert.deepEqual(await Promise.all(others.map(windowName)), [], 'windows on the screen besides the painted root');
    await fakeServer.device({
      policy: { ok: true, reason: 'ok', capture_now: true, shots_per_interval: 2, blur_level: 'none' },
    });
    const uploads = await fakeServer.waitForRequests('/qel/screenshot/upload', 2, { timeoutMs: 60000 });

    const poll = (await fakeServer.requests('/qel/screenshot/config')).filter((r) => r.seq < uploads[0].seq).at(-1);
    const [beat] = await fakeServer.requests('/qel/screenshot/heartbeat');
    for (const r of [poll, beat, ...uploads]) {
      assert.equal(r.scheme, 'https');
      assert.equal(r.host, 'erp.qelvora-group.test');
      assert.equal(r.method, 'POST');
      assert.equal(r.headers['x-device-key'], DEVICE_KEY, r.path);
    }
    assert.equal(poll.query, `agent_version=qel-desktop-${VERSION}`);
    assert.equal(beat.query, `agent_version=qel-desktop-${VERSION}`);
    assert.ok(poll.seq < beat.seq && beat.seq < uploads[0].seq, 'poll, heartbeat, then the uploads');

    for (const [i, up] of uploads.slice(0, 2).entries()) {
      assert.ok(up.parts, `upload ${i} is not well-formed multipart: ${up.multipart_error}`);
      const fields = Object.fromEntries(up.parts.filter((x) => x.filename === null).map((x) => [x.name, x.value]));
      assert.deepEqual(Object.keys(fields), ['capture_ts', 'is_blurred', 'blur_level_applied', 'monitor_index',
        'monitor_count', 'activity_keys', 'activity_mouse']);
      assert.match(fields.capture_ts, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
      assert.equal(fields.is_blurred, '0');
      assert.equal(fields.blur_level_applied, 'none');
      assert.equal(fields.monitor_index, '0');
      assert.equal(fields.monitor_count, '1');

      const image = up.parts.at(-1);
      assert.equal(image.name, 'image');
      assert.equal(image.filename, 'shot.jpg');
      assert.equal(image.content_type, 'image/jpeg');
      const file = path.join(profile.root, `shot-${i}.jpg`);
      fs.writeFileSync(file, Buffer.from(image.body_base64, 'base64'));
      // identify decodes the whole picture to read its pixels: a broken JPEG fails here.
      const probe = [[100, 100], [size.width - 100, 100], [size.width / 4, size.height - 100], [(size.width * 3) / 4, size.height - 100]];
      const format = ['%m %w %h', ...probe.map(([x, y]) => `%[pixel:p{${x},${y}}]`)].join('\n');
      const { stdout } = await run('identify', ['-format', format, file], { timeout: 10000 });
      const [head, ...pixels] = stdout.trim().split('\n');
      // The world's screen is no larger than the long-side cap, so it is sent at its own size.
      assert.equal(head, `JPEG ${size.width} ${size.height}`);
      for (const [j, text] of pixels.entries()) {
        const got = (/\((\d+),(\d+),(\d+)/.exec(text) ?? []).slice(1).map(Number);
        const want = colourAt(probe[j][0], size);
        assert.equal(got.length, 3, text);
        for (let c = 0; c < 3; c++) assert.ok(Math.abs(got[c] - want[c]) <= 24, `pixel ${probe[j]}: ${text}, want ${want}`);
      }
    }

    // The first refusal took the agent's 15-minute log slot, so no status line follows yet; the
    // refusal was logged, and the key is in no line of the log.
    await p.waitForLog({ tag: 'AGENT-BLOCKED', message: /config not ok/ });
    assert.ok(!fs.readFileSync(profile.logPath, 'utf8').includes(DEVICE_KEY), 'the device key is in the log');
  });

  // The settings window refuses a plain-http address; written into the file by hand, it gets no
  // request either: a listener on the company host's port 80 hears nothing, and the agent says why.
  test('a plain-http server address in the settings file receives nothing, not the key least of all', async (t) => {
    const profile = makeProfile();
    writeSettings(profile);
    const settings = JSON.parse(fs.readFileSync(profile.settingsPath, 'utf8'));
    settings.server_url = 'http://erp.qelvora-group.test';
    fs.writeFileSync(profile.settingsPath, JSON.stringify(settings));
    await fakeServer.reset();
    const heard = [];
    const listener = net.createServer((socket) => { heard.push(socket.remoteAddress); socket.destroy(); });
    await new Promise((resolve, reject) => { listener.once('error', reject); listener.listen(80, '127.0.0.1', resolve); });
    t.after(() => new Promise((resolve) => listener.close(resolve)));

    const p = Program.launch(profile);
    t.after(() => p.stop());
    const refused = 'عنوان الخادم في ملف الإعدادات مرفوض فلا يُتصل به: \u2068http://erp.qelvora-group.test\u2069 — ' +
      'يجب أن يكون العنوان https (المفتاح لا يُرسل بلا تشفير). صحّحه في نافذة الإعدادات.';
    // The pass says so where it would have polled: a poll would have come before this line.
    await p.waitForLog({ tag: 'AGENT-BLOCKED', message: refused }, { timeoutMs: 30000 });
    assert.deepEqual(heard, [], 'something connected to port 80');
    assert.deepEqual(await fakeServer.requests('/qel/screenshot/config'), []);
    assert.deepEqual(await fakeServer.requests('/qel/screenshot/heartbeat'), []);
  });
});
