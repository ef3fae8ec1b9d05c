(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.rules.T, NAV_GAP_MS = Q.rules.NAV_GAP_MS, commandNavPath = Q.rules.commandNavPath,
    NAV_QUEUE_MAX = Q.rules.NAV_QUEUE_MAX, commandPayload = Q.rules.commandPayload,
    commandTitle = Q.rules.commandTitle, CMD_PREFIX = Q.rules.CMD_PREFIX, pageCommand = Q.rules.pageCommand,
    DIAG_MAX = Q.rules.DIAG_MAX, closeDecision = Q.rules.closeDecision, tabIntent = Q.rules.tabIntent,
    asElement = Q.rules.asElement, MENUS_MAX_CHARS = Q.rules.MENUS_MAX_CHARS,
    RECORDS_MAX = Q.rules.RECORDS_MAX, COMPONENTS_MAX = Q.rules.COMPONENTS_MAX,
    recordHref = Q.rules.recordHref, modeCommand = Q.rules.modeCommand, linkRoute = Q.rules.linkRoute,
    altOpenMode = Q.rules.altOpenMode, menuRefFromTarget = Q.rules.menuRefFromTarget,
    describeEl = Q.rules.describeEl, menuHref = Q.rules.menuHref, wantsAltOpen = Q.rules.wantsAltOpen,
    ALT_GUARD_MS = Q.rules.ALT_GUARD_MS, WHEEL_STEP_MS = Q.rules.WHEEL_STEP_MS,
    OWN_NAV_START_MS = Q.rules.OWN_NAV_START_MS, PROGRESS_MAX_MS = Q.rules.PROGRESS_MAX_MS,
    PROGRESS_GROW_FOR_MS = Q.rules.PROGRESS_GROW_FOR_MS, PROGRESS_STEP_MS = Q.rules.PROGRESS_STEP_MS,
    PROGRESS_GROW_MS = Q.rules.PROGRESS_GROW_MS, FONT = Q.rules.FONT, SHORTCUT_ROWS = Q.rules.SHORTCUT_ROWS,
    FULLSCREEN_NOTICE_MS = Q.rules.FULLSCREEN_NOTICE_MS, windowOpenRoute = Q.rules.windowOpenRoute,
    makeTitleReporter = Q.rules.makeTitleReporter, TITLE_POLL_MS = Q.rules.TITLE_POLL_MS,
    PROBE_DELAY_MS = Q.rules.PROBE_DELAY_MS;
  var bridge = Q.setup.bridge, pageHost = Q.setup.pageHost, errText = Q.setup.errText,
    mountIn = Q.setup.mountIn, addStyle = Q.setup.addStyle;
  var dismissWhen = Q.toasts.dismissWhen, toast = Q.toasts.toast;

  // ---- tab wiring ---------------------------------------------------------------------------------

  var closeRefusedAt = 0;
  var lastAltAt = 0;
  var lastWheelAt = 0;
  var menusPromise = null;
  var noDestAt = 0;

  // Command navigations leave one at a time: a navigation started while the previous one is only
  // a few milliseconds old replaces it, and the earlier command would be lost.
  var navQueue = [];
  var navLastAt = 0;
  var navTimer = 0;
  // True only while our own command navigation starts: an engine that asks the page before it
  // leaves does so inside that call. The page's own navigation a moment later is the page's, and
  // a window of time after the command would take it for ours and leave it unguarded.
  var sendingCommand = false;

  // A navigation of the page's own (a link, a form, a reload) is on its way until then: a command
  // navigation now would replace it (the engine stops a pending load as soon as it asks about the
  // next navigation, refused or not). Commands take the title channel meanwhile; the probe, which
  // has no other channel, waits for the page to be gone or to stay after all (a download or a
  // refused navigation leaves it alive).
  var leavingUntil = 0;
  var holdTimer = 0;
  var heldForParse = false;

  // While the document is parsed, a navigation started (and refused) ends its parsing for good: the
  // document is left without its body. Command navigations wait for DOMContentLoaded.
  function parsing() {
    return document.readyState === 'loading';
  }

  function pumpNav() {
    if (navTimer || !navQueue.length) return;
    var now = Date.now();
    var wait = navLastAt + NAV_GAP_MS - now;
    if (wait > 0) {
      navTimer = setTimeout(function () { navTimer = 0; pumpNav(); }, wait);
      return;
    }
    var leaving = now < leavingUntil;
    if (leaving || parsing()) {
      // Spaced like the navigations: the engine passes on only the last of titles set at once. A
      // document still parsed waits: a title set before its own <title> has come would stand in
      // front of it.
      var i = 0;
      var titled = !parsing();
      while (titled && i < navQueue.length && !navQueue[i].titleFallback) i++;
      if (!titled || i === navQueue.length) {
        if (leaving) {
          if (!holdTimer) holdTimer = setTimeout(function () { holdTimer = 0; pumpNav(); }, leavingUntil - now);
        } else if (!heldForParse) {
          heldForParse = true;
          document.addEventListener('DOMContentLoaded', function () { heldForParse = false; pumpNav(); });
        }
        return;
      }
      navLastAt = now;
      sendViaTitle(waited(navQueue.splice(i, 1)[0], now));
      pumpNav();
      return;
    }
    var item = navQueue.shift();
    waited(item, now);
    navLastAt = now;
    sendingCommand = true;
    try {
      location.assign(location.origin + commandNavPath(item.cmd));
    } catch (e) {
      if (item.titleFallback) sendViaTitle(item.cmd);
    } finally {
      sendingCommand = false;
    }
    pumpNav();
  }

  // The command of a queue item, with how long it waited there.
  function waited(item, now) {
    item.cmd.w = now - item.at;
    return item.cmd;
  }

  function sendViaNav(cmd, titleFallback) {
    // Spaced as they are, a page in a loop would keep the queue draining for minutes, with the
    // user's own commands at its end.
    if (navQueue.length >= NAV_QUEUE_MAX) return;
    navQueue.push({ cmd: cmd, titleFallback: titleFallback !== false, at: Date.now() });
    pumpNav();
  }

  // By the bridge where the page has it: no navigation at all, so nothing of the page's own loading
  // is stopped or replaced, whenever the command comes. A refusal sends it the other way.
  function sendCommand(cmd, titleFallback) {
    var core = bridge();
    var p = null;
    if (core) {
      try { p = core.invoke('page_command', { d: commandPayload(cmd) }); } catch (e) { p = null; }
    }
    if (p && typeof p.then === 'function') p.then(null, function () { sendViaNav(cmd, titleFallback); });
    else sendViaNav(cmd, titleFallback);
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
      sendCommand(cmd);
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
      dismissWhen(toast(T.unsaved, 'busy'), function () { return !pageIsDirty(document); });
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
    writeClipboard(url, done, fallback);
  }

  // What the page does itself for a tab key; every other key gives its page command.
  var PAGE_KEY_ACTIONS = {
    close: function () { closeRule(); },
    reload: function () { location.reload(); },
    copy_url: function () { copyPageLink(); },
    help: function () { toggleShortcutsOverlay(); }
  };

  function onKeyDown(ev) {
    var it = tabIntent(ev);
    if (!it) return;
    stop(ev);
    if (Object.prototype.hasOwnProperty.call(PAGE_KEY_ACTIONS, it.intent)) PAGE_KEY_ACTIONS[it.intent]();
    else if (it.command) invoke(it.command, it.args);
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

  // The menu data of the web client's own request: only it carries the actions' paths.
  function fetchMenus() {
    return fetch(location.origin + '/web/webclient/load_menus/' + Date.now(), {
      credentials: 'same-origin', headers: { Accept: 'application/json' }
    }).then(function (res) {
      if (!res.ok) throw new Error('HTTP ' + res.status);
      return res.text();
    }).then(function (text) {
      if (text.length > MENUS_MAX_CHARS) throw new Error('menu data of ' + text.length + ' characters');
      var menus = JSON.parse(text);
      if (!menus || typeof menus !== 'object' || Array.isArray(menus)) throw new Error('no menu data');
      return menus;
    });
  }

  function loadMenus() {
    if (!menusPromise) {
      var p;
      try { p = fetchMenus(); } catch (e) { p = Promise.reject(e); }
      menusPromise = p;
      p.then(null, function () { if (menusPromise === p) menusPromise = null; });
    }
    return menusPromise;
  }

  function olderClient() { return String(location.pathname).indexOf('/odoo') !== 0; }

  var RECORD_SEL = '.o_data_row[data-id], .o_kanban_record[data-id]';

  function recordOf(r, dp) {
    if (!r || typeof r !== 'object' || r.id !== dp) return null;
    var id = r.resId;
    if (typeof id !== 'number' || !(id > 0) || Math.floor(id) !== id) return null;
    return { id: id, model: typeof r.resModel === 'string' ? r.resModel : '' };
  }

  function recordInList(list, dp, depth) {
    if (!list || typeof list !== 'object' || depth > 4) return null;
    var recs = Array.isArray(list.records) ? list.records : [];
    for (var i = 0; i < recs.length && i < RECORDS_MAX; i++) {
      var r = recordOf(recs[i], dp);
      if (r) return r;
    }
    var groups = Array.isArray(list.groups) ? list.groups : [];
    for (var j = 0; j < groups.length && j < RECORDS_MAX; j++) {
      var g = groups[j] && recordInList(groups[j].list, dp, depth + 1);
      if (g) return g;
    }
    return null;
  }

  // The rows and cards carry the ids of the client's data points, not of records: the record is
  // the data point's, found where the client keeps it, in its views' components (the web client's
  // root is the one the client itself names for debugging).
  function recordOfDatapoint(dp) {
    var node = null;
    try { node = window.odoo.__WOWL_DEBUG__.root.__owl__; } catch (e) { return null; }
    var stack = node ? [node] : [];
    for (var seen = 0; stack.length && seen < COMPONENTS_MAX; seen++) {
      node = stack.pop();
      var props = node && node.component ? node.component.props : null;
      var r = props && typeof props === 'object' ? recordOf(props.record, dp) || recordInList(props.list, dp, 0) : null;
      if (r) return r;
      var children = node && node.children;
      if (children && typeof children === 'object') {
        for (var k in children) if (Object.prototype.hasOwnProperty.call(children, k)) stack.push(children[k]);
      }
    }
    return null;
  }

  // {el, href} for a list row or kanban card of the page's view; href null when the record or its
  // address cannot be known (a form's own lists and dialogs belong to other actions).
  function recordTarget(target) {
    var el = target && target.closest ? target.closest(RECORD_SEL) : null;
    if (!el) return null;
    if (el.closest('.o_form_view, .modal, .o_field_widget, .o_dialog')) return { el: el, href: null };
    var dp = el.getAttribute('data-id') || '';
    var rec = null;
    try { rec = dp.length <= 64 ? recordOfDatapoint(dp) : null; } catch (e) { rec = null; }
    return { el: el, href: rec ? recordHref(location, rec) : null };
  }

  function sendRoute(mode, url) { invoke(modeCommand(mode), { url: url }); }

  // What the page itself would do with the gesture's click (a client that opens the record or the
  // menu in this tab, or lets the engine follow the link here) must not happen as well: the click
  // is stopped before any of the page's listeners, ours being the first on the window. The press
  // still reaches the page's own window listeners, as it always did.
  function swallow(ev) {
    ev.preventDefault();
    if (ev.type === 'mousedown') ev.stopPropagation();
    else ev.stopImmediatePropagation();
  }

  function opened(ev, mode, url) {
    swallow(ev);
    lastAltAt = Date.now();
    sendRoute(mode, url);
  }

  // quiet: the mouse-down of this click already told the user that there was no destination.
  function handleAltOpen(ev, quiet) {
    var target = asElement(ev.target);
    var anchor = target && target.closest ? target.closest('a[href]') : null;
    var route = linkRoute(ev, anchor, pageHost());
    if (route) { opened(ev, route.mode, route.url); return; }
    var mode = altOpenMode(ev);
    var rec = recordTarget(target);
    if (rec && rec.href) { opened(ev, mode, location.origin + rec.href); return; }
    var ref = rec ? null : menuRefFromTarget(target);
    if (!ref) {
      if (quiet) return;
      noDestAt = Date.now();
      if (anchor) diag(T.linkRefused + describeEl(anchor));
      diag(T.noDestDiag + mode + '): ' + describeEl(target));
      toast(T.noDest, 'busy');
      return;
    }
    if (anchor && !quiet) diag(T.linkRefused + describeEl(anchor));
    swallow(ev);
    lastAltAt = Date.now();
    var older = olderClient();
    loadMenus().then(function (menus) {
      var path = menuHref(menus, ref, older);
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
    noDestAt = 0;
    if (!wantsAltOpen(ev) || fromAssistant(ev)) return;
    handleAltOpen(ev, false);
  }

  function onClick(ev) {
    if (fromAssistant(ev)) return;
    if (wantsAltOpen(ev)) {
      if (lastAltAt && Date.now() - lastAltAt < ALT_GUARD_MS) { swallow(ev); return; }
      // The mouse-down found nothing; the click tries once more (the page may have changed under
      // the pointer) but tells nothing again.
      var quiet = !!noDestAt && Date.now() - noDestAt < ALT_GUARD_MS;
      noDestAt = 0;
      handleAltOpen(ev, quiet);
      return;
    }
    if (ev.button !== 0) return;
    var target = asElement(ev.target);
    var anchor = target && target.closest ? target.closest('a[href]') : null;
    var route = linkRoute(ev, anchor, pageHost());
    if (!route) return;
    swallow(ev);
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
    if (sendingCommand) return;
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
    // Light, with a dark edge: seen under the tab bar's green and over a white page alike. No
    // transition: while the navigation is pending the engine runs the page's timers but no
    // animation (a width that is to glide there stays where it was), and the program shows the
    // page's pictures. Grown by a timer along the curve instead.
    bar.style.cssText = 'position:fixed;top:0;right:0;height:3px;width:8%;z-index:2147483647;margin:0;' +
      'background:' + THEME.progress + ';border-bottom:1px solid ' + THEME['progress-edge'] + ';' +
      'border-bottom-left-radius:3px;box-shadow:0 0 8px var(--qeld-sh-3);pointer-events:none';
    mountIn(bar, false);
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

  // A page that fills the screen after a click says how to leave it, for a few seconds, inside
  // the element that fills it (only that element is painted then). Esc is the engine's own way out.
  var fsTimer = 0;
  function onFullscreenChange() {
    var old = document.getElementById('qel-fs-notice');
    if (old && old.parentNode) old.parentNode.removeChild(old);
    clearTimeout(fsTimer);
    var el = document.fullscreenElement || document.webkitFullscreenElement;
    if (!el) return;
    var host = el === document.documentElement ? document.body || el : el;
    // Elements that show no children of theirs; the engine's own controls are there instead.
    if (/^(VIDEO|IMG|CANVAS|IFRAME|INPUT|TEXTAREA|SELECT)$/.test(host.tagName || '')) return;
    var pill = make('div', { id: 'qel-fs-notice', role: 'status', text: T.fullscreenNotice });
    pill.style.cssText = 'position:fixed;top:18px;left:50%;transform:translateX(-50%);z-index:2147483647;' +
      'background:var(--qeld-g-800);color:var(--qeld-on-accent);padding:8px 18px;border-radius:999px;' +
      'font:14px ' + FONT + ';box-shadow:0 8px 24px var(--qeld-sh-3);direction:rtl;pointer-events:none;margin:0';
    host.appendChild(pill);
    fsTimer = setTimeout(function () { if (pill.parentNode) pill.parentNode.removeChild(pill); }, FULLSCREEN_NOTICE_MS);
  }

  function startTabWiring() {
    document.addEventListener('fullscreenchange', onFullscreenChange);
    document.addEventListener('webkitfullscreenchange', onFullscreenChange);
    var capture = { capture: true };
    document.addEventListener('keydown', onKeyDown, capture);
    // On the window, and first there: the web client's own window listener lets the engine follow
    // a Ctrl+click on a link in this tab and keeps every later listener from the click.
    window.addEventListener('mousedown', onMouseDown, capture);
    window.addEventListener('click', onClick, capture);
    window.addEventListener('auxclick', onAuxClick, capture);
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
      sendCommand({ c: 'probe', a: bridge() ? T.bridgeYes : T.bridgeNo, n: 0 }, false);
    }, PROBE_DELAY_MS);
  }

  // What this piece offers the other pieces.
  Q.tabs = {
    sendCommand: sendCommand, pageIsDirty: pageIsDirty, endLeaving: endLeaving, startTabWiring: startTabWiring
  };
})(QEL_NS);
