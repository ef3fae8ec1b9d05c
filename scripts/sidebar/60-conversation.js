  // ---- conversation -----------------------------------------------------------------------------

  function forgetConversation() {
    state.convId = 0;
    store('qel_ai_sb_conv', 0);
  }

  function load(id) {
    var at = epoch;
    return rpc('/qel_ai/conversation/messages', { conversation_id: id, after: 0 }).then(function (ans) {
      if (!alive() || at !== epoch || state.convId !== id) return;
      if (!isObj(ans)) ans = {};
      if (ans.error) { forgetConversation(); return; }
      state.messages = mergeMessages([], cleanList(ans.messages, cleanMessage));
      state.pending = cleanList(ans.pending_actions, cleanPending);
      state.lastMsgId = highestId(state.messages, 0);
      var run = runIdOf(ans.active_run);
      if (run) {
        followRun(run);
        schedulePoll(0);
      }
    });
  }

  function boot() {
    if (bootPromise) return bootPromise;
    state.booting = true;
    bootPromise = rpc('/qel_ai/init', {}).then(function (ans) {
      if (!isObj(ans)) throw new Error(T.unknownOdooError);
      state.enabled = !!ans.enabled;
      state.canSend = ans.can_send !== false;
      state.message = textOf(ans.message);
      state.userName = textOf(ans.user_name);
      state.assistants = cleanList(ans.assistants, cleanAssistant);
      state.conversations = cleanList(ans.conversations, cleanConversation);
      state.skills = cleanList(ans.skills, cleanSkill);
      state.quota = isObj(ans.quota) ? ans.quota : null;
      state.assistantId = chooseAssistant(state.assistantId, state.assistants, ans.default_assistant);
      var known = state.conversations.some(function (c) { return c.id === state.convId; });
      if (state.convId && !known) forgetConversation();
      if (state.convId) return load(state.convId);
    }).then(function () {
      state.booted = true;
      state.booting = false;
    }, function (e) {
      state.booted = true;
      state.booting = false;
      state.enabled = false;
      state.message = T.bootFailed + isolated(errText(e));
    });
    return bootPromise;
  }

  function openConversation(id) {
    state.showHistory = false;
    state.convId = id;
    store('qel_ai_sb_conv', id);
    state.messages = [];
    state.pending = [];
    state.lastMsgId = 0;
    state.faq = null;
    if (parked[id]) {
      state.attachments = state.attachments.concat(parked[id]);
      delete parked[id];
    }
    setError('');
    stopFollowing();
    epoch++;
    draw(true);
    var at = epoch;
    load(id).then(function () { draw(true); }, function (e) {
      if (at !== epoch) return;
      setError(T.bootFailed + isolated(errText(e)));
      draw(true);
    });
  }

  function newConversation() {
    forgetConversation();
    state.messages = [];
    state.pending = [];
    state.attachments = [];
    state.lastMsgId = 0;
    state.faq = null;
    state.showHistory = false;
    setError('');
    stopFollowing();
    epoch++;
    draw(true);
    focusInput();
  }

  // The conversation a shot goes to. One made while the user opened another (or a new one)
  // joins the list without taking the place of the one on screen.
  function ensureConversation() {
    if (state.convId) return Promise.resolve(state.convId);
    if (creating && creating.at === epoch) return creating.promise;
    var at = epoch;
    var params = { provider_id: state.assistantId || undefined };
    var made = rpc('/qel_ai/conversation/new', params).then(function (ans) {
      var conv = isObj(ans) ? cleanConversation(ans.conversation) : null;
      if (!conv) throw new Error((isObj(ans) && textOf(ans.error)) || T.unknownOdooError);
      if (alive() && at === epoch && !state.convId) adoptConversation(conv);
      else listConversation(conv);
      return conv.id;
    });
    creating = { at: at, promise: made };
    function done() { if (creating && creating.promise === made) creating = null; }
    made.then(done, done);
    return made;
  }

  function listConversation(conv) {
    if (!state.conversations.some(function (c) { return c.id === conv.id; })) state.conversations.unshift(conv);
  }

  function adoptConversation(conv) {
    state.convId = conv.id;
    store('qel_ai_sb_conv', conv.id);
    listConversation(conv);
  }

  function chooseAssistantByUser(id) {
    state.assistantId = id || 0;
    store('qel_ai_sb_assistant', state.assistantId);
    if (state.convId) {
      rpc('/qel_ai/conversation/update', { conversation_id: state.convId, provider_id: state.assistantId || undefined })
        .then(null, function () { /* the next message says which assistant anyway */ });
    }
  }

  function send(text, skipFaq) {
    if (state.busy || !state.enabled || !state.canSend) return;
    var fromInput = false;
    if (typeof text !== 'string' || text === '') {
      text = ui ? ui.ta.value.trim() : '';
      fromInput = true;
    }
    if (!text && !state.attachments.length) return;
    if (text.length > USER_MAX) { setError(T.tooLong); draw(true); return; }
    setError('');
    state.faq = null;
    var at = epoch;
    var attachmentIds = state.attachments.map(function (a) { return a.id; });
    state.busy = true;
    state.progress = '';
    state.partial = '';
    state.pollFails = 0;
    if (fromInput && ui) { ui.ta.value = ''; fitInput(); }
    draw(true);

    // The text typed comes back to the text area when nothing was sent.
    function giveBack() {
      if (fromInput && ui && !ui.ta.value) { ui.ta.value = text; fitInput(); }
    }

    currentRecord().then(function (rec) {
      if (!alive() || at !== epoch) return;
      var message = text;
      if (state.sendContext) message = composeMessage(text, safeReadScreen());
      var params = {
        conversation_id: state.convId || undefined,
        message: message,
        provider_id: state.assistantId || undefined,
        attachment_ids: attachmentIds
      };
      if (rec) { params.context_model = rec.model; params.context_res_id = rec.id; }
      if (skipFaq) params.skip_faq = true;
      return rpc('/qel_ai/send', params).then(function (ans) {
        if (!alive() || at !== epoch) return;
        onSendAnswer(ans, text, giveBack);
      }, function (e) {
        if (!alive() || at !== epoch) return;
        state.busy = false;
        setError(T.sendFailed + isolated(errText(e)));
        giveBack();
        draw(true);
      });
    });
  }

  function onSendAnswer(ans, text, giveBack) {
    if (!isObj(ans)) { state.busy = false; giveBack(); draw(true); return; }
    if (ans.error) {
      state.busy = false;
      if (isObj(ans.quota)) state.quota = ans.quota;
      setError(textOf(ans.error) || T.unknownOdooError);
      giveBack();
      draw(true);
      return;
    }
    if (isObj(ans.faq_suggestion)) {
      state.busy = false;
      state.faq = cleanFaq(ans.faq_suggestion, text);
      draw(true);
      return;
    }
    var conv = cleanConversation(ans.conversation);
    if (conv) adoptConversation(conv);
    var um = cleanMessage(ans.user_message);
    if (um) {
      state.messages = mergeMessages(state.messages, [um]);
      state.lastMsgId = Math.max(state.lastMsgId, um.id);
    }
    state.attachments = [];
    if (isObj(ans.quota)) state.quota = ans.quota;
    var run = runIdOf(ans.run_id);
    if (run) {
      followRun(run);
      draw(true);
      schedulePoll(0);
    } else {
      state.busy = false;
      draw(true);
    }
  }

  function ask(text) {
    if (!rootEl) return;
    open();
    var t = typeof text === 'string' ? text : String(text);
    setTimeout(function () { boot().then(function () { if (alive()) send(t); }); }, ASK_DELAY_MS);
  }

  function stopRun() {
    if (!state.runId) return;
    rpc('/qel_ai/cancel', { run_id: state.runId }).then(null, function () { /* the run ends on its own */ });
    stopFollowing();
    state.pending = [];
    draw(true);
  }

  function answerCard(id, approve) {
    var card = null;
    state.pending.forEach(function (p) { if (String(p.id) === String(id)) card = p; });
    if (!card) return;
    state.pending = state.pending.filter(function (p) { return p !== card; });
    state.busy = true;
    state.resolving = true;
    // A poll already out was asked before this answer; what it says of the cards is old.
    runTok = {};
    clearTimeout(pollTimer);
    pollTimer = 0;
    draw(true);
    var at = epoch;
    rpc('/qel_ai/action/resolve', { request_id: card.id, approve: !!approve }).then(function (ans) {
      if (!alive() || at !== epoch) return;
      if (!isObj(ans)) ans = {};
      state.resolving = false;
      if (ans.error) {
        state.busy = false;
        setError(textOf(ans.error) || T.unknownOdooError);
        schedulePoll();
        draw(true);
        return;
      }
      var run = runIdOf(ans.run_id);
      if (run && run !== state.runId) followRun(run);
      state.pollFails = 0;
      if (!state.runId) { state.busy = false; draw(true); return; }
      draw(true);
      schedulePoll(QUICK_MS);
    }, function (e) {
      if (!alive() || at !== epoch) return;
      state.busy = false;
      state.resolving = false;
      setError(T.actionFailed + isolated(errText(e)));
      schedulePoll();
      draw(true);
    });
  }

