// The program's version, read from project(VERSION) in CMakeLists.txt, the one place it is
// written; NEXT is one newer, for the tests that offer an update.
import fs from 'node:fs';

const cmake = fs.readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
const found = /^project\(\S+ VERSION (\d+)\.(\d+)\.(\d+)[ )]/m.exec(cmake);
if (!found) throw new Error('CMakeLists.txt has no project(NAME VERSION X.Y.Z)');
const [, major, minor, patch] = found;
export const VERSION = `${major}.${minor}.${patch}`;
export const NEXT = `${major}.${minor}.${Number(patch) + 1}`;
