// The table of built-in routes. Each module exports an array of
// { method, path, handle(req) -> { status, headers, body } | Promise<...> },
// where path is an exact path or a RegExp tested against the path, and req carries
// { method, host, path, url (a URL), headers, body (Buffer) }. Add a module here to add routes.
//
// A module may also add control routes under /__fake/ ({ method, path, handle(json body) ->
// { status?, value } }) and a reset hook that /__fake/reset calls.

import ai from './ai.mjs';
import device from './device.mjs';
import odoo, { controls as odooControls, resetState as resetOdoo } from './odoo.mjs';
import test from './test.mjs';
import update, { controls as updateControls, reset as resetUpdate } from './update.mjs';
import web from './web.mjs';

// web first: its plain login page stays the server's; odoo.mjs adds the login post, the session
// and dataset routes and the client pages under /odoo.
export default [...web, ...odoo, ...test, ...device.routes, ...ai.routes, ...update];
export const controls = [...device.controls, ...odooControls, ...ai.controls, ...updateControls];
export const resets = [device.reset, ai.reset, resetUpdate, resetOdoo];
