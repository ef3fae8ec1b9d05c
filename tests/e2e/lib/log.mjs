// Reading the program's log file: "YYYY-MM-DD HH:MM:SSZ | tag____ | message".
import fs from 'node:fs';

export const LINE = /^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})Z \| (\S+)( *) \| (.*)$/;

// The entries of a log text, oldest first. A physical line that does not start an entry
// continues the message of the one before (a message may hold line feeds).
export function parseLog(text) {
  const entries = [];
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  for (const raw of lines) {
    const m = LINE.exec(raw);
    if (m) {
      entries.push({
        raw, time: new Date(`${m[1].replace(' ', 'T')}Z`), tag: m[2], padding: m[3].length,
        message: m[4], index: entries.length,
      });
    } else if (entries.length) {
      const last = entries.at(-1);
      last.message += `\n${raw}`;
      last.raw += `\n${raw}`;
    } else {
      entries.push({ raw, time: null, tag: null, padding: 0, message: raw, index: 0, malformed: true });
    }
  }
  return entries;
}

export function readLog(file) {
  try {
    return parseLog(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    if (e.code === 'ENOENT') return [];
    throw e;
  }
}

// Whether an entry matches { tag, message } where message is a text (exact) or a RegExp.
export function matches(entry, want) {
  if (want.tag !== undefined && entry.tag !== want.tag) return false;
  if (want.message === undefined) return true;
  return want.message instanceof RegExp ? want.message.test(entry.message) : entry.message === want.message;
}
