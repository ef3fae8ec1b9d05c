/* QEL Desktop page layer: added to every company page of a tab, top frame only, at document start.
 * Written by concern in the pieces of scripts/injected/, which the asset packer makes into the
 * scripts of injected.js, one per piece in name order, each with the page prelude
 * (scripts/common.js) and named for its file (qel/injected/NAME in the inspector). Each
 * piece is a function of the layer's namespace Q: it takes what it needs from the pieces before it
 * (Q.rules.T, Q.toasts.toast, ...; a later piece's at call time only) and puts what it offers
 * under its own name (this one under Q.rules). A piece that ends the run (under node, or on a
 * page that has the layer already) sets Q.ended, and the pieces after it do nothing. The native
 * side replaces the __QEL_..._ tokens below when it builds the page script. Under node (no window)
 * it only exports its pure functions for the tests. */
(function (Q) {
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
  var NAV_GAP_MS = 50;
  var FULLSCREEN_NOTICE_MS = 5000;
  var NAV_QUEUE_MAX = 32;
  var CLOSE_CONFIRM_MS = 4000;
  var ALT_GUARD_MS = 800;
  var WHEEL_STEP_MS = 160;
  var TITLE_POLL_MS = 1500;
  var PROBE_DELAY_MS = 1200;
  var OWN_NAV_START_MS = 2000;
  var DIAG_MAX = 400;
  var MENUS_MAX_CHARS = 32 * 1024 * 1024;
  var COMPONENTS_MAX = 20000;
  var RECORDS_MAX = 5000;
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
  var TOAST_WATCH_MS = 400;
  var TOAST_PLACE_MS = 300;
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
    outsideBack: 'الرجوع',
    goneTitle: 'توقفت هذه الصفحة',
    goneCrashed: 'انتهت العملية التي كانت تعرض هذه الصفحة فجأة (انهارت أو أنهاها النظام).',
    goneMemory: 'أوقف البرنامج عرض هذه الصفحة لأنها تجاوزت حدّ الذاكرة.',
    goneOther: 'انتهت العملية التي كانت تعرض هذه الصفحة.',
    goneLost: 'ما لم يُحفظ فيها قبل ذلك لم يبقَ.',
    goneReload: 'إعادة تحميل الصفحة',
    goneHome: 'الصفحة الرئيسية',
    fullscreenNotice: 'ملء الشاشة — اضغط Esc للخروج'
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

  // Filled in at build time from the program's command table. Page commands: page name -> wire
  // name `c`, and which arguments go to `a` and `n` (a boolean as the word `off` when false). Tab
  // keys: Ctrl and `key`, Shift `held`, `not` held or `either`: what the key does (`intent`), and
  // the page command it gives with its arguments, if it gives one.
  var PAGE_TABLE = __QEL_PAGE_COMMANDS__;
  var PAGE_COMMANDS = PAGE_TABLE.commands, TAB_KEYS = PAGE_TABLE.tab_keys;

  // {c, a, n} for a page command, or null for a name that is not one.
  function pageCommand(name, args) {
    if (!Object.prototype.hasOwnProperty.call(PAGE_COMMANDS, name)) return null;
    var row = PAGE_COMMANDS[name];
    args = args || {};
    var a = '';
    if (row.off !== undefined) a = args[row.a] === false ? row.off : '';
    else if (row.a && args[row.a] !== undefined && args[row.a] !== null) a = String(args[row.a]);
    var n = row.n ? Number(args[row.n]) : 0;
    return { c: row.c, a: a, n: isFinite(n) ? n : 0 };
  }

  // The wire JSON: keys c, a, n, w in this order, a only when not empty, n only when not 0, and w
  // (how many milliseconds the command waited in the page's queue: the program judges it by when
  // it was asked for) only when at least 1.
  function encodePageCommand(cmd) {
    var o = { c: String(cmd.c) };
    if (cmd.a !== undefined && cmd.a !== null && String(cmd.a) !== '') o.a = String(cmd.a);
    var n = Number(cmd.n);
    if (isFinite(n) && n !== 0) o.n = n;
    var w = Math.floor(Number(cmd.w));
    if (isFinite(w) && w >= 1) o.w = w;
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

  // The command as the navigation's `d` and the bridge's page_command carry it.
  function commandPayload(cmd) {
    return base64Url(base64Utf8(encodePageCommand(cmd)));
  }

  // Path and query of the command navigation (the page's origin goes before it).
  function commandNavPath(cmd) {
    return CMD_PATH + '?d=' + commandPayload(cmd);
  }

  function commandTitle(cmd) {
    return CMD_PREFIX + base64Utf8(encodePageCommand(cmd));
  }

  // {intent, command, args} for the key, or null.
  function intentForKey(k, shift) {
    for (var i = 0; i < TAB_KEYS.length; i++) {
      var row = TAB_KEYS[i];
      if (row.key !== k || (row.shift === 'held' && !shift) || (row.shift === 'not' && shift)) continue;
      var it = { intent: row.intent };
      if (row.command) { it.command = row.command; it.args = row.args; }
      if (row.intent === 'digit') it.digit = row.args.digit;
      return it;
    }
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

  // An older client's fragment that names an action or a record (#menu_id=119&action=159,
  // #model=x&id=7) is a destination of its own: the web client at /web with that fragment.
  function hashDestination(hash) {
    var q;
    try { q = new URLSearchParams(String(hash || '').replace(/^#/, '')); } catch (e) { return false; }
    var action = q.get('action');
    if (action && !/^(?:undefined|null|NaN|false)$/.test(action)) return true;
    return !!recordFromHash(hash);
  }

  function linkRoute(ev, anchor, pageHost) {
    if (!anchor) return null;
    var raw = anchor.getAttribute('href');
    if (!raw) return null;
    var url = String(anchor.href || '');
    if (raw.charAt(0) === '#') {
      if (!hashDestination(raw)) return null;
      try { url = new URL('/web' + raw, url).href; } catch (e) { return null; }
    }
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

  function digitsOf(v) {
    if (typeof v === 'number' && v > 0 && v <= 2147483647 && Math.floor(v) === v) return String(v);
    return typeof v === 'string' && /^[1-9]\d{0,9}$/.test(v) ? v : '';
  }

  function pathSegment(v) {
    return typeof v === 'string' && /^[\w.-]{1,128}$/.test(v) ? v : '';
  }

  // Where a menu opens. olderClient: the page is an older client's (/web#…), where an action is
  // addressed by its fragment only.
  function menuHref(menus, ref, olderClient) {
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
      // The web client's menu data (actionPath, actionID) or the model's (action_path, action_id).
      var path = pathSegment(e.actionPath) || pathSegment(e.action_path);
      if (path && !olderClient) return '/odoo/' + path;
      var action = digitsOf(e.actionID) || digitsOf(e.action_id);
      // An older server names the action as "model,id" only; its address by fragment is one that
      // newer clients take too.
      var named = typeof e.action === 'string' ? /^[a-z_][\w.]*,(\d+)$/.exec(e.action) : null;
      if (!action && named) return '/web#menu_id=' + digitsOf(e.id) + '&action=' + named[1];
      if (action && olderClient) return '/web#menu_id=' + digitsOf(e.id) + '&action=' + action;
      if (action) return '/odoo/action-' + action;
      var ch = Array.isArray(e.children) ? e.children : [];
      for (var i = ch.length - 1; i >= 0; i--) {
        var key = String(ch[i]);
        if (own.call(menus, key)) stack.push(menus[key]);
      }
    }
    return null;
  }

  // Where a record listed in the current view opens by itself, from the view's own address:
  // Odoo 18's /odoo/<action path>/<id>, an older client's /web#id=…&model=…&view_type=form with
  // its action. Null inside a record (a form's lists belong to other actions) or without an action.
  function recordHref(loc, rec) {
    var id = rec ? digitsOf(rec.id) : '';
    if (!id) return null;
    var path = String(loc && loc.pathname || '');
    if (path === '/odoo' || path.indexOf('/odoo/') === 0) {
      var pieces = path.split('/').slice(2).filter(function (p) { return p !== ''; });
      if (!pieces.length || pieces.length > 16) return null;
      var last = pieces[pieces.length - 1];
      if (/^\d+$/.test(last) || last === 'new') return null;
      for (var i = 0; i < pieces.length; i++) if (!/^[\w.~%-]{1,128}$/.test(pieces[i])) return null;
      return '/odoo/' + pieces.join('/') + '/' + id;
    }
    if (path !== '/web' && path !== '/web/') return null;
    var q;
    try { q = new URLSearchParams(String(loc.hash || '').replace(/^#/, '')); } catch (e) { return null; }
    var model = typeof rec.model === 'string' ? rec.model : '';
    if (!/^[a-z_][\w.]{0,127}$/.test(model) || q.get('id') || q.get('view_type') === 'form') return null;
    var action = digitsOf(q.get('action') || '');
    if (!action) return null;
    var out = 'id=' + id + '&model=' + model + '&view_type=form&action=' + action;
    var menu = digitsOf(q.get('menu_id') || '');
    if (menu) out += '&menu_id=' + menu;
    var cids = q.get('cids') || '';
    if (/^\d{1,10}(?:[,-]\d{1,10}){0,31}$/.test(cids)) out += '&cids=' + cids;
    return '/web#' + out;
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
    commandPayload: commandPayload, commandNavPath: commandNavPath, commandTitle: commandTitle, tabIntent: tabIntent,
    closeDecision: closeDecision, makeTitleReporter: makeTitleReporter, wantsAltOpen: wantsAltOpen,
    altOpenMode: altOpenMode, modeCommand: modeCommand, linkRoute: linkRoute,
    windowOpenRoute: windowOpenRoute, menuHref: menuHref, recordHref: recordHref, hashDestination: hashDestination
  };

  // What this piece offers the other pieces.
  Q.rules = {
    T: T, HOST_SUFFIX: HOST_SUFFIX, BRAND_NAME: BRAND_NAME, VERSION: VERSION, CMD_PREFIX: CMD_PREFIX,
    NAV_GAP_MS: NAV_GAP_MS, FULLSCREEN_NOTICE_MS: FULLSCREEN_NOTICE_MS, NAV_QUEUE_MAX: NAV_QUEUE_MAX,
    CLOSE_CONFIRM_MS: CLOSE_CONFIRM_MS, ALT_GUARD_MS: ALT_GUARD_MS, WHEEL_STEP_MS: WHEEL_STEP_MS,
    TITLE_POLL_MS: TITLE_POLL_MS, PROBE_DELAY_MS: PROBE_DELAY_MS, OWN_NAV_START_MS: OWN_NAV_START_MS,
    DIAG_MAX: DIAG_MAX, MENUS_MAX_CHARS: MENUS_MAX_CHARS, COMPONENTS_MAX: COMPONENTS_MAX,
    RECORDS_MAX: RECORDS_MAX, SETTLE_MS: SETTLE_MS, RETRY_MS: RETRY_MS,
    SUBMIT_ESCALATE_MS: SUBMIT_ESCALATE_MS, SUBMIT_GIVE_UP_MS: SUBMIT_GIVE_UP_MS, LOGIN_TRY_MS: LOGIN_TRY_MS,
    FONT: FONT, LOGIN_TRIES: LOGIN_TRIES, LOGIN_FOCUS_MS: LOGIN_FOCUS_MS, HINT_DELAY_MS: HINT_DELAY_MS,
    PROGRESS_GROW_MS: PROGRESS_GROW_MS, PROGRESS_MAX_MS: PROGRESS_MAX_MS,
    PROGRESS_GROW_FOR_MS: PROGRESS_GROW_FOR_MS, PROGRESS_STEP_MS: PROGRESS_STEP_MS,
    TOAST_OUT_MS: TOAST_OUT_MS, TOAST_WATCH_MS: TOAST_WATCH_MS, TOAST_PLACE_MS: TOAST_PLACE_MS,
    PILL_SHOW_MS: PILL_SHOW_MS, SHORTCUT_ROWS: SHORTCUT_ROWS, isDarkCookie: isDarkCookie, tokenCss: tokenCss,
    hostOnSuffix: hostOnSuffix, stampName: stampName, utcDay: utcDay, recordFromHash: recordFromHash,
    recordPathParts: recordPathParts, submitPlan: submitPlan, shouldEscalate: shouldEscalate,
    capsLockOn: capsLockOn, passToggleType: passToggleType, pageCommand: pageCommand,
    commandPayload: commandPayload, commandNavPath: commandNavPath, commandTitle: commandTitle,
    tabIntent: tabIntent, closeDecision: closeDecision, makeTitleReporter: makeTitleReporter,
    wantsAltOpen: wantsAltOpen, altOpenMode: altOpenMode, modeCommand: modeCommand, linkRoute: linkRoute,
    windowOpenRoute: windowOpenRoute, menuHref: menuHref, recordHref: recordHref,
    menuRefFromTarget: menuRefFromTarget, asElement: asElement, describeEl: describeEl
  };

  if (typeof window === 'undefined' || typeof document === 'undefined') {
    if (typeof module === 'object' && module && module.exports) module.exports = PURE;
    Q.ended = true;
    return;
  }
})(QEL_NS);
