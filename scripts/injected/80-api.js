(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var VERSION = Q.rules.VERSION, stampName = Q.rules.stampName, submitPlan = Q.rules.submitPlan,
    shouldEscalate = Q.rules.shouldEscalate, capsLockOn = Q.rules.capsLockOn,
    passToggleType = Q.rules.passToggleType, tabIntent = Q.rules.tabIntent, linkRoute = Q.rules.linkRoute,
    menuHref = Q.rules.menuHref, closeDecision = Q.rules.closeDecision,
    makeTitleReporter = Q.rules.makeTitleReporter, CLOSE_CONFIRM_MS = Q.rules.CLOSE_CONFIRM_MS,
    SUBMIT_ESCALATE_MS = Q.rules.SUBMIT_ESCALATE_MS;
  var PATH_CACHE = Q.setup.PATH_CACHE;
  var toast = Q.toasts.toast, zoomToast = Q.toasts.zoomToast, downloadCard = Q.toasts.downloadCard;
  var onShot = Q.shots.onShot, currentRecord = Q.shots.currentRecord, requestShot = Q.shots.requestShot,
    modelForPath = Q.shots.modelForPath, callKw = Q.shots.callKw, setCallKw = Q.shots.setCallKw;
  var endLeaving = Q.tabs.endLeaving, pageIsDirty = Q.tabs.pageIsDirty;

  // ---- window.__QEL: what the page layer offers the sidebar, the native side and the tests --------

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
      setCallKw: setCallKw,
      clearCache: function () { PATH_CACHE.clear(); }
    };
  }
})(QEL_NS);
