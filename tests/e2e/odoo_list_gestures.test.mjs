// Ctrl, the middle button, Ctrl+Shift and Shift on a list row of Odoo 18, against the real Odoo 18
// (lib/odoo_gestures.mjs): each opens one place where it says, the first tab unchanged.
import { beforeEach, describe } from 'node:test';
import { inOdooWorld } from './lib/odoo.mjs';
import { TARGETS, gestureScenario } from './lib/odoo_gestures.mjs';

describe('gestures on a list row of Odoo 18', () => {
  beforeEach(() => inOdooWorld());
  gestureScenario(TARGETS.list);
});
