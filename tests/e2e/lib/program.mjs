// Launching the real program in the world: a fresh HOME and runtime folder per profile, its
// log file read as it grows, signals, exit status. Every wait has a time limit.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { showOnFailure } from './cases.mjs';
import { matches, readLog } from './log.mjs';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const QEL_BIN = path.resolve(repoRoot, process.env.QEL_BIN ?? 'build/qel-desktop');
export const IDENTIFIER = 'com.qelvora.desktop';
// The build setting QEL_LOCAL_ORIGIN of the default build.
export const LOCAL_ORIGIN = 'qel://localhost';

// The scenarios need the world's names, certificates and display. Outside it, or in the world
// of the other desktop, every scenario of a file fails with the reason: call this in a `beforeEach`.
export function inWorld(desktop = 'x11') {
  if (!process.env.WORLD_TMP) {
    throw new Error(`needs the test world: run it by tests/e2e/run${desktop === 'wayland' ? ' --wayland' : ' FILE.test.mjs'} (as root)`);
  }
  const here = process.env.WORLD_DESKTOP ?? 'x11';
  if (here !== desktop) {
    throw new Error(`needs the ${desktop} world, this is the ${here} one: tests/e2e/run${desktop === 'wayland' ? ' --wayland' : ''}`);
  }
  // What the scenarios type and click with.
  needTool(desktop === 'wayland' ? 'wtype' : 'xdotool');
}

// A tool that a scenario runs: its path, or an error that names it (a missing tool fails the
// scenario, it never skips it).
export function needTool(name) {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    if (!dir) continue;
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      if (fs.statSync(file).isFile()) return file;
    } catch { /* not here */ }
  }
  throw new Error(`missing ${name} (run tools/install-deps --test)`);
}

