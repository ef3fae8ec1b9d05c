// The scenarios' test(): node's, with a limit for each case of its own. A case waits on real web
// processes, the display and the server; the limit is long enough for a machine at twice its
// cores' load, so that only a case that hangs reaches it. A file has no limit but the run's guard
// against a hang (tests/e2e/run), so a slow case never takes the cases after it down with it.
//
// A case that fails leaves a picture of the screen beside its error: in QEL_E2E_SHOTS when that
// is set (tools/test keeps them with its logs), else in the world's scratch folder. Its error
// also gets the log and standard error of each program the case started, unless it holds them.
import fs from 'node:fs';
import path from 'node:path';
import { test as nodeTest } from 'node:test';
import { screenshot } from './x11.mjs';

export const CASE_LIMIT_MS = 300000;

let failures = 0;
// What the running case asks to be shown when it fails (the cases of a file run one at a time).
let shows = [];
export function showOnFailure(describe) {
  shows.push(describe);
}

async function screenOnFailure(name) {
  const dir = process.env.QEL_E2E_SHOTS || process.env.WORLD_TMP;
  if (!dir || !process.env.DISPLAY) return null;
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${path.basename(process.argv[1] ?? 'case', '.test.mjs')}-${process.pid}-${++failures}.png`);
  return screenshot(file).catch(() => null);
}

export function test(name, options, body) {
  if (typeof options === 'function') [options, body] = [{}, options];
  return nodeTest(name, { timeout: CASE_LIMIT_MS, ...options }, async (t) => {
    shows = [];
    try {
      return await body(t);
    } catch (e) {
      const file = await screenOnFailure(name);
      if (e && typeof e === 'object' && typeof e.message === 'string') {
        if (file) e.message += ` (the screen: ${file})`;
        for (const describe of shows) {
          let text = '';
          try { text = describe(); } catch { /* nothing to show */ }
          if (text && !e.message.includes(text.split('\n')[0])) e.message += `\n${text}`;
        }
      }
      throw e;
    } finally {
      shows = [];
    }
  });
}
