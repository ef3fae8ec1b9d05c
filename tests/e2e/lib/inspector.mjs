// WebKit's remote inspector, seen from outside the program: with WEBKIT_INSPECTOR_HTTP_SERVER
// set in its environment, WebKitGTK lists the program's web views over HTTP and speaks its
// inspector protocol over a WebSocket. The program itself is unchanged; this is how a test sees
// what a web view loaded (resources, their MIME types and contents).
// Needs a WebSocket client: node 20 with --experimental-websocket (tests/e2e/run passes it).
import net from 'node:net';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// The program's environment for an inspector on this port.
// With the inspector's server on, WebKitGTK's UI process connects to it at start, which asks GIO for
// the proxy resolver and the network monitor; under GLib 2.84 (Debian 13) the monitor's D-Bus proxy
// made on the main thread deadlocks with dconf's worker getting the bus at the same moment, and the
// program never gets past its start. The plain network monitor needs no bus (nothing of a user's
// run takes this road: it starts no inspector server).
export const inspectorEnv = (port) => ({ WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`, GIO_USE_NETWORK_MONITOR: 'base' });

const unescape = (t) => t.replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

// The web views that the inspector lists: [{ name, url, socket }].
export async function listTargets(port) {
  let page;
  try {
    const res = await fetch(`http://127.0.0.1:${port}/`, { signal: AbortSignal.timeout(3000) });
    page = await res.text();
  } catch {
    return [];  // not listening yet
  }
  const row = /<div class="targetname">(.*?)<\/div><div class="targeturl">(.*?)<\/div>.*?'(\/socket\/\d+\/\d+\/\w+)'/gs;
  return [...page.matchAll(row)].map((m) => ({ name: unescape(m[1]), url: unescape(m[2]), socket: m[3] }));
}

export async function waitForTarget(port, predicate, { timeoutMs = 15000 } = {}) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const hit = (await listTargets(port)).find(predicate);
    if (hit) return hit;
    if (Date.now() > until) {
      throw new Error(`no matching web view within ${timeoutMs} ms; listed: ${JSON.stringify(await listTargets(port))}`);
    }
    await sleep(200);
  }
}

// One inspector session on one web view's page.
export class InspectorSession {
  static async open(port, target, { timeoutMs = 30000 } = {}) {  // a busy machine offers the page late
    if (typeof WebSocket !== 'function') throw new Error('no WebSocket in this node: run it with --experimental-websocket');
    const s = new InspectorSession(new WebSocket(`ws://127.0.0.1:${port}${target.socket}`));
    try {
      await s.#pageTarget(timeoutMs);
    } catch (e) {
      s.close();
      throw e;
    }
    return s;
  }

  #ws; #page = null; #next = 0; #pending = new Map(); #waitingPage = null;

  constructor(ws) {
    this.#ws = ws;
    ws.onmessage = (m) => this.#receive(JSON.parse(m.data));
    ws.onerror = () => this.#failAll(new Error('inspector connection failed'));
    ws.onclose = () => this.#failAll(new Error('inspector connection closed'));
  }

  #receive(msg) {
    if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page') {
      this.#page = msg.params.targetInfo.targetId;
      this.#waitingPage?.();
    } else if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      const p = this.#pending.get(inner.id);
      if (!p) return;
      this.#pending.delete(inner.id);
      if (inner.error) p.reject(new Error(`inspector: ${JSON.stringify(inner.error)}`));
      else p.resolve(inner.result);
    }
  }

  #failAll(e) {
    for (const p of this.#pending.values()) p.reject(e);
    this.#pending.clear();
  }

  async #pageTarget(timeoutMs) {
    if (this.#page) return;
    await Promise.race([
      new Promise((r) => { this.#waitingPage = r; }),
      sleep(timeoutMs).then(() => { throw new Error('the inspector offered no page target'); }),
    ]);
  }

  // One protocol call on the page, with a time limit.
  call(method, params = {}, { timeoutMs = 10000 } = {}) {
    const id = ++this.#next;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        reject(new Error(`inspector: no answer to ${method} within ${timeoutMs} ms`));
      }, timeoutMs);
      this.#pending.set(id, {
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.#ws.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget',
        params: { targetId: this.#page, message: JSON.stringify({ id, method, params }) } }));
    });
  }

  // Evaluates an expression in the page's main world; its value (not awaited).
  async evaluate(expression) {
    const { result, wasThrown } = await this.call('Runtime.evaluate', { expression, returnByValue: true });
    if (wasThrown) throw new Error(`page threw: ${result.description}`);
    return result.value;
  }

  // Every resource of every frame: [{ frameId, url, type, mimeType }].
  async resources() {
    const { frameTree } = await this.call('Page.getResourceTree');
    const out = [];
    const walk = (node) => {
      out.push({ frameId: node.frame.id, url: node.frame.url, type: 'Document', mimeType: node.frame.mimeType });
      for (const r of node.resources ?? []) if (r.url !== node.frame.url) out.push({ frameId: node.frame.id, ...r });
      for (const child of node.childFrames ?? []) walk(child);
    };
    walk(frameTree);
    return out;
  }

  // The bytes WebKit received for a resource, as text.
  async content(resource) {
    const { content, base64Encoded } = await this.call('Page.getResourceContent', { frameId: resource.frameId, url: resource.url });
    return base64Encoded ? Buffer.from(content, 'base64').toString('utf8') : content;
  }

  close() { this.#ws.close(); }
}
