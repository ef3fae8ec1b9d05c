// The self-update flow of the real program against the world's update server: the check, the
// download over verified TLS, the signature check with the build's key, the install in place of
// the program's own file and the restart into it. The program under test is the copy that
// tests/e2e/run builds with a key made for the run; each scenario runs its own copy of it,
// since an install replaces the file. A small shell script stands in for the new version.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { fakeServer } from './lib/fake_server.mjs';
import { InspectorSession, freePort, inspectorEnv, waitForTarget } from './lib/inspector.mjs';
import { LOCAL_ORIGIN, Program, inWorld, makeProfile, updateBuild } from './lib/program.mjs';
import { waitFor } from './lib/session.mjs';
import { said, texts } from './lib/texts.mjs';
import { NEXT } from '../version.mjs';

const UPDATE_BIN = process.env.QEL_UPDATE_BIN;
const KEY_DIR = process.env.QEL_UPDATE_KEY_DIR;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const updateHost = () => process.env.WORLD_HOSTS.split(' ')[2];
const companyHost = () => process.env.WORLD_HOSTS.split(' ')[0];
const packageUrl = (name) => `https://${updateHost()}/desktop/packages/${name}`;
const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

const t = {
  upToDate: said('update::update_texts::kUpToDate'),
  upToDateLog: 'لا تحديث — النسخة الأحدث',
  offeredLog: (v) => `يتوفّر ${v} — بدء التنزيل والتثبيت`,
  downloadedLog: 'اكتمل التنزيل — بدء التثبيت',
  installedLog: (v, n) => `ثُبّت ${v} (${n} بايت)`,
  deferred: (v) => said('update::update_texts::kDeferred', v),
  onShow: (text) => `فحص عند الإظهار: ${text}`,
  restartLog: 'إعادة تشغيل لتطبيق التحديث',
  // The error sits in an isolate inside the Arabic sentence.
  checkFailed: (e) => said('update::update_texts::kCheckFailed', `\u2068${e}\u2069`),
  checkFailedLog: (e) => `تعذّر الفحص: ${e}`,
  failed: (v, e) => said('update::update_texts::kFailed', v, `\u2068${e}\u2069`),
};

// The stand-in for the new version: it notes how it was started.
const NEW_PROGRAM = '#!/bin/sh\nprintf \'%s\\n\' "$0" "$@" > "$HOME/new-version-ran"\n';

