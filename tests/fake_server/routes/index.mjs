// The table of built-in routes. Each module exports an array of
// { method, path, handle(req) -> { status, headers, body } | Promise<...> },
// where path is an exact path or a RegExp tested against the path, and req carries
// { method, host, path, url (a URL), headers, body (Buffer) }. Add a module here to add routes.
// A module with state of its own also exports `controls` (routes under /__fake/, never
// recorded) and `reset` (called by POST /__fake/reset).

import update, { controls as updateControls, reset as resetUpdate } from './update.mjs';
import web from './web.mjs';

export default [...web, ...update];

export const controls = [...updateControls];

export const resets = [resetUpdate];
