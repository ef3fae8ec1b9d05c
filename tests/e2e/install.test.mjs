// The program installed for one user as tools/install puts it in a prefix: its desktop entry and
// icons as the desktop reads them, the autostart entry naming the installed file, the windows'
// class, the self-update into the installed file, and the uninstall. XDG_DATA_HOME is the
// prefix's share folder (as ~/.local/share is ~/.local's) and XDG_CONFIG_HOME a scratch folder.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { fakeServer } from './lib/fake_server.mjs';
import { InspectorSession, freePort, inspectorEnv, waitForTarget } from './lib/inspector.mjs';
import { IDENTIFIER, LOCAL_ORIGIN, Program, QEL_BIN, inWorld, makeProfile, repoRoot, updateBuild } from './lib/program.mjs';
import { sleep, waitFor } from './lib/session.mjs';
import { said, texts } from './lib/texts.mjs';
import { findWindows, waitForWindow } from './lib/x11.mjs';
import { NEXT } from '../version.mjs';

const run = promisify(execFile);
const UPDATE_BIN = process.env.QEL_UPDATE_BIN;
const KEY_DIR = process.env.QEL_UPDATE_KEY_DIR;
const haveUpdateBuild = Boolean(UPDATE_BIN && KEY_DIR && fs.existsSync(UPDATE_BIN));
// The build folder to install from: the update build's when there is one (its key is the test's).
const BUILD = path.dirname(haveUpdateBuild ? UPDATE_BIN : QEL_BIN);

const ENTRY = `${IDENTIFIER}.desktop`;
const ICON_SIZES = [16, 32, 128, 256];
// The desktop entry's actions, in its order: the tray menu's items for a desktop without a tray.
const ACTIONS = ['open', 'newtab', 'settings', 'enroll', 'capture', 'update', 'quit'];
const t = {
  managed: said('update::update_texts::kManaged'),
  managedLog: (why) => `لا تحديث ذاتي — ${why}`,
  deferred: (v) => said('update::update_texts::kDeferred', v),
  onShow: (text) => `فحص عند الإظهار: ${text}`,
};
const NEW_PROGRAM = '#!/bin/sh\nprintf \'%s\\n\' "$0" "$@" > "$HOME/new-version-ran"\n';

function installTool(args, env = {}) {
  return run(path.join(repoRoot, 'tools/install'), args, { env: { ...process.env, ...env }, timeout: 60000 });
}

// Every file below `root`, relative to it, sorted.
function filesUnder(root) {
  if (!fs.existsSync(root)) return [];
  return fs.readdirSync(root, { recursive: true, withFileTypes: true })
    .filter((e) => !e.isDirectory())
    .map((e) => path.relative(root, path.join(e.parentPath ?? e.path, e.name)))
    .sort();
}

const pngSize = (file) => {
  const b = fs.readFileSync(file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
};

// The keys of one group of a desktop entry ([Desktop Entry] unless named).
function entryKeys(file, group = 'Desktop Entry') {
  const keys = {};
  let inGroup = false;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    const g = /^\[(.*)\]$/.exec(line);
    if (g) inGroup = g[1] === group;
    const m = /^([A-Za-z0-9-]+(?:\[[^\]]+\])?)=(.*)$/.exec(line);
    if (m && inGroup) keys[m[1]] = m[2];
  }
  return keys;
}

