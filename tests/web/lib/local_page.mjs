// The program's own pages (dist/) as the asset packer embeds them, and the fake page API in front
// of them (webkit.mjs serves them at a secure origin, as the shell does): every invoke call is
// recorded, and each command answers from a script of replies that the test gives and can change.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { embeddedText } from './script.mjs';

const repo = fileURLToPath(new URL('../../../', import.meta.url));
export const DEFAULT_SERVER_URL = 'https://erp.qelvora-group.test';

// The page as the asset packer embeds it; common.js is the page prelude the packer adds.
export function distFile(name) {
  if (name === 'common.js') return embeddedText('/common.js');
  const text = fs.readFileSync(path.join(repo, 'dist', name), 'utf8');
  return text.replaceAll('__QEL_DEFAULT_SERVER_URL__', DEFAULT_SERVER_URL);
}

// Runs in the page before its own scripts. Replies, per command, are a list used in turn (the
// last one repeats): {ok: value} resolves, {err: text} rejects with the text, {error: message}
// rejects with an Error, {hold: true} waits for __fake.release(command, reply), {never: true}
// never answers; {after: ms} delays any of them on the page's clock.
export function fakeShell(cfg) {
  const calls = [];
  const held = [];
  const used = {};
  const fake = {
    calls, held, replies: cfg.replies || {}, clipboard: [], windowOps: [],
    clipboardRefuse: !!cfg.clipboardRefuse,
    // Answers the oldest held call of that command.
    release(command, reply) {
      const i = held.findIndex((h) => h.command === command);
      if (i < 0) throw new Error(`no held call of ${command}`);
      const [h] = held.splice(i, 1);
      settle(reply, h.resolve, h.reject);
    },
  };
  window.__fake = fake;
  function settle(reply, resolve, reject) {
    if ('ok' in reply) resolve(reply.ok);
    else if ('err' in reply) reject(reply.err);
    else if ('error' in reply) reject(new Error(reply.error));
    else resolve(null);
  }
  const core = {
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)), t: Date.now() });
      const list = fake.replies[command] || [{ ok: null }];
      const n = used[command] = (used[command] || 0) + 1;
      const reply = list[Math.min(n - 1, list.length - 1)];
      return new Promise((resolve, reject) => {
        const go = () => {
          if (reply.never) return;
          if (reply.hold) { held.push({ command, resolve, reject }); return; }
          settle(reply, resolve, reject);
        };
        if (reply.after) setTimeout(go, reply.after); else go();
      });
    },
  };
  const shell = {
    core,
    window: {
      close() { fake.windowOps.push('close'); return Promise.resolve(null); },
      hide() { fake.windowOps.push('hide'); return Promise.resolve(null); },
    },
    clipboard: {
      writeText(text) {
        if (fake.clipboardRefuse) return Promise.reject('clipboard unavailable');
        fake.clipboard.push(text);
        return Promise.resolve(null);
      },
    },
  };
  if (cfg.noShell) return;
  if (cfg.shellAfter) setTimeout(() => { window.__QEL_SHELL = shell; }, cfg.shellAfter);
  else window.__QEL_SHELL = shell;
}
