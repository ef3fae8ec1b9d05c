// Writes what Node's WHATWG URL makes of every corpus entry, for the C++ parser's differential test.
// Usage: node url_reference.mjs <corpus.json> <out.json>
import { readFileSync, writeFileSync } from 'node:fs';

const [corpusPath, outPath] = process.argv.slice(2);
const corpus = JSON.parse(readFileSync(corpusPath, 'utf8'));
const results = corpus.cases.map((entry) => {
  try {
    const u = entry.base === undefined ? new URL(entry.input) : new URL(entry.input, entry.base);
    return {
      ok: true,
      href: u.href,
      origin: u.origin,
      protocol: u.protocol,
      host: u.host,
      hostname: u.hostname,
      port: u.port,
      pathname: u.pathname,
      search: u.search,
      hash: u.hash,
      username: u.username,
      password: u.password,
    };
  } catch {
    return { ok: false };
  }
});
writeFileSync(outPath, JSON.stringify(results, null, 1));
