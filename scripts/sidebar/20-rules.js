(function (Q) {
  'use strict';
  if (Q.ended) return;

  // From the pieces before this one.
  var TEXT_MAX = Q.texts.TEXT_MAX, T = Q.texts.T, DEF_W = Q.texts.DEF_W, MAX_W = Q.texts.MAX_W,
    MIN_W = Q.texts.MIN_W, MSG_CAP = Q.texts.MSG_CAP, ROOM_MIN = Q.texts.ROOM_MIN,
    TIGHT_SHARE = Q.texts.TIGHT_SHARE;

  // ---- pure decisions -------------------------------------------------------------------------

  function isDarkCookie(cookie) {
    return /(?:^|;\s*)color_scheme=dark\s*(?:;|$)/.test(String(cookie || ''));
  }


  function isObj(v) { return typeof v === 'object' && v !== null && !Array.isArray(v); }

  // A server text: strings as they are (bounded), numbers written out, anything else empty.
  function textOf(v) {
    if (typeof v === 'string') return v.length > TEXT_MAX ? v.slice(0, TEXT_MAX) : v;
    if (typeof v === 'number' && isFinite(v)) return String(v);
    return '';
  }

  // A record id: a positive safe integer (or its decimal text), else null.
  function idOf(v) {
    if (typeof v === 'string' && /^\d{1,15}$/.test(v)) v = Number(v);
    return typeof v === 'number' && Number.isSafeInteger(v) && v > 0 ? v : null;
  }

  function num(v) { return typeof v === 'number' && isFinite(v) ? v : 0; }

  function esc(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  function clampWidth(v) {
    var n = typeof v === 'number' ? Math.round(v) : parseInt(String(v), 10);
    if (!isFinite(n)) return DEF_W;
    return Math.min(MAX_W, Math.max(MIN_W, n));
  }

  // Preferences as stored; get(key) gives the stored text or null.
  function readPrefs(get) {
    var open = get('qel_ai_sb_open');
    var width = get('qel_ai_sb_width');
    var mode = get('qel_ai_sb_mode');
    var ctx = get('qel_ai_sb_ctx');
    return {
      open: open === '1',
      width: width === null ? DEF_W : clampWidth(width),
      convId: idOf(get('qel_ai_sb_conv')) || 0,
      mode: mode === 'overlay' ? 'overlay' : 'push',
      sendContext: ctx !== '0',
      assistantId: idOf(get('qel_ai_sb_assistant')) || 0
    };
  }

  // A path of the page's own origin: "/" and not "//", and nothing a browser would read as
  // another host or scheme (a backslash counts as a slash there, control characters are dropped).
  function safePath(target) {
    var s = String(target === null || target === undefined ? '' : target);
    if (s.charAt(0) !== '/' || s.charAt(1) === '/' || s.charAt(1) === '\\') return false;
    return !/[\s)\\\u0000-\u001f\u007f]/.test(s);
  }

  function pad2(n) { return (n < 10 ? '0' : '') + n; }

  function shotName(kind, now) {
    var d = now || new Date();
    return (kind === 'screen' ? T.shotScreen : T.shotWindow) + d.getUTCFullYear() + '-' + pad2(d.getUTCMonth() + 1) +
      '-' + pad2(d.getUTCDate()) + '-' + pad2(d.getUTCHours()) + '-' + pad2(d.getUTCMinutes()) + '-' +
      pad2(d.getUTCSeconds()) + '.png';
  }

  // At most n code units, never ending inside a surrogate pair.
  function cutText(s, n) {
    if (s.length <= n) return s;
    var out = s.slice(0, Math.max(0, n));
    var last = out.charCodeAt(out.length - 1);
    if (last >= 0xd800 && last <= 0xdbff) out = out.slice(0, -1);
    return out;
  }

  function composeMessage(text, screen) {
    text = String(text === null || text === undefined ? '' : text);
    screen = String(screen === null || screen === undefined ? '' : screen);
    if (!screen) return text;
    var head = T.screenOpen + '\n';
    var tail = '\n' + T.screenClose + '\n\n';
    var room = MSG_CAP - text.length - head.length - tail.length;
    if (room < ROOM_MIN) return text;
    if (screen.length > room) screen = cutText(screen, room - 12) + '\n' + T.cutMark;
    return head + screen + tail + text;
  }

  function quotaText(q) {
    if (!isObj(q)) return '';
    var parts = [];
    var day = isObj(q.day) ? q.day : null;
    if (day && num(day.limit) > 0) parts.push(T.quotaTokens + num(day.used) + '/' + num(day.limit));
    if (num(q.max_questions_today) > 0) parts.push(T.quotaQuestions + num(q.questions_today) + '/' + num(q.max_questions_today));
    return parts.join(T.quotaJoin);
  }

  function quotaTight(q) {
    if (!isObj(q)) return false;
    var day = isObj(q.day) ? q.day : null;
    if (day && num(day.limit) > 0 && num(day.used) / num(day.limit) >= TIGHT_SHARE) return true;
    var max = num(q.max_questions_today);
    return max > 0 && num(q.questions_today) / max >= TIGHT_SHARE;
  }

  // What this piece offers the other pieces.
  Q.rules = {
    isDarkCookie: isDarkCookie, isObj: isObj, textOf: textOf, idOf: idOf, esc: esc, clampWidth: clampWidth,
    readPrefs: readPrefs, safePath: safePath, shotName: shotName, cutText: cutText,
    composeMessage: composeMessage, quotaText: quotaText, quotaTight: quotaTight
  };
})(QEL_NS);
