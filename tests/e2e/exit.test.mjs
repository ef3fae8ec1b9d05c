// Ending the real program while its worker threads are busy: the quit sequence right after a
// second launch (which opens a tab and checks for updates), and while a shot upload and an
// update download hang on a slow server. Every run must end with status 0, through the orderly
// exit, with nothing from the sanitizers on standard error.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { fakeServer } from './lib/fake_server.mjs';
import { Program, inWorld, makeProfile, updateBuild } from './lib/program.mjs';
import { texts } from './lib/texts.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const RUNS = Number(process.env.EXIT_RUNS ?? 20);
const AT_ONCE = 5;
const SANITIZER = /AddressSanitizer|LeakSanitizer|ThreadSanitizer|UndefinedBehaviorSanitizer|runtime error:/;
const offered = /^يتوفّر 9\.9\.9 — بدء التنزيل والتثبيت$/;

// A manifest whose package never arrives, signed by the update build's key for the release it
// offers: the signature is checked before the download starts, and the download never ends.
async function slowUpdate(scratch, keyDir) {
  const key = path.join(keyDir, 'update.key');
  const file = path.join(scratch, 'package');
  fs.writeFileSync(file, 'never sent');
  await run('minisign', ['-S', '-W', '-s', key, '-m', file, '-x', `${file}.minisig`, '-t', 'qel-desktop 9.9.9'],
    { timeout: 10000 });
  const host = process.env.WORLD_HOSTS.split(' ')[2];
  await fakeServer.update({
    manifest: {
      version: '9.9.9', notes: '', pub_date: '2025-05-01T08:00:00Z',
      platforms: { 'linux-x86_64': { url: `https://${host}/desktop/packages/slow.bin`, signature: fs.readFileSync(`${file}.minisig`).toString('base64') } },
    },
  });
  await fakeServer.script({ method: 'GET', path: '/desktop/packages/slow.bin', hang: true });
}

async function uploadStarted(key, timeoutMs) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const ups = await fakeServer.requests('/qel/screenshot/upload');
    if (ups.some((r) => r.headers['x-device-key'] === key)) return;
    if (Date.now() > until) throw new Error(`no upload with key ${key} within ${timeoutMs} ms`);
    await sleep(100);
  }
}

// One run: start, second launch, quit within a second. With `busy`, the agent is on and the
// quit waits until its upload and the update download have both gone out.
async function oneRun(n, busy, programs) {
  const profile = makeProfile();
  const key = `exit-run-${n}-key`;
  if (busy) {
    fs.mkdirSync(profile.dataDir, { recursive: true });
    fs.writeFileSync(profile.settingsPath, JSON.stringify({
      server_url: 'https://erp.qelvora-group.test', device_key: key, agent_enabled: true,
      device_name: `exit-${n}`, autostart: false,
    }));
  }
  const launch = () => { const p = Program.launch(profile, { bin: updateBuild().bin }); programs.push(p); return p; };
  const p = launch();
  const ready = await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 60000 });
  if (busy) await uploadStarted(key, 60000).catch((e) => { throw new Error(`${e.message}\n${p.describe()}`); });
  const second = launch();
  assert.deepEqual(await second.waitExit({ timeoutMs: 15000 }), { code: 0, signal: null }, `run ${n}: second launch\n${second.describe()}`);
  await p.waitForLog({ tag: 'single' }, { after: ready.index });
  if (busy) {
    // The download goes out right after this line (the first offer of this program's life, which
    // the shown window's check may make before the hand-over's own line).
    await p.waitForLog({ tag: 'update', message: offered }, { after: ready.index, timeoutMs: 20000 });
    await sleep(200);
  } else {
    await sleep((n * 137) % 1000);
  }
  p.signal('SIGTERM');
  const status = await p.waitExit({ timeoutMs: 10000 });
  const err = fs.readFileSync(p.stderrPath, 'utf8');
  assert.deepEqual(status, { code: 0, signal: null }, `run ${n}${busy ? ' (busy)' : ''}\n${p.describe()}`);
  assert.doesNotMatch(err, SANITIZER, `run ${n}: a sanitizer report\n${err.slice(0, 4000)}`);
  const log = p.log();
  const exit = log.filter((e) => e.tag === 'exit').map((e) => e.message);
  assert.deepEqual(exit, [texts.exitIntended], `run ${n}: the orderly exit, once\n${p.describe()}`);
  assert.ok(log.every((e) => !e.malformed), `run ${n}: every log line whole`);
}

describe('exit', () => {
  beforeEach(() => { inWorld(); updateBuild(); });
  test(`${RUNS} quits right after a second launch, half of them during an upload and an update download, all exit with 0`,
    { timeout: 600000 }, async (t) => {
      const programs = [];
      t.after(async () => { for (const p of programs) await p.stop(); });
      await fakeServer.reset();
      t.after(() => fakeServer.reset());
      // A screen that is not one colour, so the agent's shots are not skipped as empty.
      await run('xsetroot', ['-mod', '16', '16', '-fg', '#e03c28', '-bg', '#2850c8'], { timeout: 10000 });
      await fakeServer.device({ policy: { ok: true, reason: 'ok', capture_now: true, shots_per_interval: 2, blur_level: 'none' } });
      await fakeServer.script({ method: 'POST', path: '/qel/screenshot/upload', hang: true });
      await slowUpdate(fs.mkdtempSync(path.join(process.env.WORLD_TMP, 'exit-')), updateBuild().keyDir);

      let next = 0;
      const failures = [];
      const worker = async () => {
        while (next < RUNS) {
          const n = next++;
          try {
            await oneRun(n, n % 2 === 1, programs);
          } catch (e) {
            failures.push(e);
          }
        }
      };
      await Promise.all(Array.from({ length: AT_ONCE }, worker));
      assert.deepEqual(failures.map((e) => e.message), []);
    });
});
