(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var VERSION = Q.texts.VERSION, T = Q.texts.T, TOKENS_LIGHT = Q.texts.TOKENS_LIGHT,
    TOKENS_DARK = Q.texts.TOKENS_DARK, STATUS_WORDS = Q.texts.STATUS_WORDS, MSG_CAP = Q.texts.MSG_CAP,
    USER_MAX = Q.texts.USER_MAX, SCREEN_CAP = Q.texts.SCREEN_CAP, POLL_MAX_FAILS = Q.texts.POLL_MAX_FAILS,
    RETRY_MS = Q.texts.RETRY_MS;
  var isDarkCookie = Q.rules.isDarkCookie, esc = Q.rules.esc, clampWidth = Q.rules.clampWidth,
    readPrefs = Q.rules.readPrefs, safePath = Q.rules.safePath, shotName = Q.rules.shotName,
    composeMessage = Q.rules.composeMessage, quotaText = Q.rules.quotaText, quotaTight = Q.rules.quotaTight;
  var cleanMessage = Q.answers.cleanMessage, cleanPending = Q.answers.cleanPending,
    mergeMessages = Q.answers.mergeMessages, chooseAssistant = Q.answers.chooseAssistant,
    pollOutcome = Q.answers.pollOutcome, pollFailure = Q.answers.pollFailure,
    requestPhase = Q.answers.requestPhase;
  var renderTree = Q.markdown.renderTree;
  var bodyModel = Q.models.bodyModel, skillsModel = Q.models.skillsModel,
    attachmentsModel = Q.models.attachmentsModel, historyModel = Q.models.historyModel;

  // ---- under node: the pure functions for the tests, and nothing more ---------------------------

  var PURE = {
    VERSION: VERSION, TEXTS: T, TOKENS_LIGHT: TOKENS_LIGHT, TOKENS_DARK: TOKENS_DARK, STATUS_WORDS: STATUS_WORDS,
    MSG_CAP: MSG_CAP, USER_MAX: USER_MAX, SCREEN_CAP: SCREEN_CAP, POLL_MAX_FAILS: POLL_MAX_FAILS, RETRY_MS: RETRY_MS,
    isDarkCookie: isDarkCookie, esc: esc, clampWidth: clampWidth, readPrefs: readPrefs, safePath: safePath,
    shotName: shotName, composeMessage: composeMessage, quotaText: quotaText, quotaTight: quotaTight,
    cleanMessage: cleanMessage, cleanPending: cleanPending, mergeMessages: mergeMessages, chooseAssistant: chooseAssistant,
    pollOutcome: pollOutcome, pollFailure: pollFailure, requestPhase: requestPhase, renderTree: renderTree,
    bodyModel: bodyModel, skillsModel: skillsModel, attachmentsModel: attachmentsModel, historyModel: historyModel,
    shortcutKey: shortcutKey
  };

  if (typeof window === 'undefined' || typeof document === 'undefined') {
    if (typeof module === 'object' && module && module.exports) module.exports = PURE;
    Q.ended = true;
    return;
  }
})(QEL_NS);
