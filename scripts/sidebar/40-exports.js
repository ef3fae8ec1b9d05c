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
    return;
  }

