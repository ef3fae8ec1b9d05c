(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var T = Q.rules.T, recordFromHash = Q.rules.recordFromHash, recordPathParts = Q.rules.recordPathParts,
    stampName = Q.rules.stampName;
  var PATH_CACHE = Q.setup.PATH_CACHE, errText = Q.setup.errText, bridge = Q.setup.bridge;
  var toast = Q.toasts.toast, removeCard = Q.toasts.removeCard;

  // ---- server access ------------------------------------------------------------------------------

  function realCallKw(model, method, args, kwargs) {
    var params = { model: model, method: method, args: args || [], kwargs: kwargs || {} };
    return postJsonRpc('/web/dataset/call_kw', params).then(function (j) {
      if (j && j.error) {
        var e = j.error;
        throw new Error((e.data && e.data.message) || e.message || T.unknownOdooError);
      }
      return j ? j.result : undefined;
    });
  }

  // The server's call_kw, or what a test put in its place.
  var callImpl = realCallKw;
  function setCallKw(fn) { callImpl = typeof fn === 'function' ? fn : realCallKw; }

  function callKw(model, method, args, kwargs) {
    try {
      return Promise.resolve(callImpl(model, method, args, kwargs));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function firstModel(rows) {
    var r = Array.isArray(rows) ? rows[0] : null;
    return r && typeof r.res_model === 'string' && r.res_model ? r.res_model : null;
  }

  function modelForPath(segment) {
    if (PATH_CACHE.has(segment)) return Promise.resolve(PATH_CACHE.get(segment));
    var p;
    if (segment.indexOf('action-') === 0) {
      var key = segment.slice(7);
      var idP;
      if (/^\d+$/.test(key)) {
        idP = Promise.resolve(parseInt(key, 10));
      } else if (key.indexOf('.', 1) > 0) {
        var dot = key.indexOf('.');
        idP = callKw('ir.model.data', 'search_read',
          [[['module', '=', key.slice(0, dot)], ['name', '=', key.slice(dot + 1)]], ['res_id']], { limit: 1 })
          .then(function (rows) { return Array.isArray(rows) && rows[0] ? rows[0].res_id : null; });
      } else {
        idP = Promise.resolve(null);
      }
      p = idP.then(function (id) {
        return id ? callKw('ir.actions.act_window', 'read', [[id], ['res_model']], {}).then(firstModel) : null;
      });
    } else {
      p = callKw('ir.actions.act_window', 'search_read', [[['path', '=', segment]], ['res_model']], { limit: 1 })
        .then(firstModel);
    }
    return p.then(function (m) { return m || null; }, function () { return null; }).then(function (m) {
      PATH_CACHE.set(segment, m);
      return m;
    });
  }

  function currentRecord() {
    var rec = recordFromHash(location.hash);
    if (rec) return Promise.resolve(rec);
    var parts = recordPathParts(location.pathname);
    if (!parts) return Promise.resolve(null);
    if (parts.segment.indexOf('m-') === 0) {
      var model = parts.segment.slice(2);
      return Promise.resolve(model ? { model: model, id: parts.id } : null);
    }
    return modelForPath(parts.segment).then(function (m) { return m ? { model: m, id: parts.id } : null; });
  }

  function upload(b64, kind) {
    return currentRecord().then(null, function () { return null; }).then(function (rec) {
      var vals = { name: stampName(kind), datas: b64, mimetype: 'image/png' };
      if (rec) { vals.res_model = rec.model; vals.res_id = rec.id; }
      return callKw('ir.attachment', 'create', [vals], {}).then(function (attId) {
        if (!rec) return { attId: attId, rec: null, posted: false };
        return callKw(rec.model, 'message_post', [[rec.id]],
          { body: T.shotPostBody, attachment_ids: [attId] })
          .then(function () { return true; }, function () { return false; })
          .then(function (posted) { return { attId: attId, rec: rec, posted: posted }; });
      });
    });
  }

  function onShot(b64, kind) {
    try {
      var ai = window.__QEL_AI;
      if (ai && typeof ai.isOpen === 'function' && ai.isOpen()) { ai.attachShot(b64, kind); return; }
    } catch (e) { /* fall back to the record */ }
    var busy = toast(T.uploading, 'busy');
    upload(b64, kind).then(function (r) {
      removeCard(busy);
      if (r.rec) {
        toast(T.attachedTo + r.rec.model + ' #' + r.rec.id + (r.posted ? T.attachedPosted : '.'), 'ok');
      } else {
        toast(T.attachedGeneral + r.attId, 'ok');
      }
      if (r.posted && document.querySelector('.o_ChatterTopbar_buttonLogNote, .o-mail-Chatter')) {
        window.dispatchEvent(new Event('focus'));
      }
    }, function (e) {
      removeCard(busy);
      toast(T.uploadFailed + isolated(errText(e)), 'error');
    });
  }

  function requestShot() {
    try {
      var core = bridge();
      if (!core) return false;
      var p = core.invoke('ai_capture_window', {});
      if (p && typeof p.then === 'function') p.then(null, function () { /* the answer is not read */ });
      return true;
    } catch (e) {
      return false;
    }
  }

  // What this piece offers the other pieces.
  Q.shots = {
    setCallKw: setCallKw, callKw: callKw, modelForPath: modelForPath, currentRecord: currentRecord,
    onShot: onShot, requestShot: requestShot
  };
})(QEL_NS);
