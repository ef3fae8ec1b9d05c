(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var isObj = Q.rules.isObj, safePath = Q.rules.safePath, idOf = Q.rules.idOf;
  var alive = Q.setup.alive;

  // ---- actions proposed by the assistant ----------------------------------------------------------

  var MODEL_RE = /^[a-z][a-z0-9_]*(\.[a-z0-9_]+)*$/;

  function openUiAction(action) {
    if (typeof action === 'string') action = /^[A-Za-z0-9_]+\.[A-Za-z0-9_.]+$/.test(action) ? action : null;
    else if (!isObj(action)) action = null;
    if (!action) return false;
    // A URL action would leave the page's origin; only a path of it is followed.
    if (isObj(action) && action.type === 'ir.actions.act_url') {
      if (typeof action.url === 'string' && safePath(action.url)) { location.assign(action.url); return true; }
      return false;
    }
    try {
      var svc = window.odoo.__WOWL_DEBUG__.root.env.services.action;
      if (svc && typeof svc.doAction === 'function') {
        var p = svc.doAction(action);
        // A client that cannot open the action rejects: the record's path may still lead there.
        if (p && typeof p.then === 'function') {
          p.then(null, function () {
            var later = actionPath(action);
            if (later && alive()) location.assign(later);
          });
        }
        return true;
      }
    } catch (e) { /* no client here, or it threw: use the record's path */ }
    var path = actionPath(action);
    if (!path) return false;
    location.assign(path);
    return true;
  }

  // The record's or the model's path of an action, or '' when it names neither.
  function actionPath(action) {
    if (!isObj(action)) return '';
    var model = typeof action.res_model === 'string' && MODEL_RE.test(action.res_model) ? action.res_model : '';
    if (!model) return '';
    var id = idOf(action.res_id);
    return '/odoo/m-' + model + (id ? '/' + id : '');
  }

  // What this piece offers the other pieces.
  Q.actions = { openUiAction: openUiAction };
})(QEL_NS);
