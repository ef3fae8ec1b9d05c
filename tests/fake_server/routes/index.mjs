// The table of built-in routes. Each module exports an array of
// { method, path, handle(req) -> { status, headers, body } | Promise<...> },
// where path is an exact path or a RegExp tested against the path, and req carries
// { method, host, path, url (a URL), headers, body (Buffer) }. Add a module here to add routes.

import test from './test.mjs';
import web from './web.mjs';

export default [...web, ...test];
