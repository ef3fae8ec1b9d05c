(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var QUICK_MS = Q.texts.QUICK_MS, POLL_MAX_FAILS = Q.texts.POLL_MAX_FAILS,
    POLL_IDLE_MS = Q.texts.POLL_IDLE_MS, VERSION = Q.texts.VERSION;
  var composeMessage = Q.rules.composeMessage, quotaText = Q.rules.quotaText, quotaTight = Q.rules.quotaTight,
    esc = Q.rules.esc;
  var state = Q.setup.state, store = Q.setup.store, alive = Q.setup.alive, storedOpen = Q.setup.storedOpen,
    rpc = Q.setup.rpc, shared = Q.setup.shared;
  var schedulePoll = Q.run.schedulePoll, stopPolling = Q.run.stopPolling;
  var boot = Q.conversation.boot, ask = Q.conversation.ask;
  var attachShot = Q.shots.attachShot;
  var startContextWatch = Q.context.startContextWatch, readScreen = Q.context.readScreen,
    readActions = Q.context.readActions, labelFor = Q.context.labelFor;
  var openUiAction = Q.actions.openUiAction;
  var build = Q.panel.build, launcher = Q.panel.launcher, applyLayout = Q.panel.applyLayout,
    draw = Q.panel.draw, focusInput = Q.panel.focusInput, pageStyles = Q.panel.pageStyles,
    render = Q.panel.render;

  // ---- open and close -----------------------------------------------------------------------------

  function open() {
    // Not on the login page, and not before the document has its structure.
    if (!shared.rootEl) return;
    build();
    launcher();
    state.open = true;
    store('qel_ai_sb_open', '1');
    applyLayout();
    draw();
    startContextWatch();
    if (state.runId && !shared.pollTimer) schedulePoll(QUICK_MS);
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
    clearInterval(shared.ctxTimer);
    shared.ctxTimer = 0;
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
    shared.rootEl = document.documentElement;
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

  // What this piece offers the other pieces.
  Q.start = { open: open, close: close };

  if (document.readyState !== 'loading') start();
  else document.addEventListener('DOMContentLoaded', start);
})(QEL_NS);
