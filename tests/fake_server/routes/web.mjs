// Pages of the company's Odoo server that the program opens: the login page, the attendance
// page, and the root that sends a visitor to the login page.

import { escapeHtml, html } from './util.mjs';
import { loggedInRedirect } from './odoo.mjs';

function loginPage(req) {
  const redirect = req.url.searchParams.get('redirect') ?? '';
  return html(`<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Login | QEL</title>
</head>
<body class="bg-100">
<main class="o_database_list">
<form class="oe_login_form" role="form" method="post" action="/web/login">
  <input type="hidden" name="csrf_token" value="fake-csrf-token">
  <div class="mb-3 field-login">
    <label for="login" class="form-label">Email</label>
    <input type="text" placeholder="Email" name="login" id="login" required="required" autofocus="autofocus" autocapitalize="off" class="form-control">
  </div>
  <div class="mb-3 field-password">
    <label for="password" class="form-label">Password</label>
    <input type="password" placeholder="Password" name="password" id="password" required="required" autocomplete="current-password" maxlength="4096" class="form-control">
  </div>
  <input type="hidden" name="redirect" value="${escapeHtml(redirect)}">
  <div class="clearfix oe_login_buttons text-center gap-1 d-grid mb-1 pt-3">
    <button type="submit" class="btn btn-primary">Log in</button>
  </div>
</form>
</main>
</body>
</html>
`);
}

function checkinPage() {
  return html(`<!DOCTYPE html>
<html lang="ar" dir="rtl">
<head>
<meta charset="utf-8">
<title>الحضور</title>
</head>
<body>
<h1>الحضور</h1>
<button type="button" id="qel_checkin_btn">تسجيل الحضور</button>
</body>
</html>
`);
}

export default [
  { method: 'GET', path: '/', handle: () => ({ status: 303, headers: { location: '/web/login' }, body: '' }) },
  { method: 'GET', path: '/web/login', handle: (req) => loggedInRedirect(req) ?? loginPage(req) },
  { method: 'GET', path: '/qel/checkin', handle: checkinPage },
];