// The copy of the program that tests/e2e/run builds to trust a key made for the run, and that
// key's folder; without them the update scenarios fail with the reason.
export function updateBuild() {
  const bin = process.env.QEL_UPDATE_BIN;
  const keyDir = process.env.QEL_UPDATE_KEY_DIR;
  if (!bin || !keyDir || !fs.existsSync(bin)) {
    throw new Error('needs the update build that tests/e2e/run makes (QEL_UPDATE_BIN, QEL_UPDATE_KEY_DIR): '
      + 'run the scenario through tests/e2e/run, with QEL_BIN in a CMake build folder');
  }
  needTool('minisign');
  return { bin, keyDir };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One user of the program: HOME (so the application data folder is HOME/com.qelvora.desktop)
// and XDG_RUNTIME_DIR (where the single-instance socket lives). Two launches on one profile
// are the same user starting the program twice.
export function makeProfile() {
  const root = fs.mkdtempSync(path.join(process.env.WORLD_TMP ?? os.tmpdir(), 'e2e-'));
  const home = path.join(root, 'home');
  const runtimeDir = path.join(root, 'runtime');
  fs.mkdirSync(home);
  fs.mkdirSync(runtimeDir, { mode: 0o700 });
  const dataDir = path.join(home, IDENTIFIER);
  return {
    root, home, runtimeDir, dataDir,
    logPath: path.join(dataDir, 'qel-desktop.log'),
    settingsPath: path.join(dataDir, 'qel-agent.json'),
    cleanup: () => fs.rmSync(root, { recursive: true, force: true }),
  };
}

function programEnv(profile, extra) {
  const env = { ...process.env };
  // Nothing of the caller's own desktop session may leak in.
  for (const k of ['APPDATA', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME',
    'QEL_URL', 'QEL_NO_ONBOARD']) delete env[k];
  env.HOME = profile.home;
  env.XDG_RUNTIME_DIR = profile.runtimeDir;
  // A zone east of UTC, so that a log time written in local time shows.
  env.TZ = 'AST-3';
  // GTK and WebKit keep memory until exit on purpose; a sanitizer build would report it as leaks.
  env.ASAN_OPTIONS ??= 'detect_leaks=0';
  return { ...env, ...extra };
}

let launches = 0;

export class Program {
  // Starts the program binary (QEL_BIN unless `bin` names another copy); it runs in its own
  // process group so that stop() also ends the web processes it started.
  static launch(profile, { env = {}, args = [], bin = QEL_BIN } = {}) {
    if (!fs.existsSync(bin)) throw new Error(`no program at ${bin} (build it, or set QEL_BIN)`);
    const p = new Program(profile, env, args, bin);
    // A traced run's trace is its standard error: of that, more.
    showOnFailure(() => p.describe({ logLines: 10, errLines: 'QEL_TRACE' in env ? 40 : 4 }));
    return p;
  }

  constructor(profile, env, args, bin = QEL_BIN) {
    const n = ++launches;
    this.profile = profile;
    this.logPath = profile.logPath;
    this.stdoutPath = path.join(profile.root, `program-${n}.out`);
    this.stderrPath = path.join(profile.root, `program-${n}.err`);
    const out = fs.openSync(this.stdoutPath, 'w');
    const err = fs.openSync(this.stderrPath, 'w');
    this.startedAt = process.hrtime.bigint();
    this.bin = bin;
    this.child = spawn(bin, args, {
      env: programEnv(profile, env), cwd: profile.root, stdio: ['ignore', out, err], detached: true,
    });
    fs.closeSync(out);
    fs.closeSync(err);
    this.pid = this.child.pid;
    this.status = null;
    this.exited = new Promise((resolve) => {
      this.child.on('exit', (code, signal) => resolve((this.status = { code, signal })));
      this.child.on('error', (e) => resolve((this.status = { code: null, signal: null, error: e })));
    });
  }

  get running() { return this.status === null; }

  log() { return readLog(this.logPath); }

  // The first log entry after index `after` that matches { tag, message }.
  async waitForLog(want, { timeoutMs = 15000, after = -1 } = {}) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const gone = !this.running;  // read before the log, so a last line is not missed
      const hit = this.log().find((e) => e.index > after && matches(e, want));
      if (hit) return hit;
      if (gone) {
        throw new Error(`no log line ${describeWant(want)}: pid ${this.pid} ended with ${JSON.stringify(this.status)}\n${this.describe()}`);
      }
      if (Date.now() > until) {
        throw new Error(`no log line ${describeWant(want)} within ${timeoutMs} ms\n${this.describe()}`);
      }
      await sleep(50);
    }
  }

  signal(sig) { process.kill(this.pid, sig); }

  async waitExit({ timeoutMs = 10000 } = {}) {
    const timer = sleep(timeoutMs).then(() => null);
    const status = await Promise.race([this.exited, timer]);
    if (!status) throw new Error(`pid ${this.pid} still running after ${timeoutMs} ms\n${this.describe()}`);
    return status;
  }

  // Ends the program and whatever it started; safe to call at any time.
  async stop() {
    if (this.running) {
      try { process.kill(-this.pid, 'SIGKILL'); } catch { /* already gone */ }
      await this.waitExit({ timeoutMs: 5000 });
    } else {
      try { process.kill(-this.pid, 'SIGKILL'); } catch { /* nothing left of the group */ }
    }
  }

  // The log and standard error, for failure messages.
  describe({ logLines = 40, errLines = 40 } = {}) {
    const read = (f) => { try { return fs.readFileSync(f, 'utf8'); } catch { return ''; } };
    const tail = (t, n) => t.replace(/\n$/, '').split('\n').slice(-n).join('\n');
    return `--- ${this.logPath}\n${tail(read(this.logPath), logLines)}\n--- stderr of pid ${this.pid}\n${tail(read(this.stderrPath), errLines)}`;
  }
}

function describeWant({ tag, message }) {
  return `${tag ?? '*'} | ${message === undefined ? '*' : message instanceof RegExp ? message : JSON.stringify(message)}`;
}
