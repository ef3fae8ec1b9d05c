// A printed report of the real Odoo 18 (the Odoo world, with wkhtmltopdf beside it): Print →
// Badge on an employee's form. Odoo makes the PDF (POST /report/download) and hands it to the
// page as a blob: address seconds after the press; the file must land whole under Odoo's name.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { beforeEach, describe } from 'node:test';
import { test } from './lib/cases.mjs';
import { ADMIN, SARA, inOdooWorld, logIn, odooSession, proxyLog, shot, waitForClient } from './lib/odoo.mjs';
import { clickIn, startMain, waitFor } from './lib/session.mjs';

// The PDFs in the download folder (a download being written waits elsewhere, in the data folder).
function pdfs(home) {
  const dir = path.join(home, 'Downloads');
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir).filter((n) => n.toLowerCase().endsWith('.pdf')).map((n) => path.join(dir, n));
}

describe('printed reports of the real Odoo 18', () => {
  beforeEach(() => inOdooWorld());

  test('Print → Badge on an employee: the PDF lands whole in the download folder under Odoo\'s name', async (t) => {
    const { rpc } = await odooSession();
    const [employee] = await rpc('hr.employee', 'search_read', [[['name', '=', SARA.name]]], { fields: ['id'] });
    const m = await startMain(t);
    await logIn(m, ADMIN);
    await m.tab1.evaluate(`location.href = '/odoo/employees/${employee.id}'`);
    await waitForClient(m.tab1, 'the employee\'s form');
    const menu = "document.querySelector('.o_cp_action_menus button, .o_cp_action_menus .dropdown-toggle')";
    await waitFor('the form\'s actions', async () => ((await m.tab1.evaluate(`!!${menu}`)) || undefined), { timeoutMs: 30000 });
    await clickIn(m.win, m.tab1, menu);
    const item = "[...document.querySelectorAll('.o-dropdown--menu .o-dropdown-item, .o-dropdown--menu .dropdown-item')].find((e) => /Badge/.test(e.textContent))";
    await waitFor('Print Badge in the menu', async () => ((await m.tab1.evaluate(`!!${item}`)) || undefined));
    await shot(m.tab1, 'print-menu');
    const mark = proxyLog().length;
    await clickIn(m.win, m.tab1, item);
    await waitFor('Odoo made the PDF', async () => (proxyLog().slice(mark).some((r) => r.uri.startsWith('/report/download') && r.status === 200) ? true : undefined), { timeoutMs: 60000 });
    const file = await waitFor('the PDF in the download folder', async () => pdfs(m.profile.home)[0], { timeoutMs: 30000 });
    // The user is told in the tab: the download's card names the file.
    await waitFor('the download\'s card', async () => ((await m.tab1.evaluate(
      "[...document.querySelectorAll('#qel-toast .qel-tst[data-qel-dl] .tx')].some((e) => /Badge/.test(e.textContent))")) || undefined));
    await shot(m.tab1, 'printed');
    assert.match(path.basename(file), /Badge/, 'Odoo\'s name for the file');
    const bytes = fs.readFileSync(file);
    assert.equal(bytes.subarray(0, 5).toString('latin1'), '%PDF-');
    assert.ok(bytes.subarray(-32).toString('latin1').includes('%%EOF'), 'the file whole, to its end');
  });
});
