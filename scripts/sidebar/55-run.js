  // ---- notices, and the run being followed ------------------------------------------------------

  function setError(text) {
    state.error = text;
    noticeSeq++;
  }

  function notice(text) {
    setError(text);
    var seq = noticeSeq;
    draw(true);
    setTimeout(function () {
      if (noticeSeq === seq && state.error === text) { setError(''); draw(true); }
    }, NOTICE_MS);
  }

  function period() { return state.open ? POLL_MS : POLL_IDLE_MS; }

  function stopPolling() {
    clearTimeout(pollTimer);
    pollTimer = 0;
    pollWanted = false;
  }

  function schedulePoll(delay) {
    clearTimeout(pollTimer);
    pollTimer = 0;
    if (!state.runId || !alive()) return;
    pollTimer = setTimeout(pollTick, delay === undefined ? period() : delay);
  }

  function pollTick() {
    pollTimer = 0;
    if (!state.runId || !alive()) return;
    // One poll of a run at a time: a poll due while another is out goes once that one is back.
    if (pollBusy) { pollWanted = true; return; }
    pollNow();
  }

  function pollNow() {
    var tok = runTok;
    pollBusy = true;
    pollWanted = false;
    rpc('/qel_ai/poll', { run_id: state.runId, after: state.lastMsgId }).then(function (ans) {
      pollBusy = false;
      if (!alive()) return;
      if (tok !== runTok) { staleBack(); return; }
      onPollAnswer(ans);
    }, function (e) {
      pollBusy = false;
      if (!alive()) return;
      if (tok !== runTok) { staleBack(); return; }
      onPollFailed(e);
    });
  }

  // A poll answer that no longer applies: dropped (its messages come again, being newer than the
  // highest id kept); a poll held back meanwhile goes now.
  function staleBack() {
    if (pollWanted && state.runId) pollNow();
  }

  function followRun(id) {
    state.runId = id;
    runTok = {};
    state.busy = true;
    state.pollFails = 0;
    state.partial = '';
    state.progress = '';
  }

  function stopFollowing() {
    stopPolling();
    runTok = {};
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
      draw(true);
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
    if (out.openPanel) open();
    draw();
    if (out.active) {
      schedulePoll();
    } else {
      stopFollowing();
      draw();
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
      draw(true);
    } else {
      schedulePoll(f.delay);
    }
  }

