// multipart/form-data bodies, read strictly: a body that a careful server would not accept is
// an error, not a best guess.

// The boundary of a Content-Type header value, or null when it is not multipart/form-data.
export function boundaryOf(contentType) {
  if (typeof contentType !== 'string') return null;
  const [type, ...params] = contentType.split(';');
  if (type.trim().toLowerCase() !== 'multipart/form-data') return null;
  for (const p of params) {
    const eq = p.indexOf('=');
    if (eq < 0 || p.slice(0, eq).trim().toLowerCase() !== 'boundary') continue;
    let value = p.slice(eq + 1).trim();
    if (value.startsWith('"') && value.endsWith('"') && value.length >= 2) value = value.slice(1, -1);
    return value || null;
  }
  return null;
}

function dispositionParams(value) {
  const out = {};
  const re = /;\s*([A-Za-z*]+)="([^"]*)"/g;
  for (let m; (m = re.exec(value));) out[m[1].toLowerCase()] = m[2];
  return out;
}

// { parts: [{name, filename, content_type, size, body_base64, value}] } or { error }. `value` is
// the part's bytes as UTF-8 text, for text parts (those without a filename).
export function parseMultipart(body, boundary) {
  const open = Buffer.from(`--${boundary}`);
  const between = Buffer.from(`\r\n--${boundary}`);
  if (!body.subarray(0, open.length).equals(open)) return { error: 'body does not start with the boundary' };
  const parts = [];
  let at = open.length;
  for (;;) {
    const after = body.subarray(at, at + 2).toString('latin1');
    if (after === '--') {
      const rest = body.subarray(at + 2);
      if (rest.toString('latin1') !== '\r\n') return { error: `closing line must be followed by CRLF and nothing else (${rest.length} bytes)` };
      return { parts };
    }
    if (after !== '\r\n') return { error: `boundary line ${parts.length + 1} does not end with CRLF` };
    at += 2;
    const headEnd = body.indexOf('\r\n\r\n', at, 'latin1');
    if (headEnd < 0) return { error: `part ${parts.length + 1} has no end of headers` };
    const headers = {};
    for (const line of body.subarray(at, headEnd).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon < 0) return { error: `part ${parts.length + 1}: bad header line ${JSON.stringify(line)}` };
      headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const next = body.indexOf(between, headEnd + 4);
    if (next < 0) return { error: `part ${parts.length + 1} is not followed by a boundary` };
    const data = body.subarray(headEnd + 4, next);
    const disposition = headers['content-disposition'] ?? '';
    if (!/^form-data\s*;/i.test(disposition)) return { error: `part ${parts.length + 1} is not form-data` };
    const params = dispositionParams(disposition);
    if (params.name === undefined) return { error: `part ${parts.length + 1} has no name` };
    parts.push({
      name: params.name,
      filename: params.filename ?? null,
      content_type: headers['content-type'] ?? null,
      size: data.length,
      body_base64: data.toString('base64'),
      value: params.filename === undefined ? data.toString('utf8') : null,
    });
    at = next + between.length;
  }
}
