/* QEL Desktop page layer: added to every company page of a tab, top frame only, at document start.
 * The asset packer joins the page prelude (scripts/common.js) ahead of it. The native side replaces
 * the __QEL_..._ tokens below when it builds the page script. Under node (no window) it only exports its pure functions for the tests. */
(function () {
  'use strict';

  // Build-time values, replaced by the native side (JS-escaped, without the quotes).
  var HOST_SUFFIX = "__QEL_HOST_SUFFIX__";
  var BRAND_NAME = "__QEL_BRAND_NAME__";

  function unreplaced(v) { return v.slice(0, 6) === '__QEL_' && v.slice(-2) === '__'; }
  if (unreplaced(HOST_SUFFIX)) HOST_SUFFIX = '';
  if (unreplaced(BRAND_NAME)) BRAND_NAME = 'Qelvora Group';

  var VERSION = '0.4.0';
  var CMD_PATH = '/__qelcmd__';
  var CMD_PREFIX = '\u0001QELCMD:';
  var CMD_NAV_GUARD_MS = 400;
  var NAV_GAP_MS = 50;
  var NAV_QUEUE_MAX = 32;
  var CLOSE_CONFIRM_MS = 4000;
  var ALT_GUARD_MS = 800;
  var WHEEL_STEP_MS = 160;
  var TITLE_POLL_MS = 1500;
  var PROBE_DELAY_MS = 1200;
  var OWN_NAV_START_MS = 2000;
  var DIAG_MAX = 400;
  var SETTLE_MS = 13000;
  var RETRY_MS = 15000;
  var SUBMIT_ESCALATE_MS = 800;
  var SUBMIT_GIVE_UP_MS = 12000;
  var LOGIN_TRY_MS = 150;
  // Noto's Arabic before the system font, whose Arabic letters (DejaVu's on a stock Debian) would be drawn otherwise.
  var FONT = '"Segoe UI",Tahoma,"Noto Sans Arabic UI",system-ui,sans-serif';
  var LOGIN_TRIES = 51;
  var LOGIN_FOCUS_MS = 50;
  var HINT_DELAY_MS = 1800;
  var PROGRESS_GROW_MS = 30;
  var PROGRESS_MAX_MS = 20000;
  var PROGRESS_GROW_FOR_MS = 6000;
  var PROGRESS_STEP_MS = 100;
  var TOAST_OUT_MS = 200;
  var PILL_SHOW_MS = 1200;

  // Every text the page layer shows or sends.
  var T = {
    unknownOdooError: 'خطأ غير معروف من أودو',
    uploading: 'جارٍ رفع اللقطة إلى أودو…',
    attachedTo: 'تم الإرفاق بالسجل ',
    attachedPosted: ' وإضافته في المحادثة.',
    attachedGeneral: 'تم الرفع كمرفق عام (لم يُحدَّد سجل مفتوح). رقم المرفق: ',
    uploadFailed: 'تعذّر الرفع: ',
    shotName: 'لقطة ',
    shotNameScreen: 'لقطة-شاشة ',
    shotPostBody: '<p>لقطة شاشة مرفوعة من تطبيق QEL Desktop</p>',
    zoom: 'التكبير ',
    close: 'إغلاق',
    loginWelcome: 'أهلاً بك — سجّل الدخول للمتابعة',
    loginUser: 'اسم المستخدم',
    loginPass: 'كلمة المرور',
    showPass: 'إظهار كلمة المرور',
    hidePass: 'إخفاء كلمة المرور',
    capsOn: '⚠ مفتاح Caps Lock مفعّل — الأحرف تُكتب كبيرة',
    remember: 'تذكّرني على هذا الجهاز',
    loginBtn: 'تسجيل الدخول',
    loginBusy: 'جارٍ الدخول…',
    loginFoot: 'QEL Desktop',
    loginEmpty: 'أدخل اسم المستخدم وكلمة المرور.',
    loginGiveUp: 'تعذّر إتمام تسجيل الدخول — تحقّق من الشبكة ثم أعد المحاولة.',
    hint: 'تلميح: Ctrl+نقر يفتح أي تطبيق أو قائمة في تبويب جديد • اضغط Ctrl+/ لكل الاختصارات',
    unsaved: 'لديك تغييرات غير محفوظة — اضغط Ctrl+W مرة أخرى للإغلاق.',
    copied: 'نُسخ رابط الصفحة — ألصقه لزميلك يفتح نفس الشاشة.',
    linkRefused: 'رابط رُفض: ',
    noDestDiag: 'بلا وجهة (',
    noDest: 'لم أعرف وجهة هذا العنصر — افتحه بالنقر العادي.',
    menuNoPathDiag: 'بلا مسار لـ',
    menuNoPath: 'هذه القائمة بلا وجهة مباشرة — افتحها بالنقر العادي.',
    menuFailDiag: 'فشل load_menus: ',
    menuFail: 'تعذّر تحديد وجهة القائمة — افتحها بالنقر العادي.',
    bridgeYes: 'متاح',
    bridgeNo: 'غير متاح',
    keysTitle: 'اختصارات QEL Desktop',
    keysClose: 'إغلاق (Esc)',
    connTitle: 'تعذّر الوصول إلى خادم QEL',
    connText: 'يبدو أنّ الاتصال بطيء أو منقطع. تأكّد من الشبكة، وستُعاد المحاولة تلقائياً.',
    connRetry: 'إعادة المحاولة الآن',
    connTls: 'شهادة أمان الخادم غير موثوقة، فلم يُحمَّل شيء من الصفحة.',
    outsideTitle: 'عنوان خارج نطاق الشركة',
    outsideText: 'حوّل الخادم هذا التبويب إلى عنوان خارج نطاق الشركة، فلم يُفتح هنا:',
    outsideBack: 'الرجوع'
  };

  var SHORTCUT_ROWS = [
    ['Ctrl+T', 'تبويب جديد'],
    ['Ctrl+W', 'إغلاق التبويب'],
    ['Ctrl+Shift+T', 'إعادة فتح آخر تبويب مغلق'],
    ['Ctrl+Tab', 'التنقل بين التبويبات'],
    ['Ctrl+1..9', 'القفز لتبويب برقمه'],
    ['Ctrl+N', 'نافذة جديدة'],
    ['Ctrl+Shift+N', 'نسخة من التبويب الحالي'],
    ['Ctrl+نقر', 'فتح بتبويب بالخلفية'],
    ['Ctrl+Shift+نقر', 'فتح بتبويب بالمقدمة'],
    ['Shift+نقر', 'فتح بنافذة جديدة'],
    ['Ctrl+= / Ctrl+-', 'تكبير / تصغير'],
    ['Ctrl+0', 'إعادة التكبير إلى 100%'],
    ['Ctrl+عجلة الفأرة', 'تكبير/تصغير سريع'],
    ['Ctrl+Shift+C', 'نسخ رابط الصفحة'],
    ['Ctrl+R / F5', 'إعادة تحميل'],
    ['Ctrl+Shift+S', 'لقطة نافذة QEL'],
    ['Ctrl+Shift+D', 'لقطة الشاشة كاملة'],
    ['Ctrl+Shift+A', 'المساعد الذكي'],
    ['Ctrl+Shift+H', 'صفحة الحضور'],
    ['Ctrl+Shift+E', 'تسجيل هذا الجهاز'],
    ['Ctrl+/', 'هذه اللوحة']
  ];

  // The colours this layer declares, from the prelude's page palette.
  var TOKEN_NAMES = ['g-800', 'g-700', 'gold', 'hero-a', 'hero-b', 'ink', 'ink-3', 'ink-4', 'bg', 'bg-2', 'subtle',
    'line', 'on-chrome', 'on-accent', 'ok', 'ok-bg', 'err', 'err-bg', 'err-ln', 'warn', 'warn-bg', 'warn-ln', 'busy',
    'busy-bg', 'scrim', 'sh-2', 'sh-3', 'ring'];
  var TOKENS_LIGHT = pageTokens(TOKEN_NAMES, false);
  var TOKENS_DARK = pageTokens(TOKEN_NAMES, true);

  // ---- pure decisions -------------------------------------------------------------------------

  function isDarkCookie(cookie) {
    return /(?:^|;\s*)color_scheme=dark\s*(?:;|$)/.test(String(cookie || ''));
  }

  function tokenCss(dark) {
    return ':root{' + tokenDecls(dark ? TOKENS_DARK : TOKENS_LIGHT) + '}';
  }

  function hostOnSuffix(host, suffix) {
    if (!suffix) return false;
    host = String(host || '').toLowerCase();
    suffix = String(suffix).toLowerCase();
    return host.length > suffix.length && host.slice(-suffix.length) === suffix;
  }

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  function stampName(kind, now) {
    var d = now || new Date();
    var stamp = d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()) + ' ' +
      pad2(d.getHours()) + '-' + pad2(d.getMinutes()) + '-' + pad2(d.getSeconds());
    return (kind === 'screen' ? T.shotNameScreen : T.shotName) + stamp + '.png';
  }

  function utcDay(d) {
    return d.getUTCFullYear() + '-' + pad2(d.getUTCMonth() + 1) + '-' + pad2(d.getUTCDate());
  }

  // The record named by an older client's fragment (#model=x&id=7), or null.
  function recordFromHash(hash) {
    try {
      var q = new URLSearchParams(String(hash || '').replace(/^#/, ''));
      var model = q.get('model');
      var id = q.get('id');
      if (model && id && /^\d+$/.test(id)) return { model: model, id: parseInt(id, 10) };
    } catch (e) { /* not a query */ }
    return null;
  }

  // {segment, id} of a path /odoo/.../<segment>/<digits>, or null.
  function recordPathParts(path) {
    var pieces = String(path || '').split('/').filter(function (p) { return p !== ''; });
    if (pieces.length < 3 || pieces[0] !== 'odoo') return null;
    var last = pieces[pieces.length - 1];
    if (!/^\d+$/.test(last)) return null;
    return { segment: pieces[pieces.length - 2], id: parseInt(last, 10) };
  }

  function submitPlan(hasRequestSubmit, valid) {
    return hasRequestSubmit && valid ? 'requestSubmit' : 'hardSubmit';
  }

  function shouldEscalate(navigating, path) {
    return !navigating && String(path || '').indexOf('/web/login') >= 0;
  }

  function capsLockOn(ev) {
    try {
      return !!(ev && typeof ev.getModifierState === 'function' && ev.getModifierState('CapsLock'));
    } catch (e) {
      return false;
    }
  }

  function passToggleType(type) { return type === 'password' ? 'text' : 'password'; }

  // Page commands: page name -> wire name, and where the text argument comes from.
  var VIA_TITLE = {
    tab_new: { c: 'tab_new' },
    tab_duplicate: { c: 'tab_duplicate' },
    tab_close_current: { c: 'tab_close_current' },
    tab_reopen: { c: 'tab_reopen' },
    window_new: { c: 'window_new' },
    tab_open_url: { c: 'tab_open_url', arg: 'url' },
    tab_open_url_bg: { c: 'tab_open_url_bg', arg: 'url' },
    window_open_url: { c: 'window_open_url', arg: 'url' },
    open_external: { c: 'open_external', arg: 'url' },
    zoom: { c: 'zoom', arg: 'dir' },
    tab_cycle: { c: 'tab_cycle', arg: function (args) { return args.forward === false ? 'prev' : ''; } },
    tab_activate_digit: { c: 'tab_digit' },
    diag: { c: 'diag', arg: 'msg' }
  };

  // {c, a, n} for a page command, or null for a name that is not one.
  function pageCommand(name, args) {
    if (!Object.prototype.hasOwnProperty.call(VIA_TITLE, name)) return null;
    var row = VIA_TITLE[name];
    args = args || {};
    var a = '';
    if (typeof row.arg === 'function') a = row.arg(args);
    else if (row.arg && args[row.arg] !== undefined && args[row.arg] !== null) a = String(args[row.arg]);
    var n = Number(args.digit);
    return { c: row.c, a: a, n: isFinite(n) ? n : 0 };
  }

  // The wire JSON: keys c, a, n in this order, a only when not empty, n only when not 0.
  function encodePageCommand(cmd) {
    var o = { c: String(cmd.c) };
    if (cmd.a !== undefined && cmd.a !== null && String(cmd.a) !== '') o.a = String(cmd.a);
    var n = Number(cmd.n);
    if (isFinite(n) && n !== 0) o.n = n;
    return JSON.stringify(o);
  }

  function base64Utf8(text) {
    var bytes = new TextEncoder().encode(text);
    var bin = '';
    for (var i = 0; i < bytes.length; i++) bin += String.fromCharCode(bytes[i]);
    return btoa(bin);
  }

  function base64Url(std) {
    return std.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  // Path and query of the command navigation (the page's origin goes before it).
  function commandNavPath(cmd) {
    return CMD_PATH + '?d=' + base64Url(base64Utf8(encodePageCommand(cmd)));
  }

  function commandTitle(cmd) {
    return CMD_PREFIX + base64Utf8(encodePageCommand(cmd));
  }

  function intentForKey(k, shift) {
    switch (k) {
      case 't': return { intent: shift ? 'reopen' : 'new' };
      case 'w': return { intent: 'close' };
      case 'n': return { intent: shift ? 'duplicate' : 'window' };
      case 'tab': return { intent: shift ? 'prev' : 'next' };
      case 'r': case 'f5': return { intent: 'reload' };
      case 'c': return shift ? { intent: 'copy_url' } : null;
      case '=': case '+': return { intent: 'zoom_in' };
      case '-': return { intent: 'zoom_out' };
      case '0': return { intent: 'zoom_reset' };
      case '/': case '?': case '\u061f': return { intent: 'help' };
    }
    if (/^[1-9]$/.test(k)) return { intent: 'digit', digit: parseInt(k, 10) };
    return null;
  }

  function tabIntent(ev) {
    if (!ev || !ev.ctrlKey || ev.altKey) return null;
    return intentForKey(shortcutKey(ev), !!ev.shiftKey);
  }

  function closeDecision(dirty, refusedAt, now) {
    if (!dirty) return 'close';
    if (refusedAt && now - refusedAt <= CLOSE_CONFIRM_MS) return 'close';
    return 'confirm';
  }

  // Title reporter: sends the document title until the native side has confirmed it. A title that
  // carries a page command is not a title: it already reached the native title hook, and
  // reporting it again would run the command twice.
  function makeTitleReporter(readTitle, send) {
    var confirmed = null;
    return function run() {
      var t;
      try { t = readTitle(); } catch (e) { t = ''; }
      if (typeof t !== 'string') t = '';
      if (t === confirmed || t.indexOf(CMD_PREFIX) === 0) return;
      var p;
      try { p = send(t); } catch (e) { return; }
      if (!p || typeof p.then !== 'function') return;
      p.then(function () { confirmed = t; }, function () { /* retried on the next run */ });
    };
  }

  function wantsAltOpen(ev) {
    return ev.button === 1 || (ev.button === 0 && !!(ev.ctrlKey || ev.metaKey || ev.shiftKey));
  }

  function altOpenMode(ev) {
    if (ev.button === 1) return 'bg';
    if (ev.ctrlKey || ev.metaKey) return ev.shiftKey ? 'fg' : 'bg';
    if (ev.shiftKey) return 'window';
    return null;
  }

  var MODE_COMMAND = { external: 'open_external', window: 'window_open_url', bg: 'tab_open_url_bg' };
  function modeCommand(mode) { return MODE_COMMAND[mode] || 'tab_open_url'; }

  function linkRoute(ev, anchor, pageHost) {
    if (!anchor) return null;
    var raw = anchor.getAttribute('href');
    if (!raw || raw.charAt(0) === '#') return null;
    var url = String(anchor.href || '');
    if (!/^https?:\/\//i.test(url)) return null;
    if (/\/action-(?:undefined|null|NaN)(?:[\/?#]|$)/.test(url)) return null;
    var u;
    try { u = new URL(url); } catch (e) { return null; }
    var abs = u.href;
    if (u.hostname.toLowerCase() !== String(pageHost || '').toLowerCase()) {
      return { url: abs, external: true, mode: 'external' };
    }
    var mode = null;
    if (ev.button === 0 && (ev.ctrlKey || ev.metaKey)) mode = ev.shiftKey ? 'fg' : 'bg';
    else if (ev.button === 1) mode = 'bg';
    else if (ev.button === 0 && ev.shiftKey) mode = 'window';
    else if (String(anchor.getAttribute('target') || '').toLowerCase() === '_blank') mode = 'fg';
    return mode ? { url: abs, external: false, mode: mode } : null;
  }

  // window.open of an absolute http(s) URL: 'tab' for the page's own host, 'external' for another,
  // 'none' when it does not parse; null for any other URL (left to the page's own window.open).
  function windowOpenRoute(url, pageHost) {
    if (!/^https?:\/\//i.test(url)) return null;
    var u;
    try { u = new URL(url); } catch (e) { return { kind: 'none' }; }
    var kind = u.hostname.toLowerCase() === String(pageHost || '').toLowerCase() ? 'tab' : 'external';
    return { kind: kind, url: u.href };
  }

  function menuHref(menus, ref) {
    if (!ref) return null;
    if (typeof ref.path === 'string' && ref.path !== '') {
      return ref.path.charAt(0) === '/' ? ref.path : '/odoo/' + ref.path;
    }
    if (!menus || typeof menus !== 'object') return null;
    var own = Object.prototype.hasOwnProperty;
    var start = null;
    if (ref.id !== undefined && ref.id !== null) {
      start = own.call(menus, String(ref.id)) ? menus[String(ref.id)] : null;
    } else if (ref.xmlid) {
      for (var k in menus) {
        if (own.call(menus, k) && menus[k] && menus[k].xmlid === ref.xmlid) { start = menus[k]; break; }
      }
    }
    var seen = {};
    var stack = [start];
    while (stack.length) {
      var e = stack.pop();
      if (!e || typeof e !== 'object' || e.id === undefined || e.id === null || e.id === false) continue;
      if (own.call(seen, String(e.id))) continue;
      seen[String(e.id)] = true;
      if (e.action_path) return '/odoo/' + e.action_path;
      if (e.action_id) return '/odoo/action-' + e.action_id;
      var ch = Array.isArray(e.children) ? e.children : [];
      for (var i = ch.length - 1; i >= 0; i--) {
        var key = String(ch[i]);
        if (own.call(menus, key)) stack.push(menus[key]);
      }
    }
    return null;
  }

  function refFromEl(el) {
    if (!el || typeof el.getAttribute !== 'function') return null;
    var names = ['data-menu-id', 'data-section', 'data-menu', 'data-id'];
    for (var i = 0; i < names.length; i++) {
      var v = el.getAttribute(names[i]);
      if (v !== null && /^\d+$/.test(v)) return { id: parseInt(v, 10) };
    }
    var x = el.getAttribute('data-menu-xmlid');
    if (x && x.indexOf('.', 1) > 0) return { xmlid: x };
    var m = /^menu[_-](\d+)$/.exec(el.id || '');
    if (m) return { id: parseInt(m[1], 10) };
    return null;
  }

  var MENU_ITEM_SEL = 'li.o_app, a.o_app, .o_app, .o_nav_entry, .o_app_menu_item, ' +
    '.o_menu_sections a, .o_navbar_apps_menu a, .dropdown-item, li, a, button';

  function menuRefFromTarget(target) {
    var el = asElement(target);
    if (!el) return null;
    for (var cur = el, depth = 0; cur && depth <= 8; cur = cur.parentElement, depth++) {
      var r = refFromEl(cur);
      if (r) return r;
    }
    var item = el.closest ? el.closest(MENU_ITEM_SEL) : null;
    if (!item) return null;
    var inner = item.querySelector('[data-menu-xmlid], [data-menu-id], [data-section], [data-menu]');
    var ref = inner ? refFromEl(inner) : null;
    if (ref) return ref;
    var path = item.getAttribute('data-action-path') || item.getAttribute('data-path');
    return path ? { path: path } : null;
  }

  function asElement(node) {
    if (!node) return null;
    if (node.nodeType === 1) return node;
    return node.parentElement || null;
  }

  function describeOne(el) {
    var s = el.tagName.toLowerCase();
    if (el.id) s += '#' + el.id;
    var cls = (el.getAttribute('class') || '').trim();
    if (cls) s += '.' + cls.slice(0, 60).replace(/\s+/g, '.');
    var attrs = [];
    for (var i = 0; i < el.attributes.length; i++) {
      var a = el.attributes[i];
      if (a.name.indexOf('data-') === 0 || a.name === 'href') attrs.push(a.name + '=' + a.value.slice(0, 40));
    }
    if (attrs.length) s += '[' + attrs.join(' ') + ']';
    return s;
  }

  function describeEl(node) {
    var el = asElement(node);
    if (!el) return 'null';
    var parts = [];
    for (var i = 0; el && i < 4; i++, el = el.parentElement) parts.push(describeOne(el));
    return parts.join(' < ');
  }

  var PURE = {
    VERSION: VERSION, CMD_PATH: CMD_PATH, CMD_PREFIX: CMD_PREFIX, CLOSE_CONFIRM_MS: CLOSE_CONFIRM_MS,
    SUBMIT_ESCALATE_MS: SUBMIT_ESCALATE_MS, ALT_GUARD_MS: ALT_GUARD_MS,
    TOKENS_LIGHT: TOKENS_LIGHT, TOKENS_DARK: TOKENS_DARK, SHORTCUT_ROWS: SHORTCUT_ROWS, TEXTS: T,
    isDarkCookie: isDarkCookie, hostOnSuffix: hostOnSuffix, stampName: stampName, utcDay: utcDay,
    recordFromHash: recordFromHash, recordPathParts: recordPathParts,
    submitPlan: submitPlan, shouldEscalate: shouldEscalate, capsLockOn: capsLockOn,
    passToggleType: passToggleType, pageCommand: pageCommand, encodePageCommand: encodePageCommand,
    commandNavPath: commandNavPath, commandTitle: commandTitle, tabIntent: tabIntent,
    closeDecision: closeDecision, makeTitleReporter: makeTitleReporter, wantsAltOpen: wantsAltOpen,
    altOpenMode: altOpenMode, modeCommand: modeCommand, linkRoute: linkRoute,
    windowOpenRoute: windowOpenRoute, menuHref: menuHref
  };

  if (typeof window === 'undefined' || typeof document === 'undefined') {
    if (typeof module === 'object' && module && module.exports) module.exports = PURE;
    return;
  }

  // ---- set-up -----------------------------------------------------------------------------------

  if (window.__QEL) return;

  var PATH_CACHE = new Map();
  var callImpl = realCallKw;
  var scriptStart = Date.now();

  // At document start there may be no head, no body, not even a root element yet.
  function whenRoot(fn) {
    if (document.documentElement) { fn(); return; }
    try {
      var mo = new MutationObserver(function () {
        if (document.documentElement) { mo.disconnect(); fn(); }
      });
      mo.observe(document, { childList: true });
    } catch (e) { /* nothing to attach to */ }
  }

  function mountIn(el, preferHead) {
    whenRoot(function () {
      var parent = (preferHead ? document.head : document.body) || document.documentElement;
      parent.appendChild(el);
    });
  }

  function addStyle(id, css) {
    if (document.getElementById(id)) return;
    var st = document.createElement('style');
    st.id = id;
    st.textContent = css;
    mountIn(st, true);
  }

  function errText(e) {
    return e && e.message ? e.message : String(e);
  }

  function pageHost() { return String(location.hostname || '').toLowerCase(); }

  function bridge() {
    try {
      var s = window.__QEL_SHELL;
      if (s && s.core && typeof s.core.invoke === 'function') return s.core;
    } catch (e) { /* unreachable bridge counts as none */ }
    return null;
  }

  var isDark = false;
  try { isDark = isDarkCookie(document.cookie); } catch (e) { isDark = false; }
  addStyle('qel-theme-tokens', tokenCss(isDark));

  // ---- toasts and zoom pill --------------------------------------------------------------------

  var TOAST_CSS =
    '#qel-toast{position:fixed;z-index:2147483647;bottom:18px;left:calc(18px + var(--qel-ai-open-w, 0px));display:flex;flex-direction:column;' +
    'gap:8px;direction:rtl;font-family:' + FONT + ';margin:0;padding:0}' +
    '#qel-toast .qel-tst{display:flex;align-items:flex-start;gap:10px;box-sizing:border-box;' +
    'background:var(--qeld-bg);color:var(--qeld-ink);border:1px solid var(--qeld-line);' +
    'border-right:4px solid var(--tc);border-radius:10px;padding:10px 12px 10px 10px;font-size:13px;' +
    'line-height:1.6;min-width:220px;max-width:430px;box-shadow:0 10px 30px var(--qeld-sh-2);text-align:right;' +
    'animation:qel-tst-in .18s cubic-bezier(.2,.7,.3,1);transition:opacity .18s,transform .18s}' +
    '#qel-toast .qel-tst.out{opacity:0;transform:translateY(6px)}' +
    '@keyframes qel-tst-in{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}' +
    '#qel-toast .ti{flex:0 0 22px;width:22px;height:22px;border-radius:50%;display:flex;align-items:center;' +
    'justify-content:center;font-size:12px;font-weight:800;background:var(--tb);color:var(--tc);line-height:1}' +
    '#qel-toast .tx{flex:1 1 auto;min-width:0;overflow-wrap:anywhere;white-space:pre-wrap}' +
    '#qel-toast .hx{flex:0 0 auto;border:0;background:none;color:var(--qeld-ink-4);font-size:14px;' +
    'cursor:pointer;padding:0 2px;line-height:1.6;font-family:inherit}' +
    '#qel-toast .hx:hover{color:var(--qeld-g-800)}' +
    '@media (prefers-reduced-motion: reduce){#qel-toast .qel-tst{animation:none}}';

  var TOAST_KINDS = {
    error: { tc: 'err', tb: 'err-bg', icon: '✕', life: 6000 },
    busy: { tc: 'busy', tb: 'busy-bg', icon: '…', life: 60000 },
    ok: { tc: 'ok', tb: 'ok-bg', icon: '✓', life: 6000 }
  };

  function dismissCard(card) {
    if (!card || card.classList.contains('out')) return;
    card.classList.add('out');
    setTimeout(function () { if (card.parentNode) card.parentNode.removeChild(card); }, TOAST_OUT_MS);
  }

  function removeCard(card) {
    if (card && card.parentNode) card.parentNode.removeChild(card);
  }

  function toast(message, kind) {
    addStyle('qel-toast-style', TOAST_CSS);
    var box = document.getElementById('qel-toast');
    if (!box) {
      box = make('div', { id: 'qel-toast' });
      mountIn(box, false);
    }
    while (box.children.length >= 3) box.removeChild(box.firstElementChild);
    var k = Object.prototype.hasOwnProperty.call(TOAST_KINDS, kind) ? TOAST_KINDS[kind] : TOAST_KINDS.ok;
    var card = make('div', { cls: 'qel-tst', role: 'status' });
    card.style.setProperty('--tc', 'var(--qeld-' + k.tc + ')');
    card.style.setProperty('--tb', 'var(--qeld-' + k.tb + ')');
    var close = make('button', { cls: 'hx', type: 'button', title: T.close, text: '✕' });
    close.addEventListener('click', function () { dismissCard(card); });
    card.appendChild(make('span', { cls: 'ti', text: k.icon }));
    card.appendChild(make('span', { cls: 'tx', text: message === undefined || message === null ? '' : String(message) }));
    card.appendChild(close);
    box.appendChild(card);
    setTimeout(function () { dismissCard(card); }, k.life);
    return card;
  }

  var pillTimer = 0;
  function zoomToast(pct) {
    try {
      var pill = document.getElementById('qel-zoom-pill');
      if (!pill || !pill.isConnected) {
        pill = make('div', { id: 'qel-zoom-pill' });
        pill.style.cssText = 'position:fixed;top:14px;left:50%;transform:translateX(-50%);z-index:2147483647;' +
          'background:var(--qeld-g-800);color:var(--qeld-on-accent);padding:6px 16px;border-radius:999px;' +
          'font:13px ' + FONT + ';box-shadow:0 8px 24px var(--qeld-sh-3);' +
          'direction:rtl;opacity:0;transition:opacity .2s;pointer-events:none;margin:0';
        mountIn(pill, false);
      }
      pill.textContent = T.zoom + pct + '%';
      pill.style.opacity = '1';
      clearTimeout(pillTimer);
      pillTimer = setTimeout(function () { pill.style.opacity = '0'; }, PILL_SHOW_MS);
    } catch (e) { /* decoration only */ }
  }

  // ---- server access ------------------------------------------------------------------------------

  function realCallKw(model, method, args, kwargs) {
    var params = { model: model, method: method, args: args || [], kwargs: kwargs || {} };
    return postJsonRpc('/web/dataset/call_kw', params).then(function (j) {
      if (j && j.error) {
        var e = j.error;
        throw new Error((e.data && e.data.message) || e.message || T.unknownOdooError);
      }
      return j ? j.result : undefined;
    });
  }

  function callKw(model, method, args, kwargs) {
    try {
      return Promise.resolve(callImpl(model, method, args, kwargs));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function firstModel(rows) {
    var r = Array.isArray(rows) ? rows[0] : null;
    return r && typeof r.res_model === 'string' && r.res_model ? r.res_model : null;
  }

  function modelForPath(segment) {
    if (PATH_CACHE.has(segment)) return Promise.resolve(PATH_CACHE.get(segment));
    var p;
    if (segment.indexOf('action-') === 0) {
      var key = segment.slice(7);
      var idP;
      if (/^\d+$/.test(key)) {
        idP = Promise.resolve(parseInt(key, 10));
      } else if (key.indexOf('.', 1) > 0) {
        var dot = key.indexOf('.');
        idP = callKw('ir.model.data', 'search_read',
          [[['module', '=', key.slice(0, dot)], ['name', '=', key.slice(dot + 1)]], ['res_id']], { limit: 1 })
          .then(function (rows) { return Array.isArray(rows) && rows[0] ? rows[0].res_id : null; });
      } else {
        idP = Promise.resolve(null);
      }
      p = idP.then(function (id) {
        return id ? callKw('ir.actions.act_window', 'read', [[id], ['res_model']], {}).then(firstModel) : null;
      });
    } else {
      p = callKw('ir.actions.act_window', 'search_read', [[['path', '=', segment]], ['res_model']], { limit: 1 })
        .then(firstModel);
    }
    return p.then(function (m) { return m || null; }, function () { return null; }).then(function (m) {
      PATH_CACHE.set(segment, m);
      return m;
    });
  }

  function currentRecord() {
    var rec = recordFromHash(location.hash);
    if (rec) return Promise.resolve(rec);
    var parts = recordPathParts(location.pathname);
    if (!parts) return Promise.resolve(null);
    if (parts.segment.indexOf('m-') === 0) {
      var model = parts.segment.slice(2);
      return Promise.resolve(model ? { model: model, id: parts.id } : null);
    }
    return modelForPath(parts.segment).then(function (m) { return m ? { model: m, id: parts.id } : null; });
  }

  function upload(b64, kind) {
    return currentRecord().then(null, function () { return null; }).then(function (rec) {
      var vals = { name: stampName(kind), datas: b64, mimetype: 'image/png' };
      if (rec) { vals.res_model = rec.model; vals.res_id = rec.id; }
      return callKw('ir.attachment', 'create', [vals], {}).then(function (attId) {
        if (!rec) return { attId: attId, rec: null, posted: false };
        return callKw(rec.model, 'message_post', [[rec.id]],
          { body: T.shotPostBody, attachment_ids: [attId] })
          .then(function () { return true; }, function () { return false; })
          .then(function (posted) { return { attId: attId, rec: rec, posted: posted }; });
      });
    });
  }

  function onShot(b64, kind) {
    try {
      var ai = window.__QEL_AI;
      if (ai && typeof ai.isOpen === 'function' && ai.isOpen()) { ai.attachShot(b64, kind); return; }
    } catch (e) { /* fall back to the record */ }
    var busy = toast(T.uploading, 'busy');
    upload(b64, kind).then(function (r) {
      removeCard(busy);
      if (r.rec) {
        toast(T.attachedTo + r.rec.model + ' #' + r.rec.id + (r.posted ? T.attachedPosted : '.'), 'ok');
      } else {
        toast(T.attachedGeneral + r.attId, 'ok');
      }
      if (r.posted && document.querySelector('.o_ChatterTopbar_buttonLogNote, .o-mail-Chatter')) {
        window.dispatchEvent(new Event('focus'));
      }
    }, function (e) {
      removeCard(busy);
      toast(T.uploadFailed + isolated(errText(e)), 'error');
    });
  }

  function requestShot() {
    try {
      var core = bridge();
      if (!core) return false;
      var p = core.invoke('ai_capture_window', {});
      if (p && typeof p.then === 'function') p.then(null, function () { /* the answer is not read */ });
      return true;
    } catch (e) {
      return false;
    }
  }

  var QEL = {
    version: VERSION,
    onError: function (message) { toast(message, 'error'); },
    onShot: onShot
  };
  QEL.info = function (message) { toast(message, 'ok'); };
  QEL.currentRecord = currentRecord;
  QEL.toast = toast;
  QEL.zoomToast = zoomToast;
  QEL.requestShot = requestShot;
  window.__QEL = QEL;

  if (window.__QEL_TESTMODE) {
    QEL._internal = {
      stampName: stampName, currentRecord: currentRecord, modelForPath: modelForPath, callKw: callKw,
      submitPlan: submitPlan, shouldEscalate: shouldEscalate, capsLockOn: capsLockOn,
      passToggleType: passToggleType, tabIntent: tabIntent, linkRoute: linkRoute, menuHref: menuHref,
      pageIsDirty: pageIsDirty, closeDecision: closeDecision, makeTitleReporter: makeTitleReporter,
      CLOSE_CONFIRM_MS: CLOSE_CONFIRM_MS, SUBMIT_ESCALATE_MS: SUBMIT_ESCALATE_MS,
      setCallKw: function (fn) { callImpl = typeof fn === 'function' ? fn : realCallKw; },
      clearCache: function () { PATH_CACHE.clear(); }
    };
  }

  // ---- login overlay ----------------------------------------------------------------------------

  var LOGIN_CSS = (function () {
    var o = '#qel-login-overlay';
    return [
      o + '{position:fixed;inset:0;z-index:2147483646;direction:rtl;display:flex;align-items:center;' +
        'justify-content:center;font-family:' + FONT + ';margin:0;' +
        'background:linear-gradient(150deg,var(--qeld-hero-a),var(--qeld-hero-b));text-align:right}',
      o + ' *{box-sizing:border-box}',
      o + ' #qel-login-card{background:var(--qeld-bg);width:min(92vw,420px);border-radius:18px;' +
        'padding:38px 34px 30px;box-shadow:0 24px 60px var(--qeld-sh-3);' +
        'animation:qel-login-in .22s cubic-bezier(.2,.7,.3,1)}',
      '@keyframes qel-login-in{from{opacity:0;transform:translateY(8px) scale(.985)}to{opacity:1;transform:none}}',
      o + ' #qel-login-logo{display:flex;flex-direction:column;align-items:center;gap:14px;margin-bottom:8px}',
      o + ' #qel-login-logo svg{width:76px;height:76px;display:block}',
      o + ' #qel-login-brand{font-size:22px;font-weight:800;color:var(--qeld-g-800);letter-spacing:.2px}',
      o + ' #qel-login-welcome{text-align:center;color:var(--qeld-ink-3);font-size:14px;margin:2px 0 22px}',
      o + ' #qel-login-err{display:none;color:var(--qeld-err);background:var(--qeld-err-bg);' +
        'border:1px solid var(--qeld-err-ln);border-radius:10px;padding:10px 12px;font-size:13px;' +
        'line-height:1.6;margin-bottom:16px;white-space:pre-wrap;overflow-wrap:anywhere;unicode-bidi:plaintext}',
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
    var errBox = make('div', { id: 'qel-login-err', role: 'alert' });
    card.appendChild(errBox);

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
    setTimeout(function () { (user.value ? pass : user).focus(); }, LOGIN_FOCUS_MS);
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

  // ---- tab wiring ---------------------------------------------------------------------------------

  var navGuardUntil = 0;
  var closeRefusedAt = 0;
  var lastAltAt = 0;
  var lastWheelAt = 0;
  var menusPromise = null;

  // Command navigations leave one at a time: a navigation started while the previous one is only
  // a few milliseconds old replaces it, and the earlier command would be lost.
  var navQueue = [];
  var navLastAt = 0;
  var navTimer = 0;

  // A navigation of the page's own (a link, a form, a reload) is on its way until then: a command
  // navigation now would replace it, and the engine would drop both. Commands take the title
  // channel meanwhile; the probe, which has no other channel, waits for the page to be gone or to
  // stay after all (a download or a refused navigation leaves it alive).
  var leavingUntil = 0;
  var holdTimer = 0;


  function pumpNav() {
    if (navTimer || !navQueue.length) return;
    var now = Date.now();
    var wait = navLastAt + NAV_GAP_MS - now;
    if (wait > 0) {
      navTimer = setTimeout(function () { navTimer = 0; pumpNav(); }, wait);
      return;
    }
    if (now < leavingUntil) {
      // Spaced like the navigations: the engine passes on only the last of titles set at once.
      var i = 0;
      while (i < navQueue.length && !navQueue[i].titleFallback) i++;
      if (i === navQueue.length) {
        if (!holdTimer) holdTimer = setTimeout(function () { holdTimer = 0; pumpNav(); }, leavingUntil - now);
        return;
      }
      navLastAt = now;
      sendViaTitle(navQueue.splice(i, 1)[0].cmd);
      pumpNav();
      return;
    }
    var item = navQueue.shift();
    navLastAt = now;
    navGuardUntil = navLastAt + CMD_NAV_GUARD_MS;
    try {
      location.assign(location.origin + commandNavPath(item.cmd));
    } catch (e) {
      if (item.titleFallback) sendViaTitle(item.cmd);
    }
    pumpNav();
  }

  function sendViaNav(cmd, titleFallback) {
    // Spaced as they are, a page in a loop would keep the queue draining for minutes, with the
    // user's own commands at its end.
    if (navQueue.length >= NAV_QUEUE_MAX) return;
    navQueue.push({ cmd: cmd, titleFallback: titleFallback !== false });
    pumpNav();
  }

  function sendViaTitle(cmd) {
    try {
      var before = document.title;
      document.title = commandTitle(cmd);
      setTimeout(function () {
        try {
          if (document.title.indexOf(CMD_PREFIX) === 0) document.title = before;
        } catch (e) { /* title gone with the document */ }
      }, 0);
      return true;
    } catch (e) {
      return false;
    }
  }

  function invoke(name, args) {
    var cmd = pageCommand(name, args);
    if (cmd) {
      sendViaNav(cmd);
      return undefined;
    }
    var core = bridge();
    if (!core) return undefined;
    try { return core.invoke(name, args || {}); } catch (e) { return undefined; }
  }

  function diag(text) {
    try { invoke('diag', { msg: String(text).slice(0, DIAG_MAX) }); } catch (e) { /* diagnostics only */ }
  }

  function stop(ev) {
    ev.preventDefault();
    ev.stopPropagation();
  }

  function pageIsDirty(doc) {
    return !!(doc || document).querySelector('.o_form_dirty, .o_dirty, .o_form_status_indicator_buttons:not(.invisible)');
  }

  function closeRule() {
    var now = Date.now();
    if (closeDecision(pageIsDirty(document), closeRefusedAt, now) === 'close') {
      closeRefusedAt = 0;
      invoke('tab_close_current');
    } else {
      closeRefusedAt = now;
      toast(T.unsaved, 'busy');
    }
  }

  // The copy takes the focus to its textarea; it goes back where it was.
  function copyKeepingFocus(text) {
    var focused = document.activeElement;
    try {
      return copyViaTextArea(text);
    } finally {
      try { if (focused && focused.focus) focused.focus(); } catch (e) { /* focus is a nicety */ }
    }
  }

  function copyPageLink() {
    var url = String(location.href);
    function done() { toast(T.copied, 'ok'); }
    function fallback() { if (copyKeepingFocus(url)) done(); }
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        navigator.clipboard.writeText(url).then(done, fallback);
        return;
      }
    } catch (e) { /* try the old way */ }
    fallback();
  }

  function onKeyDown(ev) {
    var it = tabIntent(ev);
    if (!it) return;
    stop(ev);
    switch (it.intent) {
      case 'new': invoke('tab_new'); break;
      case 'reopen': invoke('tab_reopen'); break;
      case 'close': closeRule(); break;
      case 'window': invoke('window_new'); break;
      case 'duplicate': invoke('tab_duplicate'); break;
      case 'next': invoke('tab_cycle', { forward: true }); break;
      case 'prev': invoke('tab_cycle', { forward: false }); break;
      case 'reload': location.reload(); break;
      case 'copy_url': copyPageLink(); break;
      case 'zoom_in': invoke('zoom', { dir: 'in' }); break;
      case 'zoom_out': invoke('zoom', { dir: 'out' }); break;
      case 'zoom_reset': invoke('zoom', { dir: 'reset' }); break;
      case 'help': toggleShortcutsOverlay(); break;
      case 'digit': invoke('tab_activate_digit', { digit: it.digit }); break;
    }
  }

  // Clicks inside the assistant panel reach the document retargeted to its host element.
  function fromAssistant(ev) {
    try {
      var t = asElement(ev.target);
      return !!(t && (t.id === 'qel-ai-host' || (t.closest && t.closest('#qel-ai-host'))));
    } catch (e) {
      return false;
    }
  }

  function loadMenus() {
    if (!menusPromise) {
      var p = callKw('ir.ui.menu', 'load_menus', [false], {});
      menusPromise = p;
      p.then(null, function () { if (menusPromise === p) menusPromise = null; });
    }
    return menusPromise;
  }

  function sendRoute(mode, url) { invoke(modeCommand(mode), { url: url }); }

  function handleAltOpen(ev) {
    var target = asElement(ev.target);
    var anchor = target && target.closest ? target.closest('a[href]') : null;
    var route = linkRoute(ev, anchor, pageHost());
    if (route) {
      stop(ev);
      lastAltAt = Date.now();
      sendRoute(route.mode, route.url);
      return;
    }
    if (anchor) diag(T.linkRefused + describeEl(anchor));
    var mode = altOpenMode(ev);
    var ref = menuRefFromTarget(target);
    if (!ref) {
      diag(T.noDestDiag + mode + '): ' + describeEl(target));
      toast(T.noDest, 'busy');
      return;
    }
    stop(ev);
    lastAltAt = Date.now();
    loadMenus().then(function (menus) {
      var path = menuHref(menus, ref);
      if (path) {
        sendRoute(mode, location.origin + path);
      } else {
        diag(T.menuNoPathDiag + JSON.stringify(ref));
        toast(T.menuNoPath, 'busy');
      }
    }, function (e) {
      diag(T.menuFailDiag + errText(e));
      toast(T.menuFail, 'error');
    });
  }

  function onMouseDown(ev) {
    if (!wantsAltOpen(ev) || fromAssistant(ev)) return;
    handleAltOpen(ev);
  }

  function onClick(ev) {
    if (fromAssistant(ev)) return;
    if (wantsAltOpen(ev)) {
      if (lastAltAt && Date.now() - lastAltAt < ALT_GUARD_MS) { stop(ev); return; }
      handleAltOpen(ev);
      return;
    }
    if (ev.button !== 0) return;
    var target = asElement(ev.target);
    var anchor = target && target.closest ? target.closest('a[href]') : null;
    var route = linkRoute(ev, anchor, pageHost());
    if (!route) return;
    stop(ev);
    sendRoute(route.mode, route.url);
  }

  function onAuxClick(ev) {
    if (ev.button === 1) onClick(ev);
  }

  function onWheel(ev) {
    if (!ev.ctrlKey) return;
    ev.preventDefault();
    if (!ev.deltaY) return;
    var now = Date.now();
    if (now - lastWheelAt < WHEEL_STEP_MS) return;
    lastWheelAt = now;
    invoke('zoom', { dir: ev.deltaY < 0 ? 'in' : 'out' });
  }

  // A link followed or a form sent is on its way from the click on, but beforeunload comes only
  // after a round trip to the engine: a command navigation in between would replace it. Held from
  // the end of the event's way up (events that we or the page kept never get here, or come
  // prevented), and let go when a later handler kept it after all.
  function onOwnNavigationStart(ev) {
    if (ev.defaultPrevented) return;
    if (ev.type === 'click') {
      var a = ev.button === 0 && ev.target && ev.target.closest ? ev.target.closest('a[href], area[href]') : null;
      var href = a ? a.getAttribute('href') || '' : '';
      if (!a || href.charAt(0) === '#' || /^\s*javascript:/i.test(href) || a.hasAttribute('download') ||
          (a.target && !/^_(self|top|parent)$/i.test(a.target))) return;
    }
    var until = Date.now() + OWN_NAV_START_MS;
    if (leavingUntil >= until) return;
    leavingUntil = until;
    setTimeout(function () {
      if (!ev.defaultPrevented || leavingUntil !== until) return;
      leavingUntil = 0;
      pumpNav();
    }, 0);
  }

  // The page is on its way elsewhere, unless this is one of our own command navigations.
  function onLeaving() {
    if (Date.now() < navGuardUntil) return;
    leavingUntil = Date.now() + PROGRESS_MAX_MS;
    showProgress();
  }

  // The page stays after all (stopped, or shown again from the back-forward cache): its bar and
  // the hold on command navigations belong to a departure that did not happen.
  function endLeaving() {
    leavingUntil = 0;
    var bar = document.getElementById('qel-nav-progress');
    if (bar && bar.parentNode) bar.parentNode.removeChild(bar);
  }

  // cubic-bezier(.1,.7,.2,1) at the time fraction x.
  function progressCurve(x) {
    function at(t, a, b) { var u = 1 - t; return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t; }
    var lo = 0, hi = 1;
    for (var i = 0; i < 24; i++) {
      var mid = (lo + hi) / 2;
      if (at(mid, 0.1, 0.2) < x) lo = mid; else hi = mid;
    }
    return at((lo + hi) / 2, 0.7, 1);
  }

  function showProgress() {
    if (document.getElementById('qel-nav-progress')) return;
    var bar = make('div', { id: 'qel-nav-progress' });
    bar.style.cssText = 'position:fixed;top:0;right:0;height:3px;width:8%;z-index:2147483647;margin:0;' +
      'background:var(--qeld-g-700);border-bottom-left-radius:3px;box-shadow:0 0 8px var(--qeld-sh-3);' +
      'transition:width .1s linear;pointer-events:none';
    mountIn(bar, false);
    // Grown by a timer along the curve, not by a transition: while the navigation is pending the
    // engine runs the page's timers but no animation, and the program shows the page's pictures.
    var started = 0;
    function grow() {
      if (!bar.parentNode) return;
      var f = Math.min((Date.now() - started) / PROGRESS_GROW_FOR_MS, 1);
      bar.style.width = f >= 1 ? '85%' : (8 + 77 * progressCurve(f)).toFixed(2) + '%';
      if (f < 1) setTimeout(grow, PROGRESS_STEP_MS);
    }
    setTimeout(function () { started = Date.now(); grow(); }, PROGRESS_GROW_MS);
    setTimeout(function () { if (bar.parentNode) bar.parentNode.removeChild(bar); }, PROGRESS_MAX_MS);
  }

  var KEYS_CSS =
    '#qel-keys-overlay{position:fixed;inset:0;z-index:2147483647;background:var(--qeld-scrim);direction:rtl;' +
    'display:flex;align-items:center;justify-content:center;font-family:' + FONT + ';margin:0}' +
    '#qel-keys-overlay .qel-keys-card{background:var(--qeld-bg);color:var(--qeld-ink);border-radius:14px;' +
    'box-shadow:0 24px 60px var(--qeld-sh-3);width:640px;max-width:92vw;max-height:80vh;overflow:auto;' +
    'padding:22px 24px;box-sizing:border-box;text-align:right}' +
    '#qel-keys-overlay .qel-keys-head{display:flex;align-items:center;justify-content:space-between;margin-bottom:14px}' +
    '#qel-keys-overlay .qel-keys-title{font-weight:700;font-size:16px;color:var(--qeld-g-800)}' +
    '#qel-keys-overlay .qel-keys-close{width:28px;height:28px;border:0;border-radius:50%;cursor:pointer;' +
    'background:var(--qeld-subtle);color:var(--qeld-ink-3);font-size:14px;line-height:28px;padding:0}' +
    '#qel-keys-overlay .qel-keys-grid{display:grid;grid-template-columns:1fr 1fr;gap:6px 22px}' +
    '#qel-keys-overlay .qel-keys-row{display:flex;align-items:center;justify-content:space-between;gap:10px;' +
    'padding:6px 0;border-bottom:1px solid var(--qeld-line);font-size:13px}' +
    '#qel-keys-overlay kbd{direction:ltr;unicode-bidi:isolate;font-family:ui-monospace,Consolas,monospace;' +
    'font-size:11.5px;background:var(--qeld-subtle);border:1px solid var(--qeld-line);border-radius:6px;' +
    'padding:2px 7px;color:var(--qeld-ink);white-space:nowrap}';

  var keysEsc = null;
  function closeShortcutsOverlay() {
    var o = document.getElementById('qel-keys-overlay');
    if (o && o.parentNode) o.parentNode.removeChild(o);
    if (keysEsc) { document.removeEventListener('keydown', keysEsc, true); keysEsc = null; }
  }

  function toggleShortcutsOverlay() {
    if (document.getElementById('qel-keys-overlay')) { closeShortcutsOverlay(); return; }
    addStyle('qel-keys-style', KEYS_CSS);
    var o = make('div', { id: 'qel-keys-overlay' });
    var card = make('div', { cls: 'qel-keys-card', role: 'dialog' });
    var head = make('div', { cls: 'qel-keys-head' });
    head.appendChild(make('div', { cls: 'qel-keys-title', text: T.keysTitle }));
    var x = make('button', { cls: 'qel-keys-close', type: 'button', title: T.keysClose, text: '✕' });
    x.addEventListener('click', closeShortcutsOverlay);
    head.appendChild(x);
    card.appendChild(head);
    var grid = make('div', { cls: 'qel-keys-grid' });
    SHORTCUT_ROWS.forEach(function (r) {
      var row = make('div', { cls: 'qel-keys-row' });
      row.appendChild(make('span', { text: r[1] }));
      row.appendChild(make('kbd', { text: r[0] }));
      grid.appendChild(row);
    });
    card.appendChild(grid);
    o.appendChild(card);
    o.addEventListener('click', function (ev) { if (ev.target === o) closeShortcutsOverlay(); });
    keysEsc = function (ev) {
      if (shortcutKey(ev) === 'escape') { ev.preventDefault(); closeShortcutsOverlay(); }
    };
    document.addEventListener('keydown', keysEsc, true);
    mountIn(o, false);
  }

  function startTabWiring() {
    var capture = { capture: true };
    document.addEventListener('keydown', onKeyDown, capture);
    document.addEventListener('mousedown', onMouseDown, capture);
    document.addEventListener('click', onClick, capture);
    document.addEventListener('auxclick', onAuxClick, capture);
    document.addEventListener('wheel', onWheel, { capture: true, passive: false });
    window.addEventListener('click', onOwnNavigationStart);
    window.addEventListener('submit', onOwnNavigationStart);
    window.addEventListener('beforeunload', onLeaving);
    window.addEventListener('pagehide', onLeaving);
    window.addEventListener('pageshow', function (ev) { if (ev.persisted) endLeaving(); });

    var pageOpen = window.open;
    window.open = function (url) {
      var s = url === undefined || url === null ? '' : String(url);
      var r = windowOpenRoute(s, pageHost());
      if (r) {
        if (r.kind === 'tab') invoke('tab_open_url', { url: r.url });
        else if (r.kind === 'external') invoke('open_external', { url: r.url });
        return null;
      }
      try { return pageOpen.apply(window, arguments); } catch (e) { return null; }
    };

    if (bridge()) {
      var report = makeTitleReporter(
        function () { return document.title || ''; },
        function (title) { return invoke('tab_report_title', { title: title }); });
      report();
      var titleEl = document.querySelector('title');
      if (titleEl && typeof MutationObserver === 'function') {
        new MutationObserver(report).observe(titleEl, { childList: true, characterData: true, subtree: true });
      }
      setInterval(report, TITLE_POLL_MS);
    }

    setTimeout(function () {
      sendViaNav({ c: 'probe', a: bridge() ? T.bridgeYes : T.bridgeNo, n: 0 }, false);
    }, PROBE_DELAY_MS);
  }

  // ---- connection watch ---------------------------------------------------------------------------

  var CONN_CSS =
    '#qel-conn-overlay{position:fixed;inset:0;z-index:2147483645;direction:rtl;display:flex;align-items:center;' +
    'justify-content:center;text-align:center;color:var(--qeld-on-chrome);margin:0;' +
    'background:linear-gradient(150deg,var(--qeld-hero-a),var(--qeld-hero-b));' +
    'font-family:' + FONT + '}' +
    '#qel-conn-card{max-width:420px;padding:34px 30px;box-sizing:border-box}' +
    '#qel-conn-card .qel-conn-spin{width:40px;height:40px;margin:0 auto 18px;box-sizing:border-box;' +
    'border:4px solid rgba(255,255,255,.35);border-top-color:var(--qeld-on-chrome);border-radius:50%;' +
    'animation:qel-conn-spin 1s linear infinite}' +
    '@keyframes qel-conn-spin{to{transform:rotate(360deg)}}' +
    '#qel-conn-card h2{font-size:19px;margin:0 0 10px;font-weight:700;color:inherit}' +
    '#qel-conn-card p{font-size:14px;opacity:.9;line-height:1.7;margin:0 0 22px}' +
    '#qel-conn-card p.qel-conn-why{font-size:13px;font-weight:700;opacity:1;margin-top:-12px}' +
    '#qel-conn-retry{background:var(--qeld-on-chrome);color:var(--qeld-hero-a);border:0;border-radius:10px;' +
    'padding:12px 26px;font-weight:700;font-size:14px;cursor:pointer;font-family:inherit}';

  function looksReady() {
    if (location.pathname.indexOf('/qel/checkin') >= 0) return true;
    if (document.querySelector('input[name="login"], #qel-login-overlay, .o_web_client, .o_action_manager, .o_home_menu')) {
      return true;
    }
    var body = document.body;
    if (!body) return false;
    // The page layer's own toasts and tools are not the server's page.
    var length = String(body.innerText || '').trim().length;
    for (var el = body.firstElementChild; el; el = el.nextElementSibling) {
      if (String(el.id || '').indexOf('qel-') === 0) length -= String(el.innerText || '').length;
    }
    return length > 40;
  }

  // The document the native side shows at the address of a page that failed to load carries
  // <meta name="qel-load-failed" content="REASON">; null for any other document.
  function failedLoadReason() {
    var m = document.querySelector('meta[name="qel-load-failed"]');
    return m ? String(m.getAttribute('content') || '') : null;
  }

  function showConnectionOverlay(reason) {
    if (document.getElementById('qel-conn-overlay')) return;
    addStyle('qel-conn-style', CONN_CSS);
    var o = make('div', { id: 'qel-conn-overlay' });
    var card = make('div', { id: 'qel-conn-card' });
    // Sent to another host: nothing to wait for or retry; the card names where it was sent.
    if (reason === 'outside') {
      var meta = document.querySelector('meta[name="qel-refused-origin"]');
      card.appendChild(make('h2', { text: T.outsideTitle }));
      card.appendChild(make('p', { text: T.outsideText }));
      card.appendChild(make('p', { cls: 'qel-conn-why', text: isolated(meta ? String(meta.getAttribute('content') || '') : '') }));
      var back = make('button', { id: 'qel-conn-retry', type: 'button', text: T.outsideBack });
      back.addEventListener('click', function () {
        if (history.length > 1) history.back();
        else location.replace(location.origin + '/web');
      });
      card.appendChild(back);
      o.appendChild(card);
      mountIn(o, false);
      return;
    }
    card.appendChild(make('div', { cls: 'qel-conn-spin' }));
    card.appendChild(make('h2', { text: T.connTitle }));
    card.appendChild(make('p', { text: T.connText }));
    // A certificate that is not trusted is never accepted: say why nothing loads.
    if (reason === 'tls') card.appendChild(make('p', { cls: 'qel-conn-why', text: T.connTls }));
    var retry = make('button', { id: 'qel-conn-retry', type: 'button', text: T.connRetry });
    retry.addEventListener('click', function () { location.reload(); });
    card.appendChild(retry);
    o.appendChild(card);
    mountIn(o, false);
    setInterval(function () {
      if (document.getElementById('qel-conn-overlay')) location.reload();
    }, RETRY_MS);
  }

  function connectivityWatch() {
    // A load that failed outright needs no settling time.
    function checkFailed() {
      var reason = failedLoadReason();
      if (reason !== null) showConnectionOverlay(reason);
    }
    if (document.readyState !== 'loading') checkFailed();
    else document.addEventListener('DOMContentLoaded', checkFailed);
    setTimeout(function () {
      if (!looksReady()) showConnectionOverlay('');
    }, Math.max(0, SETTLE_MS - (Date.now() - scriptStart)));
  }

  // ---- start --------------------------------------------------------------------------------------

  if (location.pathname.indexOf('/web/login') >= 0) startLoginOverlay();

  if (document.readyState !== 'loading') firstHint();
  else document.addEventListener('DOMContentLoaded', firstHint);

  if (hostOnSuffix(location.hostname, HOST_SUFFIX)) {
    startTabWiring();
    connectivityWatch();
  }
})();
