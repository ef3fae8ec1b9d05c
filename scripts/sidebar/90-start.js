  // ---- open and close -----------------------------------------------------------------------------

  function open() {
    // Not on the login page, and not before the document has its structure.
    if (!rootEl) return;
    build();
    launcher();
    state.open = true;
    store('qel_ai_sb_open', '1');
    applyLayout();
    draw();
    startContextWatch();
    if (state.runId && !pollTimer) schedulePoll(QUICK_MS);
    boot().then(function () {
      if (!alive()) return;
      draw(true);
      if (state.open) focusInput();
    });
  }

  function close() {
    state.open = false;
    store('qel_ai_sb_open', '0');
    state.showHistory = false;
    applyLayout();
    clearInterval(ctxTimer);
    ctxTimer = 0;
    // A followed run goes on more slowly: a confirmation card may still come and open the panel.
    if (state.runId && state.pollFails < POLL_MAX_FAILS) schedulePoll(POLL_IDLE_MS);
    else stopPolling();
    draw();
  }

  function toggle() {
    if (state.open) close();
    else open();
  }

  function onKey(ev) {
    if (!ev.ctrlKey || !ev.shiftKey || ev.altKey || shortcutKey(ev) !== 'a') return;
    ev.preventDefault();
    toggle();
  }

  function start() {
    if (location.pathname.indexOf('/web/login') >= 0) return;
    rootEl = document.documentElement;
    pageStyles();
    launcher();
    if (storedOpen) open();
    else applyLayout();
    document.addEventListener('keydown', onKey, true);
  }

  var AI = {
    version: VERSION,
    open: open,
    close: close,
    toggle: toggle,
    isOpen: function () { return state.open; },
    attachShot: attachShot,
    ask: ask,
    _state: state
  };
  if (window.__QEL_TESTMODE) {
    AI._internal = {
      readScreen: readScreen, readActions: readActions, labelFor: labelFor, composeMessage: composeMessage,
      quotaText: quotaText, quotaTight: quotaTight, render: render, esc: esc, openUiAction: openUiAction, rpc: rpc,
      set: function (key, value) {
        if (Object.prototype.hasOwnProperty.call(state, key)) { state[key] = value; draw(true); }
      }
    };
  }
  window.__QEL_AI = AI;

  if (document.readyState !== 'loading') start();
  else document.addEventListener('DOMContentLoaded', start);
// The end of the function that 10-texts.js opens.
})();
