// The company server out of reach, in the real program: the start page on a closed port, on a
// name that does not resolve, and behind a certificate from an authority the system does not
// trust. Each program runs in a mount namespace of its own with an /etc/hosts of its own; the
// test then makes the server reachable (a forwarder to the world's server, the missing name)
// and the page must come by itself.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { promisify } from 'node:util';
import { InspectorSession, freePort, inspectorEnv, waitForTarget } from './lib/inspector.mjs';
import { LOCAL_ORIGIN, Program, QEL_BIN, inWorld, makeProfile } from './lib/program.mjs';
import { COMPANY_HOST, chips, waitFor } from './lib/session.mjs';
import { said, texts } from './lib/texts.mjs';
import { CSRF, PASSWORD, USER } from '../fake_server/routes/odoo.mjs';

const run = promisify(execFile);

const t = {
  connTitle: said('injected.connTitle'),
  connTls: said('injected.connTls'),
  loadFailed: (reason) => new RegExp(`^تعذّر تحميل صفحة tab-1: ${reason} — https://${COMPANY_HOST.replace(/\./g, '\\.')}/web/login \\(.+\\)$`),
  refused: said('tabs::texts::kReasonRefused'),
  nameLookup: said('tabs::texts::kReasonNameLookup'),
  tls: said('tabs::texts::kReasonTls'),
};

const HOSTS_BASE = '127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n';

// A key and certificate for the company host, signed by a CA of its own that nobody trusts.
async function foreignCertificate(dir) {
  const file = (name) => path.join(dir, name);
  await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=Some Other CA', '-keyout', file('ca.key'), '-out', file('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign'], { timeout: 20000 });
  await run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-subj', `/CN=${COMPANY_HOST}`, '-keyout', file('server.key'), '-out', file('server.csr')], { timeout: 20000 });
  fs.writeFileSync(file('server.ext'), `subjectAltName=DNS:${COMPANY_HOST}\nextendedKeyUsage=serverAuth\n`);
  await run('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-days', '2', '-extfile', file('server.ext'), '-out', file('server.pem')], { timeout: 20000 });
  return { key: fs.readFileSync(file('server.key')), cert: fs.readFileSync(file('server.pem')) };
}

function listen(server, address) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(443, address, () => resolve(server));
  });
}

// From here on the address answers as the world's server does.
function forwarder(address) {
  const server = net.createServer((client) => {
    const upstream = net.connect(443, '127.0.0.1');
    client.pipe(upstream).pipe(client);
    const end = () => { client.destroy(); upstream.destroy(); };
    client.on('error', end);
    upstream.on('error', end);
  });
  return listen(server, address);
}

const close = (server) => new Promise((r) => (server ? server.close(() => r()) : r()));

// A forwarder that can be cut: the address stops answering and the connections through it end.
async function cuttableForwarder(address) {
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect(443, '127.0.0.1');
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on('close', () => sockets.delete(s));
    }
    client.pipe(upstream).pipe(client);
    const end = () => { client.destroy(); upstream.destroy(); };
    client.on('error', end);
    upstream.on('error', end);
  });
  await listen(server, address);
  return {
    server,
    cut: () => new Promise((r) => { server.close(() => r()); for (const s of sockets) s.destroy(); }),
  };
}

// The program with its own /etc/hosts (a file the test may rewrite), through the inspector.
async function launch(scratch, name, hosts, programs) {
  const profile = makeProfile();
  const hostsFile = path.join(scratch, `hosts-${name}`);
  fs.writeFileSync(hostsFile, hosts);
  const port = await freePort();
  const p = Program.launch(profile, {
    env: inspectorEnv(port),
    bin: '/usr/bin/unshare',
    args: ['--mount', '--', '/bin/sh', '-c', 'mount --bind "$0" /etc/hosts && exec "$@"', hostsFile, QEL_BIN],
  });
  programs.push(p);
  return { name, p, port, hostsFile };
}

