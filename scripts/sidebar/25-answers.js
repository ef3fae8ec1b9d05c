(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var LIST_MAX = Q.texts.LIST_MAX, T = Q.texts.T, POLL_MAX_FAILS = Q.texts.POLL_MAX_FAILS,
    RETRY_MS = Q.texts.RETRY_MS;
  var isObj = Q.rules.isObj, idOf = Q.rules.idOf, textOf = Q.rules.textOf;

  // ---- server objects, checked --------------------------------------------------------------

  function cleanList(v, clean) {
    if (!Array.isArray(v)) return [];
    var out = [];
    for (var i = 0; i < v.length && out.length < LIST_MAX; i++) {
      var c = clean(v[i]);
      if (c) out.push(c);
    }
    return out;
  }

  function cleanAssistant(a) {
    if (!isObj(a) || !idOf(a.id)) return null;
    return { id: idOf(a.id), badge: textOf(a.badge), name: textOf(a.name) };
  }

  function cleanConversation(c) {
    if (!isObj(c) || !idOf(c.id)) return null;
    return { id: idOf(c.id), name: textOf(c.name) };
  }

  function cleanSkill(s) {
    if (!isObj(s)) return null;
    return { id: idOf(s.id), name: textOf(s.name), badge: textOf(s.badge), description: textOf(s.description), template: textOf(s.template) };
  }

  function cleanMessage(m) {
    if (!isObj(m) || !idOf(m.id)) return null;
    return {
      id: idOf(m.id),
      role: textOf(m.role),
      content: textOf(m.content),
      author: textOf(m.author),
      attachments: cleanList(m.attachments, function (a) { return isObj(a) ? { name: textOf(a.name) } : null; }),
      ui_action: isObj(m.ui_action) || (typeof m.ui_action === 'string' && m.ui_action) ? m.ui_action : null,
      tool_code: textOf(m.tool_code),
      status: textOf(m.status)
    };
  }

  function cleanPending(p) {
    if (!isObj(p) || !idOf(p.id)) return null;
    var pv = isObj(p.preview) ? p.preview : {};
    return {
      id: idOf(p.id),
      tool_code: textOf(p.tool_code),
      preview: {
        title: textOf(pv.title),
        lines: cleanList(pv.lines, function (l) { return isObj(l) ? { label: textOf(l.label), value: textOf(l.value) } : null; })
      }
    };
  }

  function cleanAttachment(a) {
    if (!isObj(a) || !idOf(a.id)) return null;
    return { id: idOf(a.id), name: textOf(a.name), state: textOf(a.state), error: textOf(a.error) };
  }

  function cleanFaq(f, question) {
    if (!isObj(f)) return null;
    return { name: textOf(f.name), body: textOf(f.body), space: textOf(f.space), question: question };
  }

  function runIdOf(v) {
    return idOf(v) || (isObj(v) ? idOf(v.id) : null);
  }

  // Messages by id: a known id is replaced by its newer copy, never shown twice; ids in order.
  function mergeMessages(have, incoming) {
    var byId = {};
    var out = [];
    have.concat(incoming).forEach(function (m) {
      if (Object.prototype.hasOwnProperty.call(byId, m.id)) out[byId[m.id]] = m;
      else { byId[m.id] = out.length; out.push(m); }
    });
    return out.sort(function (a, b) { return a.id - b.id; });
  }

  function highestId(messages, floor) {
    var top = floor || 0;
    messages.forEach(function (m) { if (m.id > top) top = m.id; });
    return top;
  }

  function chooseAssistant(stored, assistants, def) {
    function has(id) { return assistants.some(function (a) { return a.id === id; }); }
    if (stored && has(stored)) return stored;
    var d = runIdOf(def);
    if (d && has(d)) return d;
    return assistants.length ? assistants[0].id : 0;
  }

  // What one poll answer does to the followed run. prev: {messages, lastMsgId, pending, open, quota}.
  function pollOutcome(prev, ans) {
    if (ans.error) return { error: textOf(ans.error) || T.unknownOdooError, active: false, busy: false };
    var incoming = cleanList(ans.messages, cleanMessage);
    var pending = cleanList(ans.pending_actions, cleanPending);
    var st = typeof ans.state === 'string' ? ans.state : '';
    var running = st === 'queued' || st === 'running';
    var active = running || st === 'waiting_confirm';
    return {
      error: '',
      messages: mergeMessages(prev.messages, incoming),
      lastMsgId: highestId(incoming, prev.lastMsgId),
      pending: pending,
      progress: active ? textOf(ans.progress) : '',
      quota: isObj(ans.quota) ? ans.quota : prev.quota,
      partial: running ? textOf(ans.answer) : '',
      busy: running,
      active: active,
      openPanel: !prev.open && !prev.pending.length && pending.length > 0
    };
  }

  // After a failed poll: the count so far, and whether to give up or when to try again.
  function pollFailure(fails) {
    var n = fails + 1;
    return n >= POLL_MAX_FAILS ? { fails: n, stop: true, delay: 0 } : { fails: n, stop: false, delay: RETRY_MS };
  }

  // Where the request stands, as the user sees it.
  function requestPhase(s) {
    if (s.runId && s.pollFails >= POLL_MAX_FAILS && !s.busy) return 'disconnected';
    if (s.runId && s.busy && s.resolving) return 'resolving';
    if (s.runId && s.busy) return 'running';
    if (s.runId && s.pending.length) return 'waiting';
    if (s.busy) return s.resolving ? 'resolving' : 'sending';
    return 'idle';
  }

  // What this piece offers the other pieces.
  Q.answers = {
    cleanList: cleanList, cleanAssistant: cleanAssistant, cleanConversation: cleanConversation,
    cleanSkill: cleanSkill, cleanMessage: cleanMessage, cleanPending: cleanPending,
    cleanAttachment: cleanAttachment, cleanFaq: cleanFaq, runIdOf: runIdOf, mergeMessages: mergeMessages,
    highestId: highestId, chooseAssistant: chooseAssistant, pollOutcome: pollOutcome,
    pollFailure: pollFailure, requestPhase: requestPhase
  };
})(QEL_NS);
