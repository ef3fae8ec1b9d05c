(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.texts.T;
  var shotName = Q.rules.shotName, isObj = Q.rules.isObj, textOf = Q.rules.textOf, idOf = Q.rules.idOf;
  var cleanAttachment = Q.answers.cleanAttachment;
  var state = Q.setup.state, alive = Q.setup.alive, rpc = Q.setup.rpc, parked = Q.setup.parked,
    errText = Q.setup.errText, shared = Q.setup.shared;
  var setError = Q.run.setError, notice = Q.run.notice;
  var boot = Q.conversation.boot, ensureConversation = Q.conversation.ensureConversation;

  // ---- screenshots and attachments --------------------------------------------------------------

  function attachShot(b64, kind) {
    if (!shared.rootEl || typeof b64 !== 'string' || !b64) return;
    var name = shotName(kind, new Date());
    if (!state.open) Q.start.open();
    setError(T.attaching);
    Q.panel.draw(true);
    var line = shared.noticeSeq;
    boot().then(function () {
      if (!alive()) return null;
      if (!state.enabled) { if (shared.noticeSeq === line) setError(''); Q.panel.draw(true); return null; }
      // The shot belongs to the conversation on screen now; the user may open another before
      // the answers come, and that one must not change under them.
      var target = 0;
      return ensureConversation().then(function (convId) {
        target = convId;
        return rpc('/qel_ai/upload', { filename: name, data: b64, conversation_id: convId });
      }).then(function (ans) {
        if (!alive()) return;
        // On screen is what counts: the user may have gone to another conversation and come back.
        var here = state.convId === target;
        if (here) setError('');
        if (!isObj(ans)) ans = {};
        if (ans.error) {
          setError(textOf(ans.error) || T.unknownOdooError);
        } else {
          var att = cleanAttachment(ans.attachment);
          if (att && here) {
            state.attachments.push(att);
            if (att.state === 'failed') setError(T.shotUnreadable + isolated(att.error));
            Q.panel.focusInput();
          } else if (att) {
            (parked[target] = parked[target] || []).push(att);
            notice(T.shotElsewhere);
          }
        }
        Q.panel.draw(true);
      }, function (e) {
        // Whatever is on screen now, a shot that was lost is said.
        if (!alive()) return;
        setError(T.shotFailed + isolated(errText(e)));
        Q.panel.draw(true);
      });
    });
  }

  function removeAttachment(id) {
    var n = idOf(id);
    state.attachments = state.attachments.filter(function (a) { return a.id !== n; });
    Q.panel.draw(true);
    rpc('/qel_ai/attachment/delete', { attachment_id: n }).then(null, function () { /* left to the server */ });
  }

  function captureButton() {
    var asked = false;
    try {
      var q = window.__QEL;
      asked = !!(q && typeof q.requestShot === 'function' && q.requestShot());
    } catch (e) {
      asked = false;
    }
    if (!asked) notice(T.shotHint);
  }

  // What this piece offers the other pieces.
  Q.shots = { attachShot: attachShot, removeAttachment: removeAttachment, captureButton: captureButton };
})(QEL_NS);
