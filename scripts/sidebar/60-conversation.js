(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.texts.T, USER_MAX = Q.texts.USER_MAX, ASK_DELAY_MS = Q.texts.ASK_DELAY_MS,
    QUICK_MS = Q.texts.QUICK_MS;
  var isObj = Q.rules.isObj, textOf = Q.rules.textOf, composeMessage = Q.rules.composeMessage;
  var mergeMessages = Q.answers.mergeMessages, cleanList = Q.answers.cleanList,
    cleanMessage = Q.answers.cleanMessage, cleanPending = Q.answers.cleanPending,
    highestId = Q.answers.highestId, runIdOf = Q.answers.runIdOf, cleanAssistant = Q.answers.cleanAssistant,
    cleanConversation = Q.answers.cleanConversation, cleanSkill = Q.answers.cleanSkill,
    chooseAssistant = Q.answers.chooseAssistant, cleanFaq = Q.answers.cleanFaq;
  var state = Q.setup.state, store = Q.setup.store, rpc = Q.setup.rpc, alive = Q.setup.alive,
    errText = Q.setup.errText, parked = Q.setup.parked, currentRecord = Q.setup.currentRecord,
    shared = Q.setup.shared;
  var followRun = Q.run.followRun, schedulePoll = Q.run.schedulePoll, setError = Q.run.setError,
    stopFollowing = Q.run.stopFollowing;

  // ---- conversation -----------------------------------------------------------------------------

  function forgetConversation() {
    state.convId = 0;
    store('qel_ai_sb_conv', 0);
  }

  function load(id) {
    var at = shared.epoch;
    return rpc('/qel_ai/conversation/messages', { conversation_id: id, after: 0 }).then(function (ans) {
      if (!alive() || at !== shared.epoch || state.convId !== id) return;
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
    if (shared.bootPromise) return shared.bootPromise;
    state.booting = true;
    shared.bootPromise = rpc('/qel_ai/init', {}).then(function (ans) {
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
    return shared.bootPromise;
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
    shared.epoch++;
    Q.panel.draw(true);
    var at = shared.epoch;
    load(id).then(function () { Q.panel.draw(true); }, function (e) {
      if (at !== shared.epoch) return;
      setError(T.bootFailed + isolated(errText(e)));
      Q.panel.draw(true);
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
    shared.epoch++;
    Q.panel.draw(true);
    Q.panel.focusInput();
  }

  // The conversation a shot goes to. One made while the user opened another (or a new one)
  // joins the list without taking the place of the one on screen.
  function ensureConversation() {
    if (state.convId) return Promise.resolve(state.convId);
    if (shared.creating && shared.creating.at === shared.epoch) return shared.creating.promise;
    var at = shared.epoch;
    var params = { provider_id: state.assistantId || undefined };
    var made = rpc('/qel_ai/conversation/new', params).then(function (ans) {
      var conv = isObj(ans) ? cleanConversation(ans.conversation) : null;
      if (!conv) throw new Error((isObj(ans) && textOf(ans.error)) || T.unknownOdooError);
      if (alive() && at === shared.epoch && !state.convId) adoptConversation(conv);
      else listConversation(conv);
      return conv.id;
    });
    shared.creating = { at: at, promise: made };
    function done() { if (shared.creating && shared.creating.promise === made) shared.creating = null; }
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
      text = shared.ui ? shared.ui.ta.value.trim() : '';
      fromInput = true;
    }
    if (!text && !state.attachments.length) return;
    if (text.length > USER_MAX) { setError(T.tooLong); Q.panel.draw(true); return; }
    setError('');
    state.faq = null;
    var at = shared.epoch;
    var attachmentIds = state.attachments.map(function (a) { return a.id; });
    state.busy = true;
    state.progress = '';
    state.partial = '';
    state.pollFails = 0;
    if (fromInput && shared.ui) { shared.ui.ta.value = ''; Q.panel.fitInput(); }
    Q.panel.draw(true);

    // The text typed comes back to the text area when nothing was sent.
    function giveBack() {
      if (fromInput && shared.ui && !shared.ui.ta.value) { shared.ui.ta.value = text; Q.panel.fitInput(); }
    }

    currentRecord().then(function (rec) {
      if (!alive() || at !== shared.epoch) return;
      var message = text;
      if (state.sendContext) message = composeMessage(text, Q.context.safeReadScreen());
      var params = {
        conversation_id: state.convId || undefined,
        message: message,
        provider_id: state.assistantId || undefined,
        attachment_ids: attachmentIds
      };
      if (rec) { params.context_model = rec.model; params.context_res_id = rec.id; }
      if (skipFaq) params.skip_faq = true;
      return rpc('/qel_ai/send', params).then(function (ans) {
        if (!alive() || at !== shared.epoch) return;
        onSendAnswer(ans, text, giveBack);
      }, function (e) {
        if (!alive() || at !== shared.epoch) return;
        state.busy = false;
        setError(T.sendFailed + isolated(errText(e)));
        giveBack();
        Q.panel.draw(true);
      });
    });
  }

  function onSendAnswer(ans, text, giveBack) {
    if (!isObj(ans)) { state.busy = false; giveBack(); Q.panel.draw(true); return; }
    if (ans.error) {
      state.busy = false;
      if (isObj(ans.quota)) state.quota = ans.quota;
      setError(textOf(ans.error) || T.unknownOdooError);
      giveBack();
      Q.panel.draw(true);
      return;
    }
    if (isObj(ans.faq_suggestion)) {
      state.busy = false;
      state.faq = cleanFaq(ans.faq_suggestion, text);
      Q.panel.draw(true);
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
      Q.panel.draw(true);
      schedulePoll(0);
    } else {
      state.busy = false;
      Q.panel.draw(true);
    }
  }

  function ask(text) {
    if (!shared.rootEl) return;
    Q.start.open();
    var t = typeof text === 'string' ? text : String(text);
    setTimeout(function () { boot().then(function () { if (alive()) send(t); }); }, ASK_DELAY_MS);
  }

  function stopRun() {
    if (!state.runId) return;
    rpc('/qel_ai/cancel', { run_id: state.runId }).then(null, function () { /* the run ends on its own */ });
    stopFollowing();
    state.pending = [];
    Q.panel.draw(true);
  }

  function answerCard(id, approve) {
    var card = null;
    state.pending.forEach(function (p) { if (String(p.id) === String(id)) card = p; });
    if (!card) return;
    state.pending = state.pending.filter(function (p) { return p !== card; });
    state.busy = true;
    state.resolving = true;
    // A poll already out was asked before this answer; what it says of the cards is old.
    shared.runTok = {};
    clearTimeout(shared.pollTimer);
    shared.pollTimer = 0;
    Q.panel.draw(true);
    var at = shared.epoch;
    rpc('/qel_ai/action/resolve', { request_id: card.id, approve: !!approve }).then(function (ans) {
      if (!alive() || at !== shared.epoch) return;
      if (!isObj(ans)) ans = {};
      state.resolving = false;
      if (ans.error) {
        state.busy = false;
        setError(textOf(ans.error) || T.unknownOdooError);
        schedulePoll();
        Q.panel.draw(true);
        return;
      }
      var run = runIdOf(ans.run_id);
      if (run && run !== state.runId) followRun(run);
      state.pollFails = 0;
      if (!state.runId) { state.busy = false; Q.panel.draw(true); return; }
      Q.panel.draw(true);
      schedulePoll(QUICK_MS);
    }, function (e) {
      if (!alive() || at !== shared.epoch) return;
      state.busy = false;
      state.resolving = false;
      setError(T.actionFailed + isolated(errText(e)));
      schedulePoll();
      Q.panel.draw(true);
    });
  }

  // What this piece offers the other pieces.
  Q.conversation = {
    boot: boot, send: send, openConversation: openConversation, newConversation: newConversation,
    ensureConversation: ensureConversation, chooseAssistantByUser: chooseAssistantByUser, ask: ask,
    stopRun: stopRun, answerCard: answerCard
  };
})(QEL_NS);