// What the desktop makes of the entry and the icon: GIO's look-up of the entry by its name and
// GTK's icon theme, with the prefix's share folder as the user's data folder.
async function desktopView(dataHome) {
  const script = `
import json, gi
gi.require_version('Gtk', '3.0')
from gi.repository import Gio, Gtk
try:
    info = Gio.DesktopAppInfo.new(${JSON.stringify(ENTRY)})
except TypeError:  # no such entry
    info = None
theme = Gtk.IconTheme.get_default()
icons = {}
for size in ${JSON.stringify(ICON_SIZES)}:
    found = theme.lookup_icon(${JSON.stringify(IDENTIFIER)}, size, 0)
    icons[size] = found.get_filename() if found else None
print(json.dumps({
    'found': info is not None,
    'file': info.get_filename() if info else None,
    'command': info.get_commandline() if info else None,
    'wm_class': info.get_startup_wm_class() if info else None,
    'single': info.get_boolean('X-GNOME-SingleWindow') if info else None,
    'actions': info.list_actions() if info else None,
    'shown': info.should_show() if info else None,
    'icons': icons,
}))`;
  // Debian's python, which python3-gi serves.
  const { stdout } = await run('/usr/bin/python3', ['-c', script], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, XDG_DATA_DIRS: '/usr/share' }, timeout: 20000,
  });
  return JSON.parse(stdout);
}

// desktop-file-validate's complaints, every one of them: the entry keeps to the format that
// Debian 12's validator knows (1.4), with "X-" before any key it does not.
function validate(file) {
  try {
    execFileSync('desktop-file-validate', ['--no-hints', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    return [];
  } catch (e) {
    return `${e.stdout}${e.stderr}`.split('\n').filter((l) => l);
  }
}

// The program's Exec as the autostart entry writes it (a quoted path), read back.
function autostartProgram(file) {
  const exec = entryKeys(file).Exec;
  const m = /^"((?:[^"\\]|\\\\.)*)"$/.exec(exec ?? '');
  assert.ok(m, `Exec of ${file}: ${exec}`);
  return m[1].replace(/\\\\(.)/g, '$1');
}

