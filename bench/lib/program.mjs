// The program under measurement: QEL_BIN, else the first build of it found (release first), and the
// test world's program helpers, which read QEL_BIN as they load.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
process.env.QEL_BIN ??= ['build/release', 'build', 'build/debug'].map((d) => path.join(repo, d, 'qel-desktop'))
  .find((f) => fs.existsSync(f)) ?? path.join(repo, 'build/qel-desktop');
export const { Program, QEL_BIN, makeProfile } = await import('../../tests/e2e/lib/program.mjs');

// Runs the calling benchmark again inside the test world (tools/world), unless it is already in it,
// and ends with that run's status. Called first thing, before anything that needs the world.
export function enterWorld(script, { nodeArgs = [], args = process.argv.slice(2) } = {}) {
  if (process.env.WORLD_TMP) return;
  const r = spawnSync(path.join(repo, 'tools/world'), ['run', '--', process.execPath, ...nodeArgs, script, ...args],
    { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}
