(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var FONT = Q.rules.FONT, T = Q.rules.T, BRAND_NAME = Q.rules.BRAND_NAME, submitPlan = Q.rules.submitPlan,
    shouldEscalate = Q.rules.shouldEscalate, SUBMIT_ESCALATE_MS = Q.rules.SUBMIT_ESCALATE_MS,
    SUBMIT_GIVE_UP_MS = Q.rules.SUBMIT_GIVE_UP_MS, capsLockOn = Q.rules.capsLockOn,
    passToggleType = Q.rules.passToggleType, asElement = Q.rules.asElement,
    LOGIN_FOCUS_MS = Q.rules.LOGIN_FOCUS_MS, LOGIN_TRIES = Q.rules.LOGIN_TRIES,
    LOGIN_TRY_MS = Q.rules.LOGIN_TRY_MS, utcDay = Q.rules.utcDay, HINT_DELAY_MS = Q.rules.HINT_DELAY_MS;
  var addStyle = Q.setup.addStyle;
  var toast = Q.toasts.toast;

  // ---- login overlay ----------------------------------------------------------------------------

  var LOGIN_CSS = (function () {
    var o = '#qel-login-overlay';
    return [
      // Held at its top, not centred: a box that appears in it (the error) grows it downwards, and
      // nothing above moves under the pointer.
      o + '{position:fixed;inset:0;z-index:2147483646;direction:rtl;display:flex;align-items:flex-start;' +
        'justify-content:center;font-family:' + FONT + ';margin:0;overflow-y:auto;' +
        'background:linear-gradient(150deg,var(--qeld-hero-a),var(--qeld-hero-b));text-align:right}',
      o + ' *{box-sizing:border-box}',
      o + ' #qel-login-card{flex:none;background:var(--qeld-bg);width:min(92vw,420px);border-radius:18px;' +
        'padding:38px 34px 30px;box-shadow:0 24px 60px var(--qeld-sh-3);margin:max(16px,calc(50vh - 260px)) 0 16px;' +
        'animation:qel-login-in .22s cubic-bezier(.2,.7,.3,1)}',
      '@keyframes qel-login-in{from{opacity:0;transform:translateY(8px) scale(.985)}to{opacity:1;transform:none}}',
      o + ' #qel-login-logo{display:flex;flex-direction:column;align-items:center;gap:14px;margin-bottom:8px}',
      o + ' #qel-login-logo svg{width:76px;height:76px;display:block}',
      o + ' #qel-login-brand{font-size:22px;font-weight:800;color:var(--qeld-g-800);letter-spacing:.2px}',
      o + ' #qel-login-welcome{text-align:center;color:var(--qeld-ink-3);font-size:14px;margin:2px 0 22px}',
      o + ' #qel-login-err{display:none;color:var(--qeld-err);background:var(--qeld-err-bg);' +
        'border:1px solid var(--qeld-err-ln);border-radius:10px;padding:10px 12px;font-size:13px;' +
        'line-height:1.6;margin-top:16px;white-space:pre-wrap;overflow-wrap:anywhere;unicode-bidi:plaintext}',
      o + ' .qel-fld{margin-bottom:16px}',
      o + ' .qel-fld label{display:block;font-size:13px;font-weight:600;color:var(--qeld-g-800);margin-bottom:6px}',
      o + ' .qel-fld input{display:block;width:100%;padding:12px 14px;border:1px solid var(--qeld-line);' +
        'border-radius:10px;font-size:15px;background:var(--qeld-bg-2);color:var(--qeld-ink);outline:none;' +
        'font-family:inherit;margin:0;transition:border-color .15s,box-shadow .15s}',
      o + ' .qel-fld input:focus{border-color:var(--qeld-gold);box-shadow:0 0 0 3px var(--qeld-ring);' +
        'background:var(--qeld-bg)}',
      o + ' #qel-passwrap{position:relative}',
      o + ' #qel_pass{padding-left:44px}',
      o + ' #qel_pass_eye{position:absolute;left:6px;top:50%;transform:translateY(-50%);border:0;' +
        'background:none;font-size:17px;padding:6px;color:var(--qeld-g-700);cursor:pointer;line-height:1}',
      o + ' #qel-caps-warn{display:none;color:var(--qeld-warn);background:var(--qeld-warn-bg);' +
        'border:1px solid var(--qeld-warn-ln);border-radius:8px;padding:6px 10px;font-size:12px;margin-top:6px}',
      // The card's own warning is the only one: WebKit would draw its symbol inside the field too.
      // It sets the symbol's display itself, inline, so display:none cannot win: hidden, no room.
      o + ' #qel_pass::-webkit-caps-lock-indicator{visibility:hidden!important;width:0!important;' +
        'min-width:0!important;margin:0!important;padding:0!important;flex:0 0 0!important}',
      o + ' .qel-remember{display:flex;align-items:center;gap:8px;margin:2px 0 6px;color:var(--qeld-g-800);' +
        'font-size:13px}',
      o + ' .qel-remember input{width:17px;height:17px;accent-color:var(--qeld-g-700);margin:0}',
      o + ' .qel-remember label{user-select:none;-webkit-user-select:none;cursor:pointer}',
      o + ' #qel_login_btn{display:block;width:100%;padding:13px;border:0;border-radius:10px;' +
        'background:var(--qeld-g-700);color:var(--qeld-on-accent);font-size:16px;font-weight:700;' +
        'margin-top:6px;cursor:pointer;font-family:inherit}',
      o + ' #qel_login_btn:hover{background:var(--qeld-g-800)}',
      o + ' #qel_login_btn:disabled{opacity:.6;cursor:default}',
      o + ' #qel-login-foot{text-align:center;color:var(--qeld-ink-4);font-size:11px;margin-top:20px}',
      // A short view: the same card, tighter.
      '@media (max-height: 620px){' + o + ' #qel-login-card{padding:22px 28px 16px}' +
        o + ' #qel-login-logo{gap:8px;margin-bottom:4px}' + o + ' #qel-login-logo svg{width:52px;height:52px}' +
        o + ' #qel-login-welcome{margin:0 0 12px}' + o + ' .qel-fld{margin-bottom:10px}' +
        o + ' .qel-fld input{padding:9px 12px}' + o + ' #qel_login_btn{padding:10px}' +
        o + ' #qel-login-foot{margin-top:10px}}',
      '@media (prefers-reduced-motion: reduce){' + o + ' #qel-login-card{animation:none}}'
    ].join('\n');
  })();

  function svgEl(tag, attrs) {
    var el = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (var k in attrs) el.setAttribute(k, attrs[k]);
    return el;
  }

  function loginLogo() {
    var svg = svgEl('svg', { viewBox: '0 0 64 64', width: '76', height: '76', 'aria-hidden': 'true' });
    svg.appendChild(svgEl('rect', { x: '2', y: '2', width: '60', height: '60', rx: '15', style: 'fill:var(--qeld-hero-a)' }));
    svg.appendChild(svgEl('rect', {
      x: '6.5', y: '6.5', width: '51', height: '51', rx: '11',
      style: 'fill:none;stroke:var(--qeld-gold);stroke-width:1.5'
    }));
    var text = svgEl('text', {
      x: '32', y: '41', 'text-anchor': 'middle', direction: 'ltr',
      style: 'fill:var(--qeld-on-chrome);font-family:' + FONT + ';' +
        'font-size:21px;font-weight:800;letter-spacing:1px'
    });
    text.textContent = 'QEL';
    svg.appendChild(text);
    return svg;
  }

  function storageGet(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function storageSet(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* storage refused */ }
  }
  function storageRemove(key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* storage refused */ }
  }

  function brandLogin() {
    var login = document.querySelector('input[name="login"]');
    var password = document.querySelector('input[name="password"]');
    if (!login || !password) return false;
    var form = login.closest('form');
    if (!form) return false;
    var submitBtn = form.querySelector('button[type="submit"]') || form.querySelector('button.btn-primary');
    if (!submitBtn) return false;
    if (document.getElementById('qel-login-overlay')) return true;
    if (!document.body) return false;

    var errSrc = document.querySelector('.alert-danger, .alert-error, p.alert');
    var serverErr = errSrc ? String(errSrc.textContent || '').trim() : '';

    addStyle('qel-login-style', LOGIN_CSS);
    var overlay = make('div', { id: 'qel-login-overlay' });
    var card = make('div', { id: 'qel-login-card' });
    var logo = make('div', { id: 'qel-login-logo' });
    logo.appendChild(loginLogo());
    logo.appendChild(make('div', { id: 'qel-login-brand', text: BRAND_NAME }));
    card.appendChild(logo);
    card.appendChild(make('div', { id: 'qel-login-welcome', text: T.loginWelcome }));
    // Under the button: when it appears, no field or button moves.
    var errBox = make('div', { id: 'qel-login-err', role: 'alert' });

    var userFld = make('div', { cls: 'qel-fld' });
    userFld.appendChild(make('label', { for: 'qel_user', text: T.loginUser }));
    var user = make('input', {
      id: 'qel_user', type: 'text', autocomplete: 'username', autocapitalize: 'off', spellcheck: 'false'
    });
    userFld.appendChild(user);
    card.appendChild(userFld);

    var passFld = make('div', { cls: 'qel-fld' });
    passFld.appendChild(make('label', { for: 'qel_pass', text: T.loginPass }));
    var wrap = make('div', { id: 'qel-passwrap' });
    var pass = make('input', { id: 'qel_pass', type: 'password', autocomplete: 'current-password' });
    var eye = make('button', { id: 'qel_pass_eye', type: 'button', tabindex: '-1', title: T.showPass, text: '👁' });
    wrap.appendChild(pass);
    wrap.appendChild(eye);
    passFld.appendChild(wrap);
    var caps = make('div', { id: 'qel-caps-warn', text: T.capsOn });
    passFld.appendChild(caps);
    card.appendChild(passFld);

    var remRow = make('div', { cls: 'qel-remember' });
    var remember = make('input', { id: 'qel_remember', type: 'checkbox' });
    remember.checked = true;
    remRow.appendChild(remember);
    remRow.appendChild(make('label', { for: 'qel_remember', text: T.remember }));
    card.appendChild(remRow);

    var btn = make('button', { id: 'qel_login_btn', type: 'button', text: T.loginBtn });
    card.appendChild(btn);
    card.appendChild(errBox);
    card.appendChild(make('div', { id: 'qel-login-foot', text: T.loginFoot }));
    overlay.appendChild(card);
    document.body.appendChild(overlay);

    // Out of sight but still rendered: the browser drops a requested submit of a form it cannot show.
    var hide = {
      position: 'fixed', top: '-10000px', left: '-10000px', width: '1px', height: '1px',
      overflow: 'hidden', opacity: '0', 'pointer-events': 'none'
    };
    for (var prop in hide) form.style.setProperty(prop, hide[prop], 'important');

    function showErr(text) {
      errBox.textContent = text;
      errBox.style.display = 'block';
    }
    if (serverErr) showErr(serverErr);

    var stored = storageGet('qel_remember_user');
    if (stored) {
      user.value = stored;
      remember.checked = true;
    } else {
      user.value = login.value || '';
    }

    function setServerValue(input, value) {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }

    function hardSubmit() {
      try { form.submit(); } catch (e) { submitBtn.click(); }
    }

    function submit() {
      var name = user.value;
      var secret = pass.value;
      if (!name.trim() || !secret) { showErr(T.loginEmpty); return; }
      if (remember.checked) storageSet('qel_remember_user', name.trim());
      else storageRemove('qel_remember_user');

      var redirect = form.querySelector('input[name="redirect"]');
      if (!redirect) {
        redirect = make('input', { type: 'hidden', name: 'redirect' });
        form.appendChild(redirect);
      }
      redirect.value = '/qel/checkin';
      setServerValue(login, name);
      setServerValue(password, secret);

      btn.disabled = true;
      btn.textContent = T.loginBusy;

      var navigating = false;
      function mark() { navigating = true; }
      window.addEventListener('beforeunload', mark);
      window.addEventListener('pagehide', mark);

      var valid;
      try { valid = typeof form.checkValidity === 'function' ? form.checkValidity() : true; } catch (e) { valid = false; }
      if (submitPlan(typeof form.requestSubmit === 'function', valid) === 'requestSubmit') {
        try {
          form.requestSubmit(submitBtn);
          // A requested submit may return quietly without submitting: judge by the navigation.
          setTimeout(function () {
            if (shouldEscalate(navigating, location.pathname)) hardSubmit();
          }, SUBMIT_ESCALATE_MS);
        } catch (e) {
          hardSubmit();
        }
      } else {
        hardSubmit();
      }

      setTimeout(function () {
        if (document.getElementById('qel-login-overlay') && location.pathname.indexOf('/web/login') >= 0) {
          // The post may still be on its way and may yet succeed: it is left to go on (the
          // program shows the page as it now is while the engine holds its painting back).
          btn.disabled = false;
          btn.textContent = T.loginBtn;
          showErr(T.loginGiveUp);
        }
      }, SUBMIT_GIVE_UP_MS);
    }

    btn.addEventListener('click', submit);
    user.addEventListener('keydown', function (ev) {
      if (shortcutKey(ev) === 'enter') { ev.preventDefault(); pass.focus(); }
    });
    pass.addEventListener('keydown', function (ev) {
      if (shortcutKey(ev) === 'enter') { ev.preventDefault(); submit(); }
    });
    function capsCheck(ev) { caps.style.display = capsLockOn(ev) ? 'block' : 'none'; }
    pass.addEventListener('keydown', capsCheck);
    pass.addEventListener('keyup', capsCheck);
    pass.addEventListener('blur', function () { caps.style.display = 'none'; });
    eye.addEventListener('click', function () {
      pass.type = passToggleType(pass.type);
      var shown = pass.type === 'text';
      eye.textContent = shown ? '🙈' : '👁';
      eye.title = shown ? T.hidePass : T.showPass;
      pass.focus();
    });
    // Odoo's login page puts the caret in its own, hidden, field once its scripts have started,
    // often after the card took it: while the card is up, the caret that leaves for the page's
    // login form comes back to the card's field.
    var cardField = null;
    card.addEventListener('focusin', function (ev) { cardField = ev.target; });
    function keepCaret(ev) {
      if (!overlay.isConnected) { document.removeEventListener('focusin', keepCaret, true); return; }
      var t = asElement(ev.target);
      if (!t || card.contains(t) || !(form.contains(t) || t.closest('.oe_login_form, .o_login_auth, .o_user_switch'))) return;
      var back = cardField && card.contains(cardField) ? cardField : firstField();
      try { back.focus(); } catch (e) { /* the caret is a nicety */ }
    }
    document.addEventListener('focusin', keepCaret, true);
    // At once, so that no key typed as the card appears goes to the page; again a moment later
    // when it did not hold (the card not yet laid out).
    function firstField() { return user.value ? pass : user; }
    try { firstField().focus(); } catch (e) { /* tried again below */ }
    setTimeout(function () {
      if (!card.contains(document.activeElement)) firstField().focus();
    }, LOGIN_FOCUS_MS);
    return true;
  }

  function startLoginOverlay() {
    var tries = 0;
    var timer = setInterval(function () {
      tries++;
      var ok = false;
      try { ok = brandLogin(); } catch (e) { ok = false; }
      if (ok || tries >= LOGIN_TRIES) clearInterval(timer);
    }, LOGIN_TRY_MS);
  }

  function firstHint() {
    var path = location.pathname;
    if (path.indexOf('/web/login') >= 0 || path.indexOf('/qel/checkin') >= 0) return;
    var today = utcDay(new Date());
    try {
      if (window.localStorage.getItem('qel_hint_day') === today) return;
      window.localStorage.setItem('qel_hint_day', today);
    } catch (e) { /* go on without remembering */ }
    setTimeout(function () { toast(T.hint, 'ok'); }, HINT_DELAY_MS);
  }

  // What this piece offers the other pieces.
  Q.login = { startLoginOverlay: startLoginOverlay, firstHint: firstHint };
})(QEL_NS);