// One command of the settings page, called from a page of the local origin; resolves with
// {ok} or {err}, or at once with nothing when `answer` is false.
async function invoke(port, command, args = {}, { answer = true, timeoutMs = 60000 } = {}) {
  // On a loaded machine the inspector sometimes offers no page on the first connection.
  let page;
  for (let attempt = 1; !page; attempt++) {
    const target = await waitForTarget(port, (v) => v.url.startsWith(`${LOCAL_ORIGIN}/`));
    try {
      page = await InspectorSession.open(port, target);
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
  try {
    await page.evaluate(`(() => {
      window.__answer = null;
      window.__QEL_SHELL.core.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(
        (v) => { window.__answer = { ok: v === undefined ? null : v }; }, (e) => { window.__answer = { err: String(e) }; });
    })()`);
    if (!answer) return null;
    const until = Date.now() + timeoutMs;
    for (;;) {
      const got = await page.evaluate('window.__answer');
      if (got) return got;
      if (Date.now() > until) throw new Error(`${command} gave no answer within ${timeoutMs} ms`);
      await sleep(100);
    }
  } finally {
    page.close();
  }
}

// Signed for release `version`: the trusted comment names it, as the program requires.
function sign(bytes, scratch, version) {
  const file = path.join(scratch, `package-${crypto.randomUUID()}`);
  fs.writeFileSync(file, bytes);
  execFileSync('minisign', ['-S', '-W', '-s', path.join(KEY_DIR, 'update.key'), '-m', file, '-x', `${file}.minisig`,
    '-t', `qel-desktop ${version}`],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  return fs.readFileSync(`${file}.minisig`).toString('base64');
}

function world(tt) {
  const profile = makeProfile();
  const prefix = path.join(profile.root, 'prefix');
  const config = path.join(profile.root, 'config');
  const dataHome = path.join(prefix, 'share');
  const programs = [];
  const undo = [];  // run before the folders go
  tt.after(async () => {
    for (const p of programs) await p.stop();
    for (const u of undo.reverse()) u();
    profile.cleanup();
  });
  const env = { HOME: profile.home, XDG_CONFIG_HOME: config, XDG_DATA_HOME: dataHome };
  const bin = path.join(prefix, 'bin', 'qel-desktop');
  const launch = (port) => {
    const p = Program.launch(profile, { bin, env: { ...env, ...inspectorEnv(port) } });
    programs.push(p);
    return p;
  };
  return { profile, prefix, config, dataHome, env, bin, launch, undo, autostart: path.join(config, 'autostart', 'qel-desktop.desktop') };
}

describe('installed for one user', () => {
  beforeEach(() => {
    inWorld();
    if (!fs.existsSync(path.join(BUILD, 'cmake_install.cmake'))) throw new Error(`${BUILD} is not a CMake build folder, which tools/install needs`);
  });

  test('menu entry, icons, autostart and window class; an update lands in the installed file; uninstall removes it all',
    async (tt) => {
      updateBuild();
      await fakeServer.reset();
      const w = world(tt);
      await installTool(['--build', BUILD, '--prefix', w.prefix], w.env);

      const installed = filesUnder(w.prefix);
      const ours = ['bin/qel-desktop', `share/applications/${ENTRY}`,
        ...ICON_SIZES.map((s) => `share/icons/hicolor/${s}x${s}/apps/${IDENTIFIER}.png`)];
      for (const f of ours) assert.ok(installed.includes(f), `${f} installed: ${installed.join(' ')}`);
      for (const s of ICON_SIZES) assert.deepEqual(pngSize(path.join(w.dataHome, `icons/hicolor/${s}x${s}/apps/${IDENTIFIER}.png`)), [s, s]);
      assert.ok(installed.includes('share/icons/hicolor/icon-theme.cache'), 'the icon cache is refreshed');

      const entryFile = path.join(w.dataHome, 'applications', ENTRY);
      assert.deepEqual(validate(entryFile), []);
      const keys = entryKeys(entryFile);
      assert.equal(keys.Exec, `"${w.bin}"`);
      assert.equal(keys.Icon, IDENTIFIER);
      assert.equal(keys.StartupWMClass, IDENTIFIER);
      assert.equal(keys['X-GNOME-SingleWindow'], 'true');
      // Only then does a launch get an activation token, with which the running window comes forward.
      assert.equal(keys.StartupNotify, 'true');
      for (const action of ACTIONS)
        assert.equal(entryKeys(entryFile, `Desktop Action ${action}`).Exec, `"${w.bin}" --action=${action}`);
      assert.match(keys.Categories, /^Office;/);
      assert.ok(keys.Comment && /[\u0600-\u06ff]/.test(keys['Comment[ar]'] ?? ''), JSON.stringify(keys));
      const view = await desktopView(w.dataHome);
      assert.deepEqual(view, {
        found: true, file: entryFile, command: `"${w.bin}"`, wm_class: IDENTIFIER, single: true, shown: true,
        actions: ACTIONS,
        icons: Object.fromEntries(ICON_SIZES.map((s) => [s, path.join(w.dataHome, `icons/hicolor/${s}x${s}/apps/${IDENTIFIER}.png`)])),
      });

      // An autostart entry left by a copy elsewhere (a checkout's build) is written anew.
      fs.mkdirSync(path.dirname(w.autostart), { recursive: true });
      fs.writeFileSync(w.autostart, '[Desktop Entry]\nType=Application\nName=QEL Desktop\nExec="/src/qel/build/release/qel-desktop"\n');
      const port = await freePort();
      const p = w.launch(port);
      await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
      assert.equal(autostartProgram(w.autostart), w.bin);

      await waitForWindow({ pid: p.pid });
      const windows = await findWindows({ pid: p.pid });
      for (const id of windows) {
        const { stdout } = await run('xprop', ['-id', id, 'WM_CLASS', '_NET_WM_PID'], { timeout: 5000 });
        assert.match(stdout, new RegExp(`WM_CLASS\\(STRING\\) = "${IDENTIFIER}", "${IDENTIFIER}"`), stdout);
        assert.match(stdout, new RegExp(`_NET_WM_PID\\(CARDINAL\\) = ${p.pid}\\b`), stdout);
      }

      await assert.rejects(installTool(['--uninstall', '--prefix', w.prefix], w.env), (e) => {
        assert.match(e.stderr, new RegExp(`${w.bin} is running \\(pid ${p.pid}\\): quit it from its tray menu first`));
        return true;
      });
      assert.deepEqual(filesUnder(w.prefix), installed, 'a refused uninstall removes nothing');

      // A background update (the check when a second launch shows the window) replaces the installed file.
      await fakeServer.update({
        manifest: { version: NEXT, platforms: { 'linux-x86_64': {
          url: `https://${process.env.WORLD_HOSTS.split(' ')[2]}/desktop/packages/qel-desktop-${NEXT}`,
          signature: sign(NEW_PROGRAM, w.profile.root, NEXT) } } },
        packages: { [`qel-desktop-${NEXT}`]: Buffer.from(NEW_PROGRAM).toString('base64') },
      });
      const second = w.launch(port + 1);
      assert.equal((await second.waitExit({ timeoutMs: 15000 })).code, 0, second.describe());
      await p.waitForLog({ tag: 'update', message: t.onShow(t.deferred(NEXT)) }, { timeoutMs: 30000 });
      assert.equal(fs.readFileSync(w.bin, 'utf8'), NEW_PROGRAM);

      // The running program's file is now a deleted one; switched off and on again, its
      // autostart entry still names the installed path.
      const settings = (autostart) => ({ serverUrl: '', deviceKey: '', agentEnabled: false, autostart });
      assert.deepEqual(await invoke(port, 'save_settings', settings(false)), { ok: null });
      assert.ok(!fs.existsSync(w.autostart));
      assert.deepEqual(await invoke(port, 'save_settings', settings(true)), { ok: null });
      assert.equal(autostartProgram(w.autostart), w.bin);

      // A request restarts into the installed file.
      await invoke(port, 'check_update', {}, { answer: false });
      assert.equal((await p.waitExit({ timeoutMs: 20000 })).code, 0, p.describe());
      const marker = path.join(w.profile.home, 'new-version-ran');
      const ran = await waitFor(`${marker} written`, () => {
        const text = fs.existsSync(marker) ? fs.readFileSync(marker, 'utf8') : '';
        return text.includes('\n') ? text : undefined;  // its one line, whole
      });
      assert.equal(ran.split('\n')[0], w.bin);

      const { stderr } = await installTool(['--uninstall', '--prefix', w.prefix], w.env);
      assert.deepEqual(filesUnder(w.prefix), []);
      assert.deepEqual(filesUnder(w.config), []);
      assert.match(stderr, /the data folder stays/);
      const kept = filesUnder(w.profile.dataDir);
      for (const f of ['qel-desktop.log', 'qel-agent.json']) assert.ok(kept.includes(f), `${f} kept: ${kept.join(' ')}`);
      assert.equal((await desktopView(w.dataHome)).found, false);
    });

  test('a copy the user cannot write says that updates come from the package manager, and fetches nothing', async (tt) => {
    await fakeServer.reset();
    const w = world(tt);
    await installTool(['--build', BUILD, '--prefix', w.prefix], w.env);
    // As a system package's folder is to its users (the world runs as root, whom only a
    // read-only mount stops).
    const binDir = path.dirname(w.bin);
    execFileSync('mount', ['--bind', binDir, binDir]);
    w.undo.push(() => execFileSync('umount', [binDir]));
    execFileSync('mount', ['-o', 'remount,bind,ro', binDir]);
    const port = await freePort();
    const p = w.launch(port);
    await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
    const before = p.log().length - 1;
    assert.deepEqual(await invoke(port, 'check_update'), { ok: t.managed });
    await p.waitForLog({ tag: 'update', message: t.managedLog(`cannot write to ${binDir}: Read-only file system`) }, { after: before });
    const updateHost = process.env.WORLD_HOSTS.split(' ')[2];
    assert.deepEqual((await fakeServer.requests()).filter((r) => r.host === updateHost), []);
  });
});
