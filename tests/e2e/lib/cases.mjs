// The scenarios' test(): node's, with a limit for each case of its own. A case waits on real web
// processes, the display and the server; the limit is long enough for a machine at twice its
// cores' load, so that only a case that hangs reaches it. A file has no limit but the run's guard
// against a hang (tests/e2e/run), so a slow case never takes the cases after it down with it.
import { test as nodeTest } from 'node:test';

export const CASE_LIMIT_MS = 300000;

export function test(name, options, body) {
  if (typeof options === 'function') [options, body] = [{}, options];
  return nodeTest(name, { timeout: CASE_LIMIT_MS, ...options }, body);
}
