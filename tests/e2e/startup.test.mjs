// Start-up, single instance and exit of the real program, seen from outside: its log file,
// its exit status and its process id.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { InspectorSession, freePort, inspectorEnv, waitForTarget } from './lib/inspector.mjs';
import { LOCAL_ORIGIN, Program, QEL_BIN, inWorld, makeProfile, repoRoot } from './lib/program.mjs';
import { startMain, waitFor } from './lib/session.mjs';
import { texts } from './lib/texts.mjs';
import { VERSION } from '../version.mjs';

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

describe('start-up', () => {
  beforeEach(() => inWorld());
  test('logs the boot line with its own pid and path first, then ready', async (t) => {
    const { launch } = fixture(t);
    const p = launch();
    const boot = await p.waitForLog({ tag: 'boot' });
    assert.equal(boot.index, 0, 'the boot line opens a fresh log');
    assert.equal(boot.message, `qel-desktop ${VERSION} pid=${p.pid} exe=${fs.realpathSync(QEL_BIN)}`);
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

  // No window loads /index.html, and the local origin is seen only inside WebKit: the test looks
  // through WebKit's remote inspector into the first web view of the local origin, loads both
  // paths there and compares what WebKit received with the files the build packs.
  test('serves /index.html as HTML and /theme.css as CSS at the local origin', async (t) => {
    const { launch } = fixture(t);
    const port = await freePort();
    const p = launch({ env: inspectorEnv(port) });
    await p.waitForLog(readyLine);
    const target = await waitForTarget(port, (v) => v.url.startsWith(`${LOCAL_ORIGIN}/`));
    const page = await InspectorSession.open(port, target);
    t.after(() => page.close());

    await page.evaluate(`(() => {
      const frame = document.createElement('iframe');
      frame.hidden = true;
      frame.src = '/index.html';
      document.body.appendChild(frame);
      const sheet = document.createElement('link');
      sheet.rel = 'stylesheet';
      sheet.href = '/theme.css';
      document.head.appendChild(sheet);
    })()`);

    const cases = [['/index.html', 'text/html'], ['/theme.css', 'text/css']];
    const until = Date.now() + 5000;
    let found;
    for (;;) {
      const all = await page.resources();
      found = cases.map(([path]) => all.find((r) => r.url === `${LOCAL_ORIGIN}${path}`));
      if (found.every(Boolean) || Date.now() > until) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    for (const [i, [path, mime]] of cases.entries()) {
      assert.ok(found[i], `${path} was not loaded`);
      assert.equal(found[i].mimeType, mime, path);
      assert.equal(await page.content(found[i]), fs.readFileSync(`${repoRoot}/dist${path}`, 'utf8'), path);
    }
  });

  // Accelerated compositing pays only where GL runs on a GPU; elsewhere it costs each web process
  // memory. Without a GPU device node (the world's usual machine) the line says so; where the
  // machine has one, the line names the GL found there, and either way the web processes
  // composite exactly when the line says accelerated.
  test('the pages are drawn with acceleration only where GL runs on a GPU, said once at start', async (t) => {
    const gpu = (fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD')))
      || fs.existsSync('/dev/nvidiactl');
    const { launch } = fixture(t);
    const p = launch();
    const ready = await p.waitForLog(readyLine);
    const lines = p.log().filter((e) => e.tag === 'render').map((e) => e.message);
    assert.equal(lines.length, 1, JSON.stringify(lines));
    const accelerated = lines[0].startsWith(texts.renderingAccelerated);
    if (gpu) {
      assert.match(lines[0], accelerated ? /^.+ — GPU GL \(.+\)$/ : /^.+ — (software GL \(.+\)|no EGL display.*)$/,
        'a machine with a GPU device node: the line names its GL');
      assert.ok(accelerated || lines[0].startsWith(texts.renderingSoftware), lines[0]);
    } else {
      assert.equal(lines[0], `${texts.renderingSoftware}no GPU device node`);
    }
    assert.ok(p.log().find((e) => e.tag === 'render').index < ready.index, 'the choice is logged before the window is set up');

    // The pages really are drawn that way: a web process runs a compositor thread or the
    // software rasteriser's threads only when compositing is on. The page script's bridge line
    // comes once the company page has loaded and run it.
    await p.waitForLog({ tag: 'bridge' }, { after: ready.index, timeoutMs: 30000 });
    const tree = (pid) => [pid, ...fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').split(' ')
      .filter(Boolean).flatMap((c) => tree(Number(c)))];
    const comm = (file) => fs.readFileSync(file, 'utf8').trim();
    const web = tree(p.pid).filter((pid) => comm(`/proc/${pid}/comm`).startsWith('WebKitWebProces'));
    assert.ok(web.length >= 2, `the tab bar and the tab have web processes: ${web}`);
    const compositing = web.filter((pid) => fs.readdirSync(`/proc/${pid}/task`)
      .some((task) => /Compositor|^llvmpipe/.test(comm(`/proc/${pid}/task/${task}/comm`))));
    if (accelerated) assert.ok(compositing.length > 0, `accelerated, yet no web process of ${web} composites`);
    else assert.deepEqual(compositing, [], 'drawn without acceleration, yet these web processes composite');
  });

  // Another user of the machine must not read the ERP session cookie, the settings or the log.
  // DejaVu, the system font here, has Arabic letters of its own, so without the Arabic UI font
  // named in the page's font list it would draw them: the widths tell the two apart.
  test('the login card draws its Arabic in the Arabic UI font', async (t) => {
    const { tab1 } = await startMain(t);
    await waitFor('the login card', async () => (await tab1.evaluate("!!document.getElementById('qel_pass')")) || undefined,
      { timeoutMs: 20000 });
    const w = await tab1.evaluate(`(() => {
      const c = document.createElement('canvas').getContext('2d');
      const width = (font) => { c.font = '20px ' + font; return c.measureText('كلمة المرور').width; };
      return { card: width(getComputedStyle(document.getElementById('qel_pass').parentElement).fontFamily),
        arabic: width('"Noto Sans Arabic UI"'), dejavu: width('"DejaVu Sans"') };
    })()`);
    assert.notEqual(w.arabic, w.dejavu, 'the two fonts are told apart');
    assert.equal(w.card, w.arabic, JSON.stringify(w));
  });

  test('keeps its folder, log, cookies and site data for the user alone', async (t) => {
    const profile = makeProfile();
    // Left open by an earlier version: tightened at start.
    fs.mkdirSync(profile.dataDir, { mode: 0o755 });
    fs.writeFileSync(profile.logPath, '', { mode: 0o644 });
    const { tab1 } = await startMain(t, { profile });
    // A lasting cookie makes WebKit write its store.
    await tab1.evaluate(`document.cookie = 'probe=1; Max-Age=3600; Path=/; Secure'`);
    const web = path.join(profile.dataDir, 'webkit');
    const store = path.join(web, 'cookies.sqlite');
    await waitFor('the cookie store', () => (fs.statSync(store).size > 0 ? true : undefined));
    const mode = (f) => fs.statSync(f).mode & 0o777;
    assert.equal(mode(profile.dataDir), 0o700);
    assert.equal(mode(profile.logPath), 0o600);
    for (const dir of [web, path.join(web, 'data'), path.join(web, 'cache')]) assert.equal(mode(dir), 0o700, dir);
    for (const f of fs.readdirSync(web).filter((n) => n.startsWith('cookies.sqlite'))) {
      assert.equal(mode(path.join(web, f)), 0o600, f);
    }
  });

  // What the program reads and writes at start may be anything but a plain file: it starts within
  // seconds all the same, writes through no link, takes an odd settings file for a damaged one
  // (defaults, said once) and moves an odd log aside. A kill then ends it as usual.
  test('a FIFO, a link or a giant in place of the settings or the log: the start completes at once', async (t) => {
    const other = (profile) => path.join(profile.home, 'notes.txt');
    const cases = [
      { name: 'settings: a FIFO', file: 'settingsPath', make: (f) => execFileSync('mkfifo', [f]) },
      { name: 'settings: a link to /dev/zero', file: 'settingsPath', make: (f) => fs.symlinkSync('/dev/zero', f) },
      { name: 'settings: 300 MB', file: 'settingsPath', make: (f) => { fs.writeFileSync(f, ''); fs.truncateSync(f, 300 * 1024 * 1024); } },
      { name: 'log: a FIFO', file: 'logPath', make: (f) => execFileSync('mkfifo', [f]) },
      { name: 'log: a link to another file of the user', file: 'logPath', make: (f, profile) => fs.symlinkSync(other(profile), f) },
    ];
    for (const c of cases) {
      const { profile, launch } = fixture(t);
      fs.mkdirSync(profile.dataDir, { mode: 0o700 });
      fs.writeFileSync(other(profile), 'the user\'s own notes\n');
      c.make(profile[c.file], profile);
      const started = Date.now();
      const p = launch();
      if (c.file === 'logPath') {
        // Not read while it is still the odd thing: a FIFO would hold this reader too.
        await waitFor(`${c.name}: the log moved aside`, () => (fs.lstatSync(profile.logPath, { throwIfNoEntry: false })?.isFile() ? true : undefined), { timeoutMs: 20000 });
      }
      await p.waitForLog(readyLine, { timeoutMs: 20000 });
      assert.ok(Date.now() - started < 20000, `${c.name}: ${Date.now() - started} ms to start`);
      assert.equal(fs.readFileSync(other(profile), 'utf8'), 'the user\'s own notes\n', c.name);
      if (c.file === 'settingsPath') {
        const said = p.log().filter((e) => e.tag === 'config');
        assert.equal(said.length, 1, `${c.name}: ${JSON.stringify(said)}`);
        assert.ok(said[0].message.startsWith('settings file treated as damaged, defaults used: '), said[0].raw);
      } else {
        const aside = fs.readdirSync(profile.dataDir).filter((n) => n.startsWith('qel-desktop.log.not-a-file-'));
        assert.equal(aside.length, 1, `${c.name}: ${aside}`);
      }
      p.signal('SIGTERM');
      assert.deepEqual(await p.waitExit({ timeoutMs: 10000 }), { code: 0, signal: null }, `${c.name}\n${p.describe()}`);
    }
  });

  test('SIGTERM runs the quit sequence and exits with 0', async (t) => {
    const { launch } = fixture(t);
    const p = launch();
    const ready = await p.waitForLog(readyLine);
    p.signal('SIGTERM');
    assert.deepEqual(await p.waitExit({ timeoutMs: 10000 }), { code: 0, signal: null }, p.describe());

    const log = p.log();
    const quit = log.find((e) => e.index > ready.index && e.tag === 'quit');
    assert.ok(quit, `no quit line\n${p.describe()}`);
    assert.equal(quit.message, texts.quitBySignal('SIGTERM'));
    const exit = log.find((e) => e.index > quit.index && e.tag === 'exit');
    assert.ok(exit, `no exit line after the quit line\n${p.describe()}`);
    assert.equal(exit.message, texts.exitIntended, 'the orderly exit, not the watchdog');
    assert.ok(!log.some((e) => e.message === texts.exitWatchdog), 'the orderly exit finished before the watchdog');
  });
});
