// Tab bar of a browser window. Added to the "chrome-*" web view as an init script at document
// start; /tabs.html is only an empty shell, so this script builds the whole bar: styles,
// elements and behaviour. It keeps no tab state: every list received is drawn from scratch.
(function () {
  'use strict';

  var NAV_W = 118;
  var ADD_W = 40;
  // The scroll arrows at the two ends of the chips, shown only when the chips do not fit.
  var ARROW_W = 26;
  // The narrowest chip: a few letters of its title beside its close button, never a lone dot.
  var CHIP_MIN_W = 100;
  var RETRY_MS = 350;
  var MAX_LOADS = 12;
  var GEO_MS = 1500;

  var TEXTS = {
    back: 'رجوع',
    forward: 'تقدّم',
    reload: 'تحديث',
    home: 'الصفحة الرئيسية',
    newTab: 'تبويب جديد (Ctrl+T)',
    earlier: 'التبويبات السابقة',
    later: 'التبويبات التالية',
    close: 'إغلاق (Ctrl+W)',
    untitled: 'صفحة جديدة',
    noInvoke: 'جسر الإطار غير متاح لإرسال الأمر: ',
    noEvents: 'واجهة الأحداث غير متاحة',
  };

  // Drawn lines, never symbol characters: a symbol may have no font in the web view.
  var ICONS = {
    back: ['M10 4 L5 9 L10 14'],
    forward: ['M8 4 L13 9 L8 14'],
    reload: ['M14 9a5 5 0 1 1-1.6-3.7', 'M14 3v3h-3'],
    home: ['M3 8.5 L9 3.5 L15 8.5', 'M5 8.5V15h8V8.5'],
    plus: ['M9 4v10M4 9h10'],
    close: ['M4.5 4.5l7 7M11.5 4.5l-7 7'],
  };

  // From the right edge: back, forward, reload, home.
  var NAV_BUTTONS = ['back', 'forward', 'reload', 'home'];

  var CSS = [
    '*{box-sizing:border-box;-webkit-user-select:none;user-select:none}',
    'html,body{margin:0;padding:0;width:100%;height:100%;overflow:hidden;',
    'background:var(--chrome-bg);color:var(--chrome-fg);font:13px/1.4 var(--font)}',
    '#hbar{position:absolute;top:0;right:0;bottom:0;left:0;overflow:hidden}',
    // The zones sit at fixed places, independent of flex flow and of the page's direction.
    '#hnav{position:absolute;top:0;right:0;width:' + NAV_W + 'px;height:100%;direction:rtl;',
    'display:flex;align-items:center;justify-content:center;gap:var(--s-1)}',
    '#htabs{position:absolute;top:6px;bottom:0;right:' + NAV_W + 'px;left:' + ADD_W + 'px;direction:rtl;',
    'display:flex;align-items:flex-end;gap:2px;overflow-x:auto;overflow-y:hidden;scrollbar-width:none}',
    '#htabs::-webkit-scrollbar{display:none}',
    '#hbar.over #htabs{right:' + (NAV_W + ARROW_W) + 'px;left:' + (ADD_W + ARROW_W) + 'px}',
    '.harr{position:absolute;top:6px;height:32px;width:' + (ARROW_W - 2) + 'px;',
    'border-radius:var(--r-md) var(--r-md) 0 0;background:rgba(255,255,255,.08);color:var(--chrome-fg)}',
    '#hbar:not(.over) .harr{display:none}',
    '#hprev{right:' + NAV_W + 'px}',
    '#hnext{left:' + ADD_W + 'px}',
    '.harr:hover{background:rgba(255,255,255,.2)}',
    '.harr:disabled{opacity:.35;background:transparent}',
    '.hnb,#hadd,.hx,.harr{border:0;padding:0;margin:0;font:inherit;cursor:default;',
    'display:inline-flex;align-items:center;justify-content:center}',
    '.hnb svg,#hadd svg,.hx svg,.harr svg{width:16px;height:16px;flex:none;pointer-events:none}',
    '.hnb{width:26px;height:26px;border-radius:var(--r-sm);background:transparent;color:var(--chrome-fg);',
    'transition:background-color var(--t-fast) var(--ease),transform var(--t-fast) var(--ease)}',
    '.hnb:hover{background:rgba(255,255,255,.16)}',
    '.hnb:active{background:rgba(255,255,255,.26);transform:scale(.94)}',
    '#hadd{position:absolute;top:6px;left:6px;width:28px;height:28px;border-radius:var(--r-md);',
    'background:rgba(255,255,255,.12);color:var(--chrome-fg);',
    'transition:background-color var(--t-fast) var(--ease),transform var(--t-fast) var(--ease)}',
    '#hadd:hover{background:rgba(255,255,255,.28)}',
    '#hadd:active{transform:scale(.92)}',
    '.htab{height:32px;padding:0 var(--s-2);gap:var(--s-2);display:flex;align-items:center;',
    'flex:1 1 190px;min-width:' + CHIP_MIN_W + 'px;max-width:220px;border-radius:var(--r-md) var(--r-md) 0 0;',
    'background:var(--tab-bg);color:var(--chrome-fg);white-space:nowrap;overflow:hidden;',
    'transition:background-color var(--t-fast),color var(--t-fast)}',
    '.htab:hover{background:var(--tab-hover)}',
    '.htab.on{background:var(--tab-on-bg);color:var(--tab-on-fg);font-weight:600}',
    '.ht{flex:1 1 auto;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;font-size:12.5px;text-align:right}',
    '.hx{flex:none;width:18px;height:18px;border-radius:50%;background:transparent;color:inherit;opacity:0}',
    '.htab:hover .hx,.htab.on .hx{opacity:.7}',
    // As specific as the chip rules above, so that these win.
    '.htab .hx:hover{opacity:1;background:rgba(0,0,0,.16)}',
    '.htab .hx:focus-visible{opacity:1}',
    '#htabs.one .hx{display:none}',
    '.hl{flex:none;width:12px;height:12px;border-radius:50%;border:2px solid rgba(255,255,255,.35);',
    'border-top-color:currentColor;animation:hspin .9s linear infinite}',
    '.htab.on .hl{border-color:var(--qel-200);border-top-color:var(--qel-600)}',
    '@keyframes hspin{to{transform:rotate(360deg)}}',
    '@media (prefers-reduced-motion:reduce){.hl{animation:none;opacity:.6}}',
    '.htab:focus-visible,.hnb:focus-visible,#hadd:focus-visible,.hx:focus-visible,.harr:focus-visible{outline:none;',
    'box-shadow:0 0 0 2px var(--chrome-bg),0 0 0 4px var(--qel-300)}',
    // The zone clips above and below; lifted, the ring at least shows over the neighbouring chips.
    '.htab:focus-visible{position:relative;z-index:1}',
  ].join('');

  // ---- pure parts -------------------------------------------------------------------------

  // The tab list as the bar reads it: a missing list or list of tabs is empty, `active` is 0
  // when absent, and a tab without a usable title or loading flag gets "" and false.
  function normalizeTabList(list) {
    var raw = list && typeof list === 'object' && Array.isArray(list.tabs) ? list.tabs : [];
    var active = list && typeof list === 'object' && typeof list.active === 'number' ? list.active : 0;
    var tabs = [];
    for (var i = 0; i < raw.length; i++) {
      var t = raw[i] && typeof raw[i] === 'object' ? raw[i] : {};
      tabs.push({
        title: typeof t.title === 'string' ? t.title : '',
        loading: t.loading === true,
      });
    }
    return { tabs: tabs, active: active };
  }

  function chipText(title) {
    return title ? title : TEXTS.untitled;
  }

  // The command a key press in the bar sends, or null for keys left to the page.
  function keyCommand(e) {
    if (!e || !e.ctrlKey) return null;
    var key = shortcutKey(e);
    if (key === 'tab') return { command: 'tab_cycle', args: { forward: !e.shiftKey } };
    if (key === 't') return { command: 'tab_new', args: {} };
    if (key === 'w') return { command: 'tab_close_current', args: {} };
    return null;
  }

  // How far one wheel movement moves the tab zone's scrollLeft. The vertical amount counts,
  // else the horizontal one. Turning the wheel down always moves towards the later tabs;
  // in a right-to-left zone those lie to the left, where scrollLeft goes negative.
  function wheelStep(deltaY, deltaX, rtl) {
    var d = deltaY ? deltaY : (deltaX || 0);
    return rtl ? -d : d;
  }

  // After the n-th answer of the first load (n from 1): draw it, or ask again later.
  function firstLoadStep(answer, n) {
    if (normalizeTabList(answer).tabs.length > 0 || n >= MAX_LOADS) return 'draw';
    return 'retry';
  }

  function errorText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return String(e);
  }

  // "left/top/width/height/display/visibility/opacity/background" of one element, or "null".
  function describeBox(rect, style) {
    if (!rect || !style) return 'null';
    return [
      Math.round(rect.left), Math.round(rect.top), Math.round(rect.width), Math.round(rect.height),
      style.display, style.visibility, style.opacity, style.backgroundColor,
    ].join('/');
  }

  function describeViewport(vv) {
    if (!vv) return 'n/a';
    return Math.round(vv.width) + 'x' + Math.round(vv.height) + '@' + vv.scale;
  }

  var api = {
    NAV_W: NAV_W, ADD_W: ADD_W, ARROW_W: ARROW_W, CHIP_MIN_W: CHIP_MIN_W, RETRY_MS: RETRY_MS, MAX_LOADS: MAX_LOADS, GEO_MS: GEO_MS,
    TEXTS: TEXTS, ICONS: ICONS, CSS: CSS,
    normalizeTabList: normalizeTabList, chipText: chipText, keyCommand: keyCommand,
    wheelStep: wheelStep, firstLoadStep: firstLoadStep, errorText: errorText,
    describeBox: describeBox, describeViewport: describeViewport,
  };

  // ---- the bar in a page --------------------------------------------------------------------

  function start(win) {
    if (win.__QEL_STRIP) return;
    win.__QEL_STRIP = true;
    var doc = win.document;
    var SVG_NS = 'http://www.w3.org/2000/svg';

    // The framework's page bridge, looked up once.
    var shell = win.__QEL_SHELL;
    var core = shell && shell.core;
    var events = shell && shell.event;
    var invoke = core && typeof core.invoke === 'function' ? function (c, a) { return core.invoke(c, a); } : null;
    var listen = events && typeof events.listen === 'function' ? function (n, h) { return events.listen(n, h); } : null;

    var built = null; // {tabs: element} once the bar exists
    // Set by the first event: a first-load answer still under way is older than that list.
    var eventSeen = false;

    // A report is a command call of its own; when it fails, nothing else is tried.
    function report(source, message) {
      if (!invoke) return;
      try {
        Promise.resolve(invoke('report_ipc_error', { source: source, message: String(message) }))
          .catch(function () {});
      } catch (e) { /* nothing else to try */ }
    }

    function send(command, args) {
      if (!invoke) {
        report('strip/invoke', TEXTS.noInvoke + command);
        return undefined;
      }
      var p;
      try {
        p = Promise.resolve(invoke(command, args || {}));
      } catch (e) {
        p = Promise.reject(e);
      }
      p.catch(function (e) { report('strip/' + command, errorText(e)); });
      return p;
    }

    function icon(name) {
      var svg = doc.createElementNS(SVG_NS, 'svg');
      svg.setAttribute('viewBox', '0 0 18 18');
      svg.setAttribute('width', '16');
      svg.setAttribute('height', '16');
      svg.setAttribute('fill', 'none');
      svg.setAttribute('stroke', 'currentColor');
      svg.setAttribute('stroke-width', '2');
      svg.setAttribute('stroke-linecap', 'round');
      svg.setAttribute('stroke-linejoin', 'round');
      svg.setAttribute('aria-hidden', 'true');
      svg.setAttribute('focusable', 'false');
      ICONS[name].forEach(function (d) {
        var path = doc.createElementNS(SVG_NS, 'path');
        path.setAttribute('d', d);
        svg.appendChild(path);
      });
      return svg;
    }

    function button(className, id, name, tip) {
      var b = doc.createElement('button');
      b.type = 'button';
      if (className) b.className = className;
      if (id) b.id = id;
      b.title = tip;
      b.appendChild(icon(name));
      return b;
    }

    function build() {
      var root = doc.documentElement;
      root.dir = 'rtl';
      root.lang = 'ar';
      var style = doc.createElement('style');
      style.textContent = CSS;
      (doc.head || root).appendChild(style);

      var bar = doc.createElement('div');
      bar.id = 'hbar';
      var nav = doc.createElement('div');
      nav.id = 'hnav';
      NAV_BUTTONS.forEach(function (action) {
        var b = button('hnb', null, action, TEXTS[action]);
        b.addEventListener('click', function () { send('tab_navigate', { action: action }); });
        nav.appendChild(b);
      });
      var tabs = doc.createElement('div');
      tabs.id = 'htabs';
      // Anywhere over the bar, so that the arrows and the buttons beside the chips scroll them too.
      bar.addEventListener('wheel', function (e) {
        var rtl = win.getComputedStyle(tabs).direction === 'rtl';
        tabs.scrollLeft += wheelStep(e.deltaY, e.deltaX, rtl);
        e.preventDefault();
      }, { passive: false });
      tabs.addEventListener('scroll', function () { updateArrows(); });
      // In the zone's right-to-left order: the earlier tabs lie to the right.
      var prev = button('harr', 'hprev', 'forward', TEXTS.earlier);
      var next = button('harr', 'hnext', 'back', TEXTS.later);
      prev.addEventListener('click', function () { page(-1); });
      next.addEventListener('click', function () { page(1); });
      tabs.addEventListener('dblclick', function (e) {
        if (e.target === tabs) send('tab_new', {});
      });
      var add = button(null, 'hadd', 'plus', TEXTS.newTab);
      add.addEventListener('click', function () { send('tab_new', {}); });

      bar.appendChild(nav);
      bar.appendChild(prev);
      bar.appendChild(tabs);
      bar.appendChild(next);
      bar.appendChild(add);
      (doc.body || root).appendChild(bar);
      built = { bar: bar, tabs: tabs, prev: prev, next: next };
      win.addEventListener('resize', function () { fit(); });
    }

    // How far the chips are scrolled from their start (the right end), in pixels, 0 or more.
    function scrolled(zone) { return Math.abs(zone.scrollLeft); }

    function updateArrows() {
      if (!built) return;
      var zone = built.tabs;
      var end = zone.scrollWidth - zone.clientWidth;
      built.prev.disabled = scrolled(zone) <= 1;
      built.next.disabled = scrolled(zone) >= end - 1;
    }

    // The arrows only when the chips do not fit without them; the active chip in sight.
    function fit() {
      if (!built) return;
      var zone = built.tabs;
      built.bar.classList.remove('over');
      if (zone.scrollWidth > zone.clientWidth + 1) built.bar.classList.add('over');
      var on = zone.querySelector('.htab.on');
      if (on) on.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      updateArrows();
    }

    // One arrow press: most of a zone's width towards the later (dir 1) or the earlier tabs.
    function page(dir) {
      var zone = built.tabs;
      var rtl = win.getComputedStyle(zone).direction === 'rtl';
      var step = Math.max(zone.clientWidth - CHIP_MIN_W, CHIP_MIN_W) * dir;
      zone.scrollLeft += rtl ? -step : step;
      updateArrows();
    }

    function makeChip(tab, index, active) {
      var chip = doc.createElement('div');
      chip.className = index === active ? 'htab on' : 'htab';
      chip.tabIndex = 0;
      if (tab.title) chip.title = tab.title;
      if (tab.loading) {
        var spin = doc.createElement('span');
        spin.className = 'hl';
        chip.appendChild(spin);
      }
      var title = doc.createElement('span');
      title.className = 'ht';
      // A Latin title keeps its own direction, so its punctuation stays where it belongs.
      title.dir = 'auto';
      // Page titles come from the server: text, never mark-up.
      title.textContent = chipText(tab.title);
      chip.appendChild(title);
      var close = button('hx', null, 'close', TEXTS.close);
      close.addEventListener('click', function (e) {
        e.stopPropagation();
        send('tab_close_at', { index: index });
      });
      chip.appendChild(close);

      chip.addEventListener('click', function () { send('tab_activate', { index: index }); });
      // A middle click is a press and a release on the same chip. Built from mousedown and
      // mouseup rather than auxclick, which not every engine fires; preventing the press also
      // keeps the middle button from starting autoscroll or pasting.
      var middlePressed = false;
      chip.addEventListener('mousedown', function (e) {
        if (e.button !== 1) return;
        e.preventDefault();
        middlePressed = true;
      });
      chip.addEventListener('mouseleave', function () { middlePressed = false; });
      chip.addEventListener('mouseup', function (e) {
        if (e.button !== 1 || !middlePressed) return;
        middlePressed = false;
        e.preventDefault();
        send('tab_close_at', { index: index });
      });
      // The native menu is drawn above everything; one inside a 38-pixel page would be cut off.
      chip.addEventListener('contextmenu', function (e) {
        e.preventDefault();
        send('tab_context_menu', { index: index, x: Math.round(e.clientX), y: Math.round(e.clientY) });
      });
      return chip;
    }

    function render(list) {
      if (!built) return;
      var data = normalizeTabList(list);
      var zone = built.tabs;
      zone.className = data.tabs.length <= 1 ? 'one' : '';
      while (zone.firstChild) zone.removeChild(zone.firstChild);
      data.tabs.forEach(function (tab, i) {
        zone.appendChild(makeChip(tab, i, data.active));
      });
      fit();
    }

    function box(el) {
      if (!el) return 'null';
      return describeBox(el.getBoundingClientRect(), win.getComputedStyle(el));
    }

    function geometry() {
      var root = doc.documentElement;
      var body = doc.body;
      var bodyRect = body ? body.getBoundingClientRect() : null;
      return 'vw=' + win.innerWidth + 'x' + win.innerHeight +
        ' dpr=' + win.devicePixelRatio +
        ' vv=' + describeViewport(win.visualViewport) +
        ' client=' + (root ? root.clientWidth : 'null') +
        ' body=' + (bodyRect ? Math.round(bodyRect.width) + 'x' + Math.round(bodyRect.height) : 'null') +
        ' bar=' + box(doc.getElementById('hbar')) +
        ' nav=' + box(doc.getElementById('hnav')) +
        ' navBtn=' + box(doc.querySelector('#hnav .hnb')) +
        ' tabs=' + box(doc.getElementById('htabs')) +
        ' add=' + box(doc.getElementById('hadd')) +
        ' chip=' + box(doc.querySelector('#htabs .htab'));
    }

    function onKey(e) {
      var k = keyCommand(e);
      if (!k) return;
      e.preventDefault();
      send(k.command, k.args);
    }

    // A bar may start before its window's first tab exists, hence the retries.
    function firstLoad() {
      var n = 0;
      function ask() {
        n += 1;
        var p = send('tab_list', {});
        if (!p) return;
        p.then(function (answer) {
          if (eventSeen) return;
          try {
            if (firstLoadStep(answer, n) === 'draw') render(answer);
            else win.setTimeout(ask, RETRY_MS);
          } catch (e) {
            report('strip/firstLoad', errorText(e));
          }
        }, function () { /* reported by send; not repeated */ });
      }
      ask();
    }

    function run() {
      try {
        build();
      } catch (e) {
        report('strip/build', errorText(e));
        return;
      }
      win.setTimeout(function () {
        var text;
        try { text = geometry(); } catch (e) { text = errorText(e); }
        report('strip/geo', text);
      }, GEO_MS);
      doc.addEventListener('keydown', onKey, true);
      if (listen) {
        try {
          listen('tabs:changed', function (ev) {
            eventSeen = true;
            try {
              render(ev && ev.payload);
            } catch (e) {
              report('strip/render', errorText(e));
            }
          });
        } catch (e) {
          report('strip/event', errorText(e));
        }
      } else {
        report('strip/event', TEXTS.noEvents);
      }
      firstLoad();
    }

    // At document start there may be no body yet.
    if (doc.readyState === 'loading') {
      doc.addEventListener('DOMContentLoaded', run, { once: true });
    } else {
      run();
    }
  }

  if (typeof window !== 'undefined' && window && window.document) start(window);

  if (typeof module === 'object' && module && module.exports) module.exports = api;
})();
