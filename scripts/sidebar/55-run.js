(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.texts.T, NOTICE_MS = Q.texts.NOTICE_MS, POLL_MS = Q.texts.POLL_MS,
    POLL_IDLE_MS = Q.texts.POLL_IDLE_MS;
  var isObj = Q.rules.isObj;
  var pollOutcome = Q.answers.pollOutcome, pollFailure = Q.answers.pollFailure;
  var state = Q.setup.state, alive = Q.setup.alive, rpc = Q.setup.rpc, shared = Q.setup.shared;

  // ---- notices, and the run being followed ------------------------------------------------------

  function setError(text) {
    state.error = text;
    shared.noticeSeq++;
  }

  function notice(text) {
    setError(text);
    var seq = shared.noticeSeq;
    Q.panel.draw(true);
    setTimeout(function () {
      if (shared.noticeSeq === seq && state.error === text) { setError(''); Q.panel.draw(true); }
    }, NOTICE_MS);
  }

  function period() { return state.open ? POLL_MS : POLL_IDLE_MS; }

  function stopPolling() {
    clearTimeout(shared.pollTimer);
    shared.pollTimer = 0;
    shared.pollWanted = false;
  }

  function schedulePoll(delay) {
    clearTimeout(shared.pollTimer);
    shared.pollTimer = 0;
    if (!state.runId || !alive()) return;
    shared.pollTimer = setTimeout(pollTick, delay === undefined ? period() : delay);
  }

  function pollTick() {
    shared.pollTimer = 0;
    if (!state.runId || !alive()) return;
    // One poll of a run at a time: a poll due while another is out goes once that one is back.
    if (shared.pollBusy) { shared.pollWanted = true; return; }
    pollNow();
  }

  function pollNow() {
    var tok = shared.runTok;
    shared.pollBusy = true;
    shared.pollWanted = false;
    rpc('/qel_ai/poll', { run_id: state.runId, after: state.lastMsgId }).then(function (ans) {
      shared.pollBusy = false;
      if (!alive()) return;
      if (tok !== shared.runTok) { staleBack(); return; }
      onPollAnswer(ans);
    }, function (e) {
      shared.pollBusy = false;
      if (!alive()) return;
      if (tok !== shared.runTok) { staleBack(); return; }
      onPollFailed(e);
    });
  }

  // A poll answer that no longer applies: dropped (its messages come again, being newer than the
  // highest id kept); a poll held back meanwhile goes now.
  function staleBack() {
    if (shared.pollWanted && state.runId) pollNow();
  }

  function followRun(id) {
    state.runId = id;
    shared.runTok = {};
    state.busy = true;
    state.pollFails = 0;
    state.partial = '';
    state.progress = '';
  }

  function stopFollowing() {
    stopPolling();
    shared.runTok = {};
    state.runId = null;
    state.busy = false;
    state.resolving = false;
    state.partial = '';
    state.progress = '';
  }

  function onPollAnswer(ans) {
    if (!isObj(ans)) { onPollFailed(new Error(T.unknownOdooError)); return; }
    state.pollFails = 0;
    // Connected again: the disconnection text no longer holds.
    if (state.error === T.disconnected) setError('');
    var out = pollOutcome(state, ans);
    if (out.error) {
      stopFollowing();
      setError(out.error);
      Q.panel.draw(true);
      return;
    }
    state.messages = out.messages;
    state.lastMsgId = out.lastMsgId;
    state.pending = out.pending;
    state.progress = out.progress;
    state.quota = out.quota;
    state.partial = out.partial;
    state.busy = out.busy;
    state.resolving = false;
    if (out.openPanel) Q.start.open();
    Q.panel.draw();
    if (out.active) {
      schedulePoll();
    } else {
      stopFollowing();
      Q.panel.draw();
    }
  }

  function onPollFailed() {
    var f = pollFailure(state.pollFails);
    state.pollFails = f.fails;
    if (f.stop) {
      stopPolling();
      state.busy = false;
      state.resolving = false;
      setError(T.disconnected);
      Q.panel.draw(true);
    } else {
      schedulePoll(f.delay);
    }
  }

  // What this piece offers the other pieces.
  Q.run = {
    notice: notice, setError: setError, stopPolling: stopPolling, schedulePoll: schedulePoll,
    followRun: followRun, stopFollowing: stopFollowing
  };
})(QEL_NS);