function minisign(args) {
  execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// The minisign signature of `bytes` made for release `version`, as the manifest carries it (the
// signature file in base64). Its trusted comment names the release, as the program requires.
function sign(bytes, keyFile, scratch, version) {
  const file = path.join(scratch, `package-${crypto.randomUUID()}`);
  fs.writeFileSync(file, bytes);
  minisign(['-S', '-W', '-s', keyFile, '-m', file, '-x', `${file}.minisig`, '-t', `qel-desktop ${version}`]);
  return fs.readFileSync(`${file}.minisig`).toString('base64');
}

function manifest(version, name, signature) {
  return {
    version, notes: 'fixes', pub_date: '2025-05-01T08:00:00Z',
    platforms: { 'linux-x86_64': { url: packageUrl(name), signature } },
  };
}

async function fixture(t, env = {}) {
  const profile = makeProfile();
  const programs = [];
  t.after(async () => { for (const p of programs) await p.stop(); });
  await fakeServer.reset();
  // The program's own copy: the install replaces it.
  const bin = path.join(profile.root, 'bin', 'qel-desktop');
  fs.mkdirSync(path.dirname(bin));
  fs.copyFileSync(UPDATE_BIN, bin);
  fs.chmodSync(bin, 0o755);
  const port = await freePort();
  const launch = () => {
    const p = Program.launch(profile, { env: { ...inspectorEnv(port), ...env }, bin });
    programs.push(p);
    return p;
  };
  const p = launch();
  await p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
  return { profile, bin, port, p, launch, marker: path.join(profile.home, 'new-version-ran') };
}

// The settings page's call, made from a page of the local origin (the tab bar) through WebKit's
// inspector; resolves with {ok} or {err}. With `answer: false` it only starts the call.
async function checkUpdate(port, { answer = true, timeoutMs = 60000 } = {}) {
  const target = await waitForTarget(port, (v) => v.url.startsWith(`${LOCAL_ORIGIN}/`));
  const page = await InspectorSession.open(port, target);
  try {
    await page.evaluate(`(() => {
      window.__updateAnswer = null;
      window.__QEL_SHELL.core.invoke('check_update').then(
        (v) => { window.__updateAnswer = { ok: v }; }, (e) => { window.__updateAnswer = { err: String(e) }; });
    })()`);
    if (!answer) return null;
    const until = Date.now() + timeoutMs;
    for (;;) {
      const got = await page.evaluate('window.__updateAnswer');
      if (got) return got;
      if (Date.now() > until) throw new Error(`check_update gave no answer within ${timeoutMs} ms`);
      await sleep(100);
    }
  } finally {
    page.close();
  }
}

async function waitForFile(file, { timeoutMs = 15000 } = {}) {
  const until = Date.now() + timeoutMs;
  while (!fs.existsSync(file)) {
    if (Date.now() > until) throw new Error(`${file} did not appear within ${timeoutMs} ms`);
    await sleep(50);
  }
  await sleep(100);  // the script's one write
  return fs.readFileSync(file, 'utf8');
}

const linesAfter = (p, index) => p.log().filter((e) => e.index > index && ['update', 'UPDATE-FAIL'].includes(e.tag));

describe('self-update', () => {
  beforeEach(() => { inWorld(); updateBuild(); });
  test('no newer version: the request resolves with the up-to-date text', async (tt) => {
    const { p, port } = await fixture(tt);
    assert.deepEqual(await checkUpdate(port), { ok: t.upToDate });
    await p.waitForLog({ tag: 'update', message: t.upToDateLog });
    const asked = await fakeServer.requests('/desktop/latest.json');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].host, updateHost());
    assert.equal(asked[0].scheme, 'https');
  });

  test('a failed check resolves with the error inside the success text', async (tt) => {
    const { p, port } = await fixture(tt);
    await fakeServer.update({ manifest_status: 503, manifest: 'busy' });
    const error = 'ردّ خادم التحديثات على طلب بيان الإصدار بالحالة 503';
    assert.deepEqual(await checkUpdate(port), { ok: t.checkFailed(error) });
    await p.waitForLog({ tag: 'update', message: t.checkFailedLog(error) });
  });

  test('a download answered with 404 is an install failure; the program stays', async (tt) => {
    const { p, port, bin, profile } = await fixture(tt);
    const before = sha256(bin);
    const signature = sign(NEW_PROGRAM, path.join(KEY_DIR, 'update.key'), profile.root, NEXT);
    await fakeServer.update({ manifest: manifest(NEXT, 'missing', signature) });
    const error = 'Download request failed with status: 404';
    assert.deepEqual(await checkUpdate(port), { err: t.failed(NEXT, error) });
    await p.waitForLog({ tag: 'UPDATE-FAIL', message: `${NEXT}: ${error}` });
    const fetched = await fakeServer.requests('/desktop/packages/missing');
    assert.equal(fetched.length, 1);
    assert.equal(fetched[0].headers.accept, 'application/octet-stream');
    assert.equal(sha256(bin), before);
    assert.deepEqual(fs.readdirSync(path.dirname(bin)), ['qel-desktop']);
  });

  test('a package signed with another key is refused and nothing is installed', async (tt) => {
    const { p, port, bin, profile } = await fixture(tt);
    const before = sha256(bin);
    const other = path.join(profile.root, 'other-key');
    fs.mkdirSync(other);
    minisign(['-G', '-W', '-p', path.join(other, 'k.pub'), '-s', path.join(other, 'k.key')]);
    await fakeServer.update({
      manifest: manifest(NEXT, `qel-desktop-${NEXT}`, sign(NEW_PROGRAM, path.join(other, 'k.key'), other, NEXT)),
      packages: { [`qel-desktop-${NEXT}`]: Buffer.from(NEW_PROGRAM).toString('base64') },
    });
    const answer = await checkUpdate(port);
    // The reason runs on past the words checked here, so the isolate that closes it is left out.
    const prefix = t.failed(NEXT, 'signature verification failed: ').replace(/\u2069$/, '');
    assert.ok(answer.err?.startsWith(prefix) && answer.err.endsWith('\u2069'), JSON.stringify(answer));
    const fail = await p.waitForLog({ tag: 'UPDATE-FAIL' });
    assert.match(fail.message, /^0\.5\.7: signature verification failed: /);
    assert.equal(sha256(bin), before);
    assert.deepEqual(fs.readdirSync(path.dirname(bin)), ['qel-desktop']);
    assert.ok(p.running);
  });

  test('showing the main window installs in the background; a request then restarts into it', async (tt) => {
    const { p, port, bin, launch, marker, profile } = await fixture(tt);
    await fakeServer.update({
      manifest: manifest(NEXT, `qel-desktop-${NEXT}`, sign(NEW_PROGRAM, path.join(KEY_DIR, 'update.key'), profile.root, NEXT)),
      packages: { [`qel-desktop-${NEXT}`]: Buffer.from(NEW_PROGRAM).toString('base64') },
    });
    const start = p.log().length - 1;
    // A second launch shows the main window, and the first showing starts a check.
    const second = launch();
    assert.equal((await second.waitExit({ timeoutMs: 15000 })).code, 0, second.describe());
    await p.waitForLog({ tag: 'update', message: t.onShow(t.deferred(NEXT)) }, { timeoutMs: 30000, after: start });
    assert.deepEqual(linesAfter(p, start).map((e) => e.message), [
      t.offeredLog(NEXT), t.downloadedLog, t.installedLog(NEXT, Buffer.byteLength(NEW_PROGRAM)),
      t.onShow(t.deferred(NEXT)),
    ]);
    assert.equal(fs.readFileSync(bin, 'utf8'), NEW_PROGRAM);
    assert.equal(fs.statSync(bin).mode & 0o777, 0o755);
    assert.ok(p.running, 'a background install leaves the running version running');
    assert.ok(!fs.existsSync(marker));

    // The version is already in place: the request restarts into it without fetching it again.
    const before = p.log().length - 1;
    await checkUpdate(port, { answer: false });
    assert.equal((await p.waitExit({ timeoutMs: 20000 })).code, 0, p.describe());
    assert.equal((await waitForFile(marker)).split('\n')[0], bin);
    assert.deepEqual(linesAfter(p, before).map((e) => e.message), [t.restartLog]);
    assert.equal((await fakeServer.requests(`/desktop/packages/qel-desktop-${NEXT}`)).length, 1);
  });

  test('a request installs the new version and restarts into it', async (tt) => {
    const { p, port, bin, marker, profile } = await fixture(tt);
    await fakeServer.update({
      manifest: manifest(NEXT, `qel-desktop-${NEXT}`, sign(NEW_PROGRAM, path.join(KEY_DIR, 'update.key'), profile.root, NEXT)),
      packages: { [`qel-desktop-${NEXT}`]: Buffer.from(NEW_PROGRAM).toString('base64') },
    });
    const start = p.log().length - 1;
    await checkUpdate(port, { answer: false });
    assert.equal((await p.waitExit({ timeoutMs: 30000 })).code, 0, p.describe());
    assert.equal((await waitForFile(marker)).split('\n')[0], bin, 'the new version runs from the program\'s own path');
    assert.deepEqual(linesAfter(p, start).map((e) => e.message), [
      t.offeredLog(NEXT), t.downloadedLog, t.installedLog(NEXT, Buffer.byteLength(NEW_PROGRAM)), t.restartLog,
    ]);
    assert.equal(fs.readFileSync(bin, 'utf8'), NEW_PROGRAM);
  });
  test('a package signed for another version is refused before it is fetched', async (tt) => {
    const { p, port, bin, profile } = await fixture(tt);
    const before = sha256(bin);
    // The package and signature of an older release, offered as a newer one.
    await fakeServer.update({
      manifest: manifest('0.9.9', 'qel-desktop-0.5.4', sign(NEW_PROGRAM, path.join(KEY_DIR, 'update.key'), profile.root, '0.5.4')),
      packages: { 'qel-desktop-0.5.4': Buffer.from(NEW_PROGRAM).toString('base64') },
    });
    const reason = 'التوقيع لإصدار آخر: تعليقه الموثوق "qel-desktop 0.5.4" وكان المنتظر "qel-desktop 0.9.9"';
    assert.deepEqual(await checkUpdate(port), { err: t.failed('0.9.9', reason) });
    await p.waitForLog({ tag: 'UPDATE-FAIL', message: `0.9.9: ${reason}` });
    assert.equal((await fakeServer.requests('/desktop/packages/qel-desktop-0.5.4')).length, 0);
    assert.equal(sha256(bin), before);
    assert.deepEqual(fs.readdirSync(path.dirname(bin)), ['qel-desktop']);
  });

  // What a reply may cost the program: its peak resident memory in MiB.
  const peakMiB = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
  const rssMiB = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

  test('a manifest or a package past its bound, or trickling, is refused in time; memory stays bounded', async (tt) => {
    // A sanitised build keeps what was freed for a while (256 MiB by default): kept small here, so
    // that what is measured is what the program holds.
    const { p, port, bin, profile } = await fixture(tt, { ASAN_OPTIONS: 'detect_leaks=0:quarantine_size_mb=4' });
    const before = sha256(bin);
    const rss = rssMiB(p.pid);
    const name = `qel-desktop-${NEXT}`;
    await fakeServer.update({
      manifest: manifest(NEXT, name, sign(NEW_PROGRAM, path.join(KEY_DIR, 'update.key'), profile.root, NEXT)),
    });
    const host = updateHost();
    const tooSlow = 'الردّ يصل ببطء شديد — الشبكة أو الخادم شبه متوقف';
    const cases = [
      { what: '1 GB package, announced', script: { stream: { bytes: 1e9 } },
        want: t.failed(NEXT, 'حزمة التحديث أكبر من الحدّ المسموح (256 MiB) فلم تُثبَّت'), within: 15000 },
      { what: '1 GB package, not announced', script: { stream: { bytes: 1e9, length: false } },
        want: t.failed(NEXT, 'حزمة التحديث أكبر من الحدّ المسموح (256 MiB) فلم تُثبَّت'), within: 60000 },
      { what: 'package at 2 bytes/s', script: { stream: { bytes: 1e6, bytes_per_second: 2 } },
        want: (a) => a.err?.startsWith(t.failed(NEXT, `network: ${tooSlow} (`).replace(/\u2069$/, '')), within: 45000 },
    ];
    for (const c of cases) {
      await fakeServer.script({ method: 'GET', path: `/desktop/packages/${name}`, host, times: 1, ...c.script });
      const start = Date.now();
      const answer = await checkUpdate(port, { timeoutMs: c.within + 15000 });
      const took = Date.now() - start;
      if (typeof c.want === 'function') assert.ok(c.want(answer), `${c.what}: ${JSON.stringify(answer)}`);
      else assert.deepEqual(answer, { err: c.want }, c.what);
      assert.ok(took < c.within, `${c.what}: refused after ${took} ms`);
      // The part that came is gone; the program is as it was.
      assert.deepEqual(fs.readdirSync(path.dirname(bin)), ['qel-desktop'], c.what);
      assert.equal(sha256(bin), before, c.what);
    }
    // A manifest past its bound: not read on.
    await fakeServer.script({ method: 'GET', path: '/desktop/latest.json', host, times: 1, stream: { bytes: 100e6, length: false } });
    assert.deepEqual(await checkUpdate(port), { ok: t.checkFailed('بيان الإصدار أكبر من الحدّ المسموح (1 MiB) فلم يُقرأ') });
    assert.ok(peakMiB(p.pid) < rss + 150, `peak ${peakMiB(p.pid)} MiB from ${rss} MiB`);
    assert.ok(p.running);
  });

  // Redirects follow the rule of every other request of the program: within the origin of the
  // URL asked for, never to another host, for the manifest as for the package.
  test('a redirect to another host is refused for the manifest and the package; one within the host is followed', async (tt) => {
    const { port, bin, profile } = await fixture(tt);
    const before = sha256(bin);
    const host = updateHost();
    const away = `https://${companyHost()}`;
    const refused = `network: الخادم حوّل الطلب إلى خادم آخر فلم يُتابَع (redirected to another host: ${away})`;

    await fakeServer.script({ method: 'GET', path: '/desktop/latest.json', host, times: 1, status: 302,
      headers: { location: `${away}/desktop/latest.json` } });
    assert.deepEqual(await checkUpdate(port), { ok: t.checkFailed(refused) });

    await fakeServer.script({ method: 'GET', path: '/desktop/latest.json', host, times: 1, status: 302,
      headers: { location: `https://${host}/desktop/moved.json` } });
    await fakeServer.script({ method: 'GET', path: '/desktop/moved.json', host, times: 1,
      json: { version: '0.5.6', url: packageUrl('x'), signature: 'S' } });
    assert.deepEqual(await checkUpdate(port), { ok: t.upToDate });

    const name = 'qel-desktop-0.5.7';
    await fakeServer.update({
      manifest: manifest('0.5.7', name, sign(NEW_PROGRAM, path.join(KEY_DIR, 'update.key'), profile.root, '0.5.7')),
      packages: { [name]: Buffer.from(NEW_PROGRAM).toString('base64') },
    });
    await fakeServer.script({ method: 'GET', path: `/desktop/packages/${name}`, host, times: 1, status: 307,
      headers: { location: `${away}/desktop/packages/${name}` } });
    assert.deepEqual(await checkUpdate(port), { err: t.failed('0.5.7', refused) });
    for (const p of ['/desktop/latest.json', `/desktop/packages/${name}`])
      assert.deepEqual((await fakeServer.requests(p)).map((r) => r.host).filter((h) => h !== host), [], p);
    assert.equal(sha256(bin), before);
    assert.deepEqual(fs.readdirSync(path.dirname(bin)), ['qel-desktop']);
  });

  // A kill halfway through a download leaves the part beside the program; the next start removes it.
  test('a kill during a download, then a start: the part is gone and the program is as it was', async (tt) => {
    const { p, port, bin, profile, launch } = await fixture(tt);
    const before = sha256(bin);
    const name = 'qel-desktop-0.5.7';
    await fakeServer.update({
      manifest: manifest('0.5.7', name, sign(NEW_PROGRAM, path.join(KEY_DIR, 'update.key'), profile.root, '0.5.7')),
    });
    await fakeServer.script({ method: 'GET', path: `/desktop/packages/${name}`, host: updateHost(), times: 1,
      stream: { bytes: 200e6, bytes_per_second: 4e6 } });
    await checkUpdate(port, { answer: false });
    const folder = path.dirname(bin);
    const part = await waitFor('a part of the download on disk', () => {
      const found = fs.readdirSync(folder).find((n) => n.startsWith('.qel-desktop.update-'));
      return found && fs.statSync(path.join(folder, found)).size > 1e6 ? found : undefined;
    }, { timeoutMs: 30000 });
    p.signal('SIGKILL');
    await p.waitExit({ timeoutMs: 10000 });
    assert.ok(fs.existsSync(path.join(folder, part)), 'the killed download left its part');

    const next = launch();
    await next.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 30000 });
    await waitFor('the part removed', () => (fs.readdirSync(folder).length === 1 ? true : undefined), { timeoutMs: 15000 });
    assert.deepEqual(fs.readdirSync(folder), ['qel-desktop']);
    assert.equal(sha256(bin), before);
  });

  test('the check on showing and a request do not download side by side', async (tt) => {
    const { p, port, launch, profile } = await fixture(tt);
    const name = `qel-desktop-${NEXT}`;
    await fakeServer.update({
      manifest: manifest(NEXT, name, sign(NEW_PROGRAM, path.join(KEY_DIR, 'update.key'), profile.root, NEXT)),
      packages: { [name]: Buffer.from(NEW_PROGRAM).toString('base64') },
    });
    // The package comes slowly (well above the low-speed limit), so the first flow is still under way.
    await fakeServer.script({ method: 'GET', path: `/desktop/packages/${name}`, host: updateHost(), delay_ms: 4000,
      body_base64: Buffer.from(NEW_PROGRAM).toString('base64') });
    const second = launch();
    assert.equal((await second.waitExit({ timeoutMs: 15000 })).code, 0, second.describe());
    await fakeServer.waitForRequests(`/desktop/packages/${name}`, 1);
    assert.deepEqual(await checkUpdate(port), { ok: said('update::update_texts::kBusy') });
    await p.waitForLog({ tag: 'update', message: t.onShow(t.deferred(NEXT)) }, { timeoutMs: 30000 });
    assert.equal((await fakeServer.requests(`/desktop/packages/${name}`)).length, 1);
  });
});
