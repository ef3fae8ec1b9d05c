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

  var QEL = {
    version: VERSION,
    onError: function (message) { toast(message, 'error'); },
    onShot: onShot
  };
  QEL.info = function (message) { toast(message, 'ok'); };
  QEL.currentRecord = currentRecord;
  QEL.toast = toast;
  QEL.zoomToast = zoomToast;
  QEL.downloadCard = downloadCard;
  QEL.endLeaving = endLeaving;
  QEL.requestShot = requestShot;
  window.__QEL = QEL;

  if (window.__QEL_TESTMODE) {
    QEL._internal = {
      stampName: stampName, currentRecord: currentRecord, modelForPath: modelForPath, callKw: callKw,
      submitPlan: submitPlan, shouldEscalate: shouldEscalate, capsLockOn: capsLockOn,
      passToggleType: passToggleType, tabIntent: tabIntent, linkRoute: linkRoute, menuHref: menuHref,
      pageIsDirty: pageIsDirty, closeDecision: closeDecision, makeTitleReporter: makeTitleReporter,
      CLOSE_CONFIRM_MS: CLOSE_CONFIRM_MS, SUBMIT_ESCALATE_MS: SUBMIT_ESCALATE_MS,
      setCallKw: function (fn) { callImpl = typeof fn === 'function' ? fn : realCallKw; },
      clearCache: function () { PATH_CACHE.clear(); }
    };
  }

