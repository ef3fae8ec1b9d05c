// Start-up, single instance and exit of the real program, seen from outside: its log file,
// its exit status and its process id.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';
import { Program, QEL_BIN, makeProfile, needsWorld } from './lib/program.mjs';
import { texts } from './lib/texts.mjs';

// Profiles live in the world's scratch folder, which the world removes (or keeps with --keep).
function fixture(t) {
  const profile = makeProfile();
  const programs = [];
  t.after(async () => { for (const p of programs) await p.stop(); });
  return {
    profile,
    launch: (opts) => { const p = Program.launch(profile, opts); programs.push(p); return p; },
  };
}

const readyLine = { tag: 'ready', message: texts.ready };

describe('start-up', { skip: needsWorld }, () => {
  test('logs the boot line with its own pid and path first, then ready', async (t) => {
    const { launch } = fixture(t);
    const p = launch();
    const boot = await p.waitForLog({ tag: 'boot' });
    assert.equal(boot.index, 0, 'the boot line opens a fresh log');
    assert.equal(boot.message, `qel-desktop 0.5.6 pid=${p.pid} exe=${fs.realpathSync(QEL_BIN)}`);
    // The tag is padded to seven characters; the time is UTC though the zone is not.
    assert.match(boot.raw, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}Z \| boot    \| qel-desktop /);
    assert.ok(Math.abs(boot.time.getTime() - Date.now()) < 60_000, `log time ${boot.raw.slice(0, 20)} is not now in UTC`);

    await p.waitForLog(readyLine, { after: boot.index });
    assert.ok(p.running, 'the program keeps running after start-up');
  });

  test('a second launch hands over to the running one and exits with 0', async (t) => {
    const { launch } = fixture(t);
    const first = launch();
    await first.waitForLog(readyLine);

    const second = launch({ args: ['--some-argument'] });
    assert.deepEqual(await second.waitExit({ timeoutMs: 10000 }), { code: 0, signal: null }, second.describe());

    const single = await first.waitForLog({ tag: 'single' });
    assert.ok([texts.secondVisible, texts.secondHidden].includes(single.message), single.raw);
    assert.ok(first.running, 'the first instance is still running');
    assert.equal(first.log().filter((e) => e.tag === 'ready').length, 1, 'the second launch never set up');
  });

  // The local origin is served inside WebKit only, and no window loads /index.html; checking it
  // from outside needs either a hook in the program or driving WebKit's remote inspector.
  test('serves /index.html and /theme.css at the local origin', {
    skip: 'TODO: no outside view of qel://localhost yet; the lead decides on a hook',
  }, () => {});

  test('SIGTERM runs the quit sequence and exits with 0', async (t) => {
    const { launch } = fixture(t);
    const p = launch();
    const ready = await p.waitForLog(readyLine);
    p.signal('SIGTERM');
    assert.deepEqual(await p.waitExit({ timeoutMs: 10000 }), { code: 0, signal: null }, p.describe());

    const log = p.log();
    const quit = log.find((e) => e.index > ready.index && e.tag === 'quit');
    assert.ok(quit, `no quit line\n${p.describe()}`);
    assert.equal(quit.message, texts.quit);
    const exit = log.find((e) => e.index > quit.index && e.tag === 'exit');
    assert.ok(exit, `no exit line after the quit line\n${p.describe()}`);
    assert.equal(exit.message, texts.exitIntended, 'the orderly exit, not the watchdog');
    assert.ok(!log.some((e) => e.message === texts.exitWatchdog), 'the orderly exit finished before the watchdog');
  });
});
