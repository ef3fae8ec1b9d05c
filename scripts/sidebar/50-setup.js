(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.texts.T;
  var readPrefs = Q.rules.readPrefs, isObj = Q.rules.isObj, textOf = Q.rules.textOf, idOf = Q.rules.idOf;

  // ---- set-up -----------------------------------------------------------------------------------

  // One run per page: a second copy of the sidebar does nothing.
  if (window.__QEL_AI) { Q.ended = true; return; }

  var storageOk = true;
  function storageGet(key) {
    if (!storageOk) return null;
    try { return window.localStorage.getItem(key); } catch (e) { storageOk = false; return null; }
  }
  function store(key, value) {
    if (!storageOk) return;
    try { window.localStorage.setItem(key, String(value)); } catch (e) { /* preferences only */ }
  }

  var prefs = readPrefs(storageGet);
  var state = {
    booted: false, booting: false, enabled: false, canSend: true, message: '',
    open: false, mode: prefs.mode, width: prefs.width, sendContext: prefs.sendContext,
    convId: prefs.convId, assistantId: prefs.assistantId,
    userName: '', assistants: [], conversations: [], skills: [],
    messages: [], pending: [], attachments: [], lastMsgId: 0,
    runId: null, busy: false, resolving: false, partial: '', progress: '', quota: null,
    error: '', faq: null, showHistory: false, ctxLabel: '', ctxUrl: '', pollFails: 0
  };
  var storedOpen = prefs.open;

  // The values that the other pieces change as well as this one (Q.setup.shared). Answers are
  // applied only to what they were asked for: `epoch` moves on whenever another conversation is
  // shown, `runTok` whenever the followed run (or what is known of it) changes. `creating` is a
  // conversation being made for a shot, shared by every shot handed in before its answer.
  var shared = {
    epoch: 0, runTok: {}, rootEl: null, bootPromise: null, ui: null, launchEl: null, hostEl: null,
    pollTimer: 0, pollBusy: false, pollWanted: false, ctxTimer: 0, noticeSeq: 0, creating: null
  };
  // Chips of shots whose answer came after the user had moved to another conversation, by the
  // conversation they were uploaded to: they come back when it is opened.
  var parked = {};
  var lastSig = { body: null, skills: null, atts: null, hist: null };

  function alive() { return !!shared.rootEl && document.documentElement === shared.rootEl; }

  function errText(e) {
    if (e && typeof e.message === 'string' && e.message) return e.message;
    return String(e);
  }

  // ---- server calls -----------------------------------------------------------------------------

  function rpc(route, params) {
    return postJsonRpc(route, params || {}).then(function (j) {
      if (isObj(j) && j.error) {
        var e = j.error;
        var msg = (isObj(e) && isObj(e.data) && textOf(e.data.message)) || (isObj(e) && textOf(e.message)) || T.unknownOdooError;
        throw new Error(msg);
      }
      return isObj(j) ? j.result : undefined;
    });
  }

  function currentRecord() {
    try {
      var q = window.__QEL;
      if (!q || typeof q.currentRecord !== 'function') return Promise.resolve(null);
      return Promise.resolve(q.currentRecord()).then(function (r) {
        return isObj(r) && typeof r.model === 'string' && r.model && idOf(r.id) ? { model: r.model, id: idOf(r.id) } : null;
      }, function () { return null; });
    } catch (e) {
      return Promise.resolve(null);
    }
  }

  // What this piece offers the other pieces.
  Q.setup = {
    store: store, state: state, storedOpen: storedOpen, shared: shared, parked: parked, lastSig: lastSig,
    alive: alive, errText: errText, rpc: rpc, currentRecord: currentRecord
  };
})(QEL_NS);