async function openTab(c, sessions) {
  const open = async (pred) => {
    const s = await InspectorSession.open(c.port, await waitForTarget(c.port, pred, { timeoutMs: 30000 }));
    sessions.push(s);
    return s;
  };
  c.bar = await open((v) => v.url === `${LOCAL_ORIGIN}/tabs.html`);
  c.tab = await open((v) => v.url.startsWith(`https://${COMPANY_HOST}/`));
}

const overlayOf = (tab) => tab.evaluate(`(() => {
  const o = document.getElementById('qel-conn-overlay');
  return o ? JSON.stringify({ title: o.querySelector('h2').textContent,
    why: (o.querySelector('.qel-conn-why') || {}).textContent || null, body: document.body.children.length }) : null;
})()`).then((v) => (v ? JSON.parse(v) : undefined));

describe('server out of reach', () => {
  beforeEach(() => inWorld());
  // Odoo's web client registers a service worker that answers a navigation it cannot send with
  // its cached offline page, which looks like a live page: the program's card would never come.
  test('the web client\'s page, then the server gone: the card and its retries, not a cached offline page; back, the page',
    async (tt) => {
      const programs = [];
      const sessions = [];
      let fwd = await cuttableForwarder('127.0.0.4');
      tt.after(async () => {
        for (const s of sessions) s.close();
        for (const p of programs) await p.stop();
        await fwd.cut();
      });
      const scratch = fs.mkdtempSync(path.join(process.env.WORLD_TMP, 'unreachable-sw-'));
      const c = await launch(scratch, 'sw', `${HOSTS_BASE}127.0.0.4 ${COMPANY_HOST}\n`, programs);
      await c.p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 60000 });
      await openTab(c, sessions);
      await waitFor('the login page', async () =>
        ((await c.tab.evaluate("location.pathname + ' ' + document.readyState")) === '/web/login complete' ? true : undefined),
      { timeoutMs: 30000 });
      // a session as the login form gives it, then the web client's page (which registers the
      // worker wherever the engine lets it, and the worker keeps the offline page)
      await c.tab.evaluate(`fetch('/web/login', { method: 'POST', redirect: 'manual', body: new URLSearchParams(${JSON.stringify({
        csrf_token: CSRF, login: USER, password: PASSWORD, redirect: '/odoo' })}) }).then(() => { window.__in = true; })`);
      await waitFor('the session', async () => ((await c.tab.evaluate('window.__in === true')) ? true : undefined));
      await c.tab.evaluate("location.href = '/odoo/contacts/5'");
      await waitFor('the web client\'s page', async () =>
        ((await c.tab.evaluate("location.pathname + ' ' + document.readyState")) === '/odoo/contacts/5 complete' ? true : undefined),
      { timeoutMs: 30000 });
      await c.tab.evaluate(`(navigator.serviceWorker ? navigator.serviceWorker.ready.then(() => 'ready') : Promise.resolve('none'))
        .then((v) => { window.__worker = v; })`);
      await waitFor('the worker settled', async () => ((await c.tab.evaluate('window.__worker || ""')) || undefined),
        { timeoutMs: 20000 });

      await fwd.cut();
      await c.tab.evaluate('location.reload()');
      const look = await waitFor('the card', () => overlayOf(c.tab), { timeoutMs: 20000 });
      assert.equal(look.title, t.connTitle);
      assert.equal(await c.tab.evaluate('document.body.textContent.includes("You are offline")'), false, 'no cached offline page');

      fwd = await cuttableForwarder('127.0.0.4');
      await waitFor('the page by itself', async () => {
        let here;
        try {
          here = await c.tab.evaluate(`location.pathname + " " + !!document.querySelector('.o_action_manager') +
            " " + !!document.getElementById('qel-conn-overlay')`);
        } catch { here = null; }
        return here === '/odoo/contacts/5 true false' ? here : undefined;
      }, { timeoutMs: 40000, every: 250 });
    });

  test('closed port, unknown name, untrusted certificate: the overlay, a still tab, retries, then the page by itself',
    async (tt) => {
      const programs = [];
      const sessions = [];
      const servers = [];
      tt.after(async () => {
        for (const s of sessions) s.close();
        for (const p of programs) await p.stop();
        for (const s of servers) await close(s);
      });
      const scratch = fs.mkdtempSync(path.join(process.env.WORLD_TMP, 'unreachable-'));

      // The untrusted server counts the connections the program makes to it.
      const attempts = [];
      const foreign = https.createServer(await foreignCertificate(scratch), (req, res) => res.end('must not be shown'));
      foreign.on('connection', () => attempts.push(Date.now()));
      servers.push(await listen(foreign, '127.0.0.3'));

      const cases = [
        { ...await launch(scratch, 'refused', `${HOSTS_BASE}127.0.0.2 ${COMPANY_HOST}\n`, programs), reason: t.refused },
        { ...await launch(scratch, 'name', HOSTS_BASE, programs), reason: t.nameLookup },
        { ...await launch(scratch, 'tls', `${HOSTS_BASE}127.0.0.3 ${COMPANY_HOST}\n`, programs), reason: t.tls },
      ];
      await Promise.all(cases.map(async (c) => {
        c.ready = await c.p.waitForLog({ tag: 'ready', message: texts.ready }, { timeoutMs: 60000 });
        await openTab(c, sessions);
        c.shownBy = Date.now();
      }));

      for (const c of cases) {
        // At once for a failed load; in any case within the 13 s of a page that does not look ready.
        const look = await waitFor(`${c.name}: the overlay`, () => overlayOf(c.tab), { timeoutMs: 13000 });
        assert.deepEqual(look, { title: t.connTitle, why: c.name === 'tls' ? t.connTls : null, body: 1 }, c.name);
        const tabs = await waitFor(`${c.name}: a tab that does not spin`, async () => {
          const now = await chips(c.bar);
          return now.length === 1 && !now[0].loading ? now : undefined;
        });
        assert.deepEqual(tabs, [{ title: texts.newPage, on: true, loading: false }], c.name);
      }

      // Retries every 15 s, seen at the untrusted server: attempts at least 10 s apart (one
      // failed load may take more than one connection) and about 15 s after one another.
      await waitFor('three attempts at the untrusted server', () => {
        const loads = attempts.filter((a, i) => i === 0 || a - attempts[i - 1] > 10000);
        return loads.length >= 3 ? loads : undefined;
      }, { timeoutMs: 60000, every: 250 }).then((loads) => {
        for (let i = 1; i < loads.length; i++) {
          const gap = loads[i] - loads[i - 1];
          assert.ok(gap >= 14500 && gap <= 22000, `retry ${i} came ${gap} ms after the one before`);
        }
      });

      // One line per failed load, not one per retry.
      for (const c of cases) {
        const lines = c.p.log().filter((e) => e.tag === 'LOAD-FAIL');
        assert.equal(lines.length, 1, `${c.name}: ${lines.map((e) => e.raw).join('\n')}`);
        assert.match(lines[0].message, t.loadFailed(c.reason), c.name);
      }
      assert.equal(await cases[2].tab.evaluate('document.body.textContent.includes("must not be shown")'), false);

      // The server answers again.
      servers.push(await forwarder('127.0.0.2'));
      await close(foreign);
      servers.push(await forwarder('127.0.0.3'));
      fs.writeFileSync(cases[1].hostsFile, `${HOSTS_BASE}127.0.0.1 ${COMPANY_HOST}\n`);
      await Promise.all(cases.map((c) => waitFor(`${c.name}: the login page by itself`, async () => {
        const here = await c.tab.evaluate(`location.pathname + " " + !!document.querySelector('input[name="login"]') +
          " " + !!document.getElementById('qel-conn-overlay')`);
        return here === '/web/login true false' ? here : undefined;
      }, { timeoutMs: 40000, every: 250 })));
      for (const c of cases) {
        assert.equal(c.p.log().filter((e) => e.tag === 'LOAD-FAIL').length, 1, `${c.name}: no line once the page came`);
      }
    });
});
