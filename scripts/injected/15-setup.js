(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var isDarkCookie = Q.rules.isDarkCookie, tokenCss = Q.rules.tokenCss;

  // ---- set-up -----------------------------------------------------------------------------------

  // One run per page: a second copy of the layer does nothing.
  if (window.__QEL) { Q.ended = true; return; }

  var PATH_CACHE = new Map();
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

  // What this piece offers the other pieces.
  Q.setup = {
    PATH_CACHE: PATH_CACHE, scriptStart: scriptStart, mountIn: mountIn, addStyle: addStyle, errText: errText,
    pageHost: pageHost, bridge: bridge
  };
})(QEL_NS);
