/* QEL Desktop AI sidebar: the assistant panel beside every company page. Joined after the page
 * layer into one page script; it talks to the server's assistant routes (/qel_ai/) with the
 * user's own session. Under node (no window) it only exports its pure functions for the tests. */
(function () {
  'use strict';

  var VERSION = '0.3.0';
  var MIN_W = 320;
  var MAX_W = 720;
  var DEF_W = 420;
  var MSG_CAP = 11500;
  var USER_MAX = 12000;
  var ROOM_MIN = 300;
  var SCREEN_CAP = 3500;
  var POLL_MS = 800;
  var POLL_IDLE_MS = 3000;
  var POLL_MAX_FAILS = 5;
  var RETRY_MS = 2500;
  var QUICK_MS = 200;
  var CTX_WATCH_MS = 1500;
  var NOTICE_MS = 5000;
  var ASK_DELAY_MS = 400;
  var STICK_PX = 90;
  var TA_MIN = 46;
  var TA_MAX = 170;
  var SKILLS_MAX = 8;
  var TIGHT_SHARE = 0.85;
  // Limits on what the server hands over, so a bad answer cannot swamp the page.
  var LIST_MAX = 500;
  var TEXT_MAX = 200000;

  var T = {
    launch: '✦ مساعد QEL',
    launchBusy: '✦ المساعد يعمل…',
    launchTip: 'Ctrl+Shift+A',
    title: '✦ مساعد QEL',
    assistTip: 'المساعد',
    newTip: 'محادثة جديدة',
    histTip: 'المحادثات',
    modeTip: 'دفع الصفحة / تغطية',
    closeTip: 'إغلاق (Esc)',
    ctxPrefix: '👁 ',
    ctxNone: '👁 لا سجل مفتوح',
    ctxCheck: 'أرسل محتوى الشاشة',
    placeholder: 'اسأل عن الشاشة المفتوحة أو اطلب إجراءً…',
    send: 'إرسال',
    shot: '📷 لقطة',
    shotTip: 'Ctrl+Shift+S',
    stop: 'إيقاف',
    notEnabled: 'المساعد غير مفعَّل لحسابك بعد. اطلب من مدير النظام تفعيله من: الذكاء الاصطناعي ← المستخدمون.',
    empty1: 'اسأل عن الشاشة المفتوحة، أو اطلب بحثاً أو إجراءً في أودو.',
    empty2: 'كل تعديل يمرّ ببطاقة تأكيد، وبصلاحياتك أنت فقط.',
    thinking: 'جارٍ التفكير',
    toolPrefix: '⚙ ',
    toolDefault: 'أداة',
    toolSep: ' — ',
    you: 'أنت',
    assistant: 'المساعد',
    copy: '⧉',
    copyTip: 'نسخ',
    attPrefix: '📎 ',
    attJoin: '، ',
    openInOdoo: '↗ افتح في أودو',
    cardPrefix: '🛡 ',
    approve: 'تأكيد',
    refuse: 'رفض',
    faqHead: '🔖 إجابة معتمدة — بلا توكنز',
    faqSpace: '📁 ',
    faqEnough: 'هذه تكفيني',
    faqAsk: 'اسأل النموذج رغم ذلك',
    skillBadge: '⚡',
    attFailedPrefix: '⚠ ',
    attFailed: ' — تعذّرت قراءته',
    attRemove: '✕',
    quotaTokens: 'توكنز اليوم ',
    quotaQuestions: 'أسئلة ',
    quotaJoin: ' • ',
    convNameless: 'محادثة',
    convEmpty: 'لا محادثات بعد.',
    copied: 'نُسخت الإجابة.',
    copyFailed: 'تعذّر النسخ.',
    unknownOdooError: 'خطأ غير معروف من أودو',
    bootFailed: 'تعذّر الوصول إلى المساعد: ',
    tooLong: 'رسالتك أطول من الحد المسموح (12000 محرف). اختصرها أو قسّمها.',
    sendFailed: 'تعذّر الإرسال: ',
    screenOpen: '<الشاشة المعروضة أمام المستخدم الآن>',
    screenClose: '</الشاشة>',
    cutMark: '… (اقتُطع)',
    disconnected: 'انقطع الاتصال بالخادم. افتح المحادثة من ☰ بعد عودة الشبكة لمتابعة الإجابة.',
    shotScreen: 'شاشة-',
    shotWindow: 'نافذة-',
    attaching: 'جارٍ إرفاق اللقطة…',
    shotUnreadable: 'رُفعت اللقطة لكن تعذّرت قراءتها: ',
    shotFailed: 'تعذّر إرفاق اللقطة: ',
    shotElsewhere: 'أُرفقت اللقطة بمحادثتها السابقة؛ افتحها من ☰ لإرسالها.',
    shotHint: 'اضغط Ctrl+Shift+S لالتقاط النافذة وإرفاقها هنا.',
    actionFailed: 'تعذّر تنفيذ الإجراء: ',
    scrPath: 'المسار: ',
    scrView: 'نوع العرض: ',
    scrFacets: 'المرشّحات النشطة: ',
    scrStatus: 'شريط الحالة: ',
    scrButtons: 'أزرار متاحة: ',
    scrJoin: ' • '
  };

  var STATUS_WORDS = { ok: 'تمّت', partial: 'جزئياً', denied: 'مرفوضة', error: 'فشلت' };

  var VIEW_KINDS = [
    ['o_form_view', 'نموذج'], ['o_list_view', 'قائمة'], ['o_kanban_view', 'كانبان'], ['o_pivot_view', 'محور'],
    ['o_graph_view', 'رسم'], ['o_calendar_view', 'تقويم'], ['o_map_view', 'خريطة'], ['o_settings_container', 'إعدادات']
  ];

  // The colours this layer declares, from the prelude's page palette.
  var TOKEN_NAMES = ['g-900', 'g-800', 'g-700', 'deep', 'gold', 'gold-t', 'gold-bg', 'gold-hd', 'gold-ln', 'faq-bg',
    'faq-hd', 'faq-ln', 'ink', 'ink-3', 'ink-4', 'bg', 'bg-2', 'subtle', 'hover', 'line', 'line-2', 'soft', 'soft-2',
    'on-chrome', 'on-accent', 'on-deep', 'err', 'err-bg', 'err-ln', 'warn', 'warn-bg', 'warn-ln', 'w14', 'w16', 'w28',
    'w42', 'sh-1', 'sh-2', 'sh-3', 'grip', 'ring'];
  var TOKENS_LIGHT = pageTokens(TOKEN_NAMES, false);
  var TOKENS_DARK = pageTokens(TOKEN_NAMES, true);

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

  // ---- renderer: a small Markdown subset, as a tree of plain nodes ----------------------------
  // A node is a text, or {t: tag, c: class, a: attributes, k: children}. The tree becomes DOM
  // nodes through toDom; no server text is ever parsed as mark-up.

  function el(t, c, k, a) {
    var n = { t: t };
    if (c) n.c = c;
    if (a) n.a = a;
    n.k = k || [];
    return n;
  }

  // A file name keeps its own left-to-right order inside the Arabic line
  // ("نافذة-2026-12-17-01-47-23.png", not "png.23-47-01-17-12-2026-نافذة").
  function fileName(name) { return el('bdi', '', [name], { dir: 'ltr' }); }

  // A server's text inside an Arabic line: its own direction, without reordering the line.
  function own(text) { return el('bdi', '', [text], { dir: 'auto' }); }
  // Every paragraph of the server's texts takes its direction from its first strong letter:
  // "How many orders today?" reads as written in the right-to-left panel, an Arabic one does too.
  var AUTO = { dir: 'auto' };

  function inline(text, atStart) {
    var out = [];
    var buf = '';
    function flush() { if (buf) { out.push(buf); buf = ''; } }
    var i = 0;
    while (i < text.length) {
      var ch = text.charAt(i);
      var prev = i === 0 ? (atStart ? '' : 'x') : text.charAt(i - 1);
      if (ch === '`') {
        var j = text.indexOf('`', i + 1);
        if (j > i + 1) { flush(); out.push(el('code', '', [text.slice(i + 1, j)])); i = j + 1; continue; }
      } else if (ch === '[') {
        var m = /^\[([^\]\n]+)\]\(([^()\n]*)\)/.exec(text.slice(i));
        if (m) {
          if (safePath(m[2])) {
            flush();
            out.push(el('a', 'lnk', inline(m[1], true), { href: m[2], 'data-act': 'link' }));
          } else {
            buf += m[0];
          }
          i += m[0].length;
          continue;
        }
      } else if (ch === '*' && text.charAt(i + 1) === '*') {
        var b = text.indexOf('**', i + 2);
        if (b > i + 2) { flush(); out.push(el('strong', '', inline(text.slice(i + 2, b), true))); i = b + 2; continue; }
      } else if (ch === '*' && (prev === '' || /[\s(]/.test(prev))) {
        var e = text.indexOf('*', i + 1);
        if (e > i + 1 && text.charAt(i + 1) !== ' ') {
          flush(); out.push(el('em', '', inline(text.slice(i + 1, e), true))); i = e + 1; continue;
        }
      }
      buf += ch;
      i++;
    }
    flush();
    return out;
  }

  function renderTree(text) {
    var lines = String(text === null || text === undefined ? '' : text).split(/\r?\n/);
    var out = [];
    var code = null;
    var list = null;
    lines.forEach(function (line) {
      if (/^\s*```/.test(line)) {
        if (code) { out.push(el('pre', '', [el('code', '', [code.join('')])], { dir: 'ltr' })); code = null; }
        else { code = []; list = null; }
        return;
      }
      if (code) { code.push(line + '\n'); return; }
      var h = /^\s*#{1,4}\s+(.+)$/.exec(line);
      var ul = /^\s*[-*+]\s+(.+)$/.exec(line);
      var ol = /^\s*\d+[.)]\s+(.+)$/.exec(line);
      if (h) { list = null; out.push(el('h4', '', inline(h[1], true), AUTO)); return; }
      if (ul || ol) {
        var tag = ul ? 'ul' : 'ol';
        if (!list || list.t !== tag) { list = el(tag, '', [], AUTO); out.push(list); }
        list.k.push(el('li', '', inline((ul || ol)[1], true), AUTO));
        return;
      }
      list = null;
      if (line.trim() === '') return;
      out.push(el('p', '', inline(line, true), AUTO));
    });
    if (code) out.push(el('pre', '', [el('code', '', [code.join('')])], { dir: 'ltr' }));
    return out;
  }

  function button(cls, text, act, id, title) {
    var a = { type: 'button', 'data-act': act };
    if (id !== undefined && id !== null) a['data-id'] = String(id);
    if (title) a.title = title;
    return el('button', cls, [text], a);
  }

  function messageModel(m, userName) {
    if (m.role === 'tool') {
      var bad = m.status === 'denied' || m.status === 'error';
      var word = Object.prototype.hasOwnProperty.call(STATUS_WORDS, m.status) ? STATUS_WORDS[m.status] : '';
      return el('div', bad ? 'tool bad' : 'tool', [T.toolPrefix, m.tool_code ? own(m.tool_code) : T.toolDefault, T.toolSep + word]);
    }
    var user = m.role === 'user';
    var au = el('div', 'au', [el('span', '', [user ? own(m.author || userName || T.you) : T.assistant])]);
    if (!user && m.content && m.id) au.k.push(button('cp', T.copy, 'copy', m.id, T.copyTip));
    var bub = el('div', 'bub', renderTree(m.content));
    if (m.attachments && m.attachments.length) {
      var names = [T.attPrefix];
      m.attachments.forEach(function (a, i) { if (i) names.push(T.attJoin); names.push(fileName(a.name)); });
      bub.k.push(el('div', 'ma', names));
    }
    if (m.ui_action && m.id) bub.k.push(button('btn out', T.openInOdoo, 'ui', m.id));
    return el('div', user ? 'msg user' : 'msg asst', [au, bub]);
  }

  function cardModel(p) {
    var k = [el('div', 'ch', [T.cardPrefix, own(p.preview.title || p.tool_code)])];
    if (p.preview.lines.length) {
      k.push(el('table', '', [el('tbody', '', p.preview.lines.map(function (l) {
        return el('tr', '', [el('td', 'lb', [l.label], AUTO), el('td', '', [l.value], AUTO)]);
      }))]));
    }
    k.push(el('div', 'cb', [button('btn pri', T.approve, 'approve', p.id), button('btn sec', T.refuse, 'refuse', p.id)]));
    return el('div', 'card', k);
  }

  function faqModel(f) {
    var body = [el('strong', '', [f.name], AUTO)].concat(renderTree(f.body));
    if (f.space) body.push(el('div', 'src', [T.faqSpace, own(f.space)]));
    return el('div', 'card faq', [
      el('div', 'ch', [T.faqHead]),
      el('div', 'cbd', body),
      el('div', 'cb', [button('btn pri', T.faqEnough, 'faq-ok'), button('btn sec', T.faqAsk, 'faq-ask')])
    ]);
  }

  // The conversation body drawn from the state record.
  function bodyModel(s) {
    if (!s.booted) return [];
    if (!s.enabled) return [el('div', 'note', [s.message || T.notEnabled])];
    var out = [];
    if (s.error) out.push(el('div', 'err', [s.error], { role: 'alert' }));
    if (!s.messages.length && !s.busy && !s.faq) out.push(el('div', 'note', [el('div', '', [T.empty1]), el('div', '', [T.empty2])]));
    s.messages.forEach(function (m) { out.push(messageModel(m, s.userName)); });
    if (s.partial) {
      out.push(el('div', 'msg asst', [el('div', 'au', [el('span', '', [T.assistant])]), el('div', 'bub', renderTree(s.partial))]));
    }
    s.pending.forEach(function (p) { out.push(cardModel(p)); });
    if (s.faq) out.push(faqModel(s.faq));
    if (s.busy) out.push(el('div', 'prog', [s.progress || T.thinking]));
    return out;
  }

  function skillsModel(s) {
    if (!s.enabled || s.messages.length) return [];
    return s.skills.slice(0, SKILLS_MAX).map(function (sk, i) {
      return button('sk', (sk.badge || T.skillBadge) + ' ' + sk.name, 'skill', i, sk.description);
    });
  }

  function attachmentsModel(s) {
    return s.attachments.map(function (a) {
      var failed = a.state === 'failed';
      var label = failed ? [T.attFailedPrefix, fileName(a.name), T.attFailed] : [T.attPrefix, fileName(a.name)];
      var attrs = failed && a.error ? { title: a.error } : null;
      return el('span', failed ? 'at bad' : 'at', [el('span', '', label), button('x', T.attRemove, 'att-x', a.id)], attrs);
    });
  }

  function historyModel(s) {
    if (!s.conversations.length) return [el('div', 'none', [T.convEmpty])];
    return s.conversations.map(function (c) {
      return el('div', c.id === s.convId ? 'cv on' : 'cv', [c.name || T.convNameless], { 'data-act': 'conv', 'data-id': String(c.id) });
    });
  }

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

  // ---- set-up -----------------------------------------------------------------------------------

  if (window.__QEL_AI) return;

  var storageOk = true;
  function storageGet(key) {
    if (!storageOk) return null;
    try { return window.localStorage.getItem(key); } catch (e) { storageOk = false; return null; }
  }
  function store(key, value) {
    if (!storageOk) return;
    try { window.localStorage.setItem(key, String(value)); } catch (e) { /* preferences only */ }
  }

  var prefs = readPrefs(storageGet);
  var state = {
    booted: false, booting: false, enabled: false, canSend: true, message: '',
    open: false, mode: prefs.mode, width: prefs.width, sendContext: prefs.sendContext,
    convId: prefs.convId, assistantId: prefs.assistantId,
    userName: '', assistants: [], conversations: [], skills: [],
    messages: [], pending: [], attachments: [], lastMsgId: 0,
    runId: null, busy: false, resolving: false, partial: '', progress: '', quota: null,
    error: '', faq: null, showHistory: false, ctxLabel: '', ctxUrl: '', pollFails: 0
  };
  var storedOpen = prefs.open;

  // Answers are applied only to what they were asked for: `epoch` moves on whenever another
  // conversation is shown, `runTok` whenever the followed run (or what is known of it) changes.
  var epoch = 0;
  var runTok = {};
  var rootEl = null;
  var bootPromise = null;
  var ui = null;
  var launchEl = null;
  var hostEl = null;
  var pollTimer = 0;
  var pollBusy = false;
  var pollWanted = false;
  var ctxTimer = 0;
  var noticeSeq = 0;
  // A conversation being made for a shot, shared by every shot handed in before its answer.
  var creating = null;
  // Chips of shots whose answer came after the user had moved to another conversation, by the
  // conversation they were uploaded to: they come back when it is opened.
  var parked = {};
  var lastSig = { body: null, skills: null, atts: null, hist: null };

  function alive() { return !!rootEl && document.documentElement === rootEl; }

  function errText(e) {
    if (e && typeof e.message === 'string' && e.message) return e.message;
    return String(e);
  }

  // ---- server calls -----------------------------------------------------------------------------

  function rpc(route, params) {
    return postJsonRpc(route, params || {}).then(function (j) {
      if (isObj(j) && j.error) {
        var e = j.error;
        var msg = (isObj(e) && isObj(e.data) && textOf(e.data.message)) || (isObj(e) && textOf(e.message)) || T.unknownOdooError;
        throw new Error(msg);
      }
      return isObj(j) ? j.result : undefined;
    });
  }

  function currentRecord() {
    try {
      var q = window.__QEL;
      if (!q || typeof q.currentRecord !== 'function') return Promise.resolve(null);
      return Promise.resolve(q.currentRecord()).then(function (r) {
        return isObj(r) && typeof r.model === 'string' && r.model && idOf(r.id) ? { model: r.model, id: idOf(r.id) } : null;
      }, function () { return null; });
    } catch (e) {
      return Promise.resolve(null);
    }
  }

  // ---- conversation -------------------------------------------------------------------------------

  function setError(text) {
    state.error = text;
    noticeSeq++;
  }

  function notice(text) {
    setError(text);
    var seq = noticeSeq;
    draw(true);
    setTimeout(function () {
      if (noticeSeq === seq && state.error === text) { setError(''); draw(true); }
    }, NOTICE_MS);
  }

  function period() { return state.open ? POLL_MS : POLL_IDLE_MS; }

  function stopPolling() {
    clearTimeout(pollTimer);
    pollTimer = 0;
    pollWanted = false;
  }

  function schedulePoll(delay) {
    clearTimeout(pollTimer);
    pollTimer = 0;
    if (!state.runId || !alive()) return;
    pollTimer = setTimeout(pollTick, delay === undefined ? period() : delay);
  }

  function pollTick() {
    pollTimer = 0;
    if (!state.runId || !alive()) return;
    // One poll of a run at a time: a poll due while another is out goes once that one is back.
    if (pollBusy) { pollWanted = true; return; }
    pollNow();
  }

  function pollNow() {
    var tok = runTok;
    pollBusy = true;
    pollWanted = false;
    rpc('/qel_ai/poll', { run_id: state.runId, after: state.lastMsgId }).then(function (ans) {
      pollBusy = false;
      if (!alive()) return;
      if (tok !== runTok) { staleBack(); return; }
      onPollAnswer(ans);
    }, function (e) {
      pollBusy = false;
      if (!alive()) return;
      if (tok !== runTok) { staleBack(); return; }
      onPollFailed(e);
    });
  }

  // A poll answer that no longer applies: dropped (its messages come again, being newer than the
  // highest id kept); a poll held back meanwhile goes now.
  function staleBack() {
    if (pollWanted && state.runId) pollNow();
  }

  function followRun(id) {
    state.runId = id;
    runTok = {};
    state.busy = true;
    state.pollFails = 0;
    state.partial = '';
    state.progress = '';
  }

  function stopFollowing() {
    stopPolling();
    runTok = {};
    state.runId = null;
    state.busy = false;
    state.resolving = false;
    state.partial = '';
    state.progress = '';
  }

  function onPollAnswer(ans) {
    if (!isObj(ans)) { onPollFailed(new Error(T.unknownOdooError)); return; }
    state.pollFails = 0;
    // Connected again: the disconnection text no longer holds.
    if (state.error === T.disconnected) setError('');
    var out = pollOutcome(state, ans);
    if (out.error) {
      stopFollowing();
      setError(out.error);
      draw(true);
      return;
    }
    state.messages = out.messages;
    state.lastMsgId = out.lastMsgId;
    state.pending = out.pending;
    state.progress = out.progress;
    state.quota = out.quota;
    state.partial = out.partial;
    state.busy = out.busy;
    state.resolving = false;
    if (out.openPanel) open();
    draw();
    if (out.active) {
      schedulePoll();
    } else {
      stopFollowing();
      draw();
    }
  }

  function onPollFailed() {
    var f = pollFailure(state.pollFails);
    state.pollFails = f.fails;
    if (f.stop) {
      stopPolling();
      state.busy = false;
      state.resolving = false;
      setError(T.disconnected);
      draw(true);
    } else {
      schedulePoll(f.delay);
    }
  }

  function forgetConversation() {
    state.convId = 0;
    store('qel_ai_sb_conv', 0);
  }

  function load(id) {
    var at = epoch;
    return rpc('/qel_ai/conversation/messages', { conversation_id: id, after: 0 }).then(function (ans) {
      if (!alive() || at !== epoch || state.convId !== id) return;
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
    if (bootPromise) return bootPromise;
    state.booting = true;
    bootPromise = rpc('/qel_ai/init', {}).then(function (ans) {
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
    return bootPromise;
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
    epoch++;
    draw(true);
    var at = epoch;
    load(id).then(function () { draw(true); }, function (e) {
      if (at !== epoch) return;
      setError(T.bootFailed + isolated(errText(e)));
      draw(true);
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
    epoch++;
    draw(true);
    focusInput();
  }

  // The conversation a shot goes to. One made while the user opened another (or a new one)
  // joins the list without taking the place of the one on screen.
  function ensureConversation() {
    if (state.convId) return Promise.resolve(state.convId);
    if (creating && creating.at === epoch) return creating.promise;
    var at = epoch;
    var params = { provider_id: state.assistantId || undefined };
    var made = rpc('/qel_ai/conversation/new', params).then(function (ans) {
      var conv = isObj(ans) ? cleanConversation(ans.conversation) : null;
      if (!conv) throw new Error((isObj(ans) && textOf(ans.error)) || T.unknownOdooError);
      if (alive() && at === epoch && !state.convId) adoptConversation(conv);
      else listConversation(conv);
      return conv.id;
    });
    creating = { at: at, promise: made };
    function done() { if (creating && creating.promise === made) creating = null; }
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
      text = ui ? ui.ta.value.trim() : '';
      fromInput = true;
    }
    if (!text && !state.attachments.length) return;
    if (text.length > USER_MAX) { setError(T.tooLong); draw(true); return; }
    setError('');
    state.faq = null;
    var at = epoch;
    var attachmentIds = state.attachments.map(function (a) { return a.id; });
    state.busy = true;
    state.progress = '';
    state.partial = '';
    state.pollFails = 0;
    if (fromInput && ui) { ui.ta.value = ''; fitInput(); }
    draw(true);

    // The text typed comes back to the text area when nothing was sent.
    function giveBack() {
      if (fromInput && ui && !ui.ta.value) { ui.ta.value = text; fitInput(); }
    }

    currentRecord().then(function (rec) {
      if (!alive() || at !== epoch) return;
      var message = text;
      if (state.sendContext) message = composeMessage(text, safeReadScreen());
      var params = {
        conversation_id: state.convId || undefined,
        message: message,
        provider_id: state.assistantId || undefined,
        attachment_ids: attachmentIds
      };
      if (rec) { params.context_model = rec.model; params.context_res_id = rec.id; }
      if (skipFaq) params.skip_faq = true;
      return rpc('/qel_ai/send', params).then(function (ans) {
        if (!alive() || at !== epoch) return;
        onSendAnswer(ans, text, giveBack);
      }, function (e) {
        if (!alive() || at !== epoch) return;
        state.busy = false;
        setError(T.sendFailed + isolated(errText(e)));
        giveBack();
        draw(true);
      });
    });
  }

  function onSendAnswer(ans, text, giveBack) {
    if (!isObj(ans)) { state.busy = false; giveBack(); draw(true); return; }
    if (ans.error) {
      state.busy = false;
      if (isObj(ans.quota)) state.quota = ans.quota;
      setError(textOf(ans.error) || T.unknownOdooError);
      giveBack();
      draw(true);
      return;
    }
    if (isObj(ans.faq_suggestion)) {
      state.busy = false;
      state.faq = cleanFaq(ans.faq_suggestion, text);
      draw(true);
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
      draw(true);
      schedulePoll(0);
    } else {
      state.busy = false;
      draw(true);
    }
  }

  function ask(text) {
    if (!rootEl) return;
    open();
    var t = typeof text === 'string' ? text : String(text);
    setTimeout(function () { boot().then(function () { if (alive()) send(t); }); }, ASK_DELAY_MS);
  }

  function stopRun() {
    if (!state.runId) return;
    rpc('/qel_ai/cancel', { run_id: state.runId }).then(null, function () { /* the run ends on its own */ });
    stopFollowing();
    state.pending = [];
    draw(true);
  }

  function answerCard(id, approve) {
    var card = null;
    state.pending.forEach(function (p) { if (String(p.id) === String(id)) card = p; });
    if (!card) return;
    state.pending = state.pending.filter(function (p) { return p !== card; });
    state.busy = true;
    state.resolving = true;
    // A poll already out was asked before this answer; what it says of the cards is old.
    runTok = {};
    clearTimeout(pollTimer);
    pollTimer = 0;
    draw(true);
    var at = epoch;
    rpc('/qel_ai/action/resolve', { request_id: card.id, approve: !!approve }).then(function (ans) {
      if (!alive() || at !== epoch) return;
      if (!isObj(ans)) ans = {};
      state.resolving = false;
      if (ans.error) {
        state.busy = false;
        setError(textOf(ans.error) || T.unknownOdooError);
        schedulePoll();
        draw(true);
        return;
      }
      var run = runIdOf(ans.run_id);
      if (run && run !== state.runId) followRun(run);
      state.pollFails = 0;
      if (!state.runId) { state.busy = false; draw(true); return; }
      draw(true);
      schedulePoll(QUICK_MS);
    }, function (e) {
      if (!alive() || at !== epoch) return;
      state.busy = false;
      state.resolving = false;
      setError(T.actionFailed + isolated(errText(e)));
      schedulePoll();
      draw(true);
    });
  }

  function attachShot(b64, kind) {
    if (!rootEl || typeof b64 !== 'string' || !b64) return;
    var name = shotName(kind, new Date());
    if (!state.open) open();
    setError(T.attaching);
    draw(true);
    var line = noticeSeq;
    boot().then(function () {
      if (!alive()) return null;
      if (!state.enabled) { if (noticeSeq === line) setError(''); draw(true); return null; }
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
            focusInput();
          } else if (att) {
            (parked[target] = parked[target] || []).push(att);
            notice(T.shotElsewhere);
          }
        }
        draw(true);
      }, function (e) {
        // Whatever is on screen now, a shot that was lost is said.
        if (!alive()) return;
        setError(T.shotFailed + isolated(errText(e)));
        draw(true);
      });
    });
  }

  function removeAttachment(id) {
    var n = idOf(id);
    state.attachments = state.attachments.filter(function (a) { return a.id !== n; });
    draw(true);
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

  // ---- context badge ----------------------------------------------------------------------------

  function checkContext() {
    var href = String(location.href);
    if (href === state.ctxUrl) return;
    state.ctxUrl = href;
    currentRecord().then(function (rec) {
      if (!alive() || state.ctxUrl !== href) return;
      var label = rec ? rec.model + ' #' + rec.id : '';
      if (label !== state.ctxLabel) { state.ctxLabel = label; draw(); }
    });
  }

  function startContextWatch() {
    clearInterval(ctxTimer);
    checkContext();
    ctxTimer = setInterval(function () {
      if (!alive()) { clearInterval(ctxTimer); return; }
      checkContext();
    }, CTX_WATCH_MS);
  }

  // ---- screen reader ------------------------------------------------------------------------------

  function seen(node) {
    if (!node) return '';
    var t = typeof node.innerText === 'string' ? node.innerText : node.textContent;
    return String(t || '').replace(/\s+/g, ' ').trim();
  }

  function readActions(lines) {
    var status = seen(document.querySelector('.o_statusbar_status')).slice(0, 200);
    if (status) lines.push(T.scrStatus + status);
    var texts = [];
    ['.o_statusbar_buttons button', '.o_control_panel_main_buttons button', '.o_form_statusbar button'].forEach(function (sel) {
      var list = document.querySelectorAll(sel);
      for (var i = 0; i < list.length && texts.length < 12; i++) {
        var b = list[i];
        if (b.disabled || b.hasAttribute('disabled')) continue;
        var t = seen(b);
        if (!t || t.length > 40 || texts.indexOf(t) >= 0) continue;
        texts.push(t);
      }
    });
    if (texts.length) lines.push(T.scrButtons + texts.join(T.scrJoin));
  }

  function isLabel(node) {
    return !!(node && node.matches && node.matches('label, .o_form_label'));
  }

  function labelFor(form, widget) {
    var input = widget.querySelector('input, textarea, select');
    var id = input && input.id;
    if (id && !/["\\]/.test(id)) {
      var bound = form.querySelector('label[for="' + id + '"]');
      var t = seen(bound);
      if (t) return t;
    }
    var cell = widget.closest('.o_cell, .o_wrap_input, td');
    for (var i = 0, c = cell ? cell.previousElementSibling : null; c && i < 3; i++, c = c.previousElementSibling) {
      var lab = isLabel(c) ? c : c.querySelector('label, .o_form_label');
      var lt = seen(lab);
      if (lt) return lt;
    }
    return widget.getAttribute('data-tooltip') || widget.getAttribute('aria-label') || widget.getAttribute('name') || '';
  }

  function tableLine(cells) { return '| ' + cells.join(' | ') + ' |'; }

  function readScreen() {
    var lines = [];
    var crumb = seen(document.querySelector('.o_breadcrumb, .breadcrumb, .o_last_breadcrumb_item')).slice(0, 200);
    if (crumb) lines.push(T.scrPath + crumb);
    for (var i = 0; i < VIEW_KINDS.length; i++) {
      if (document.querySelector('.' + VIEW_KINDS[i][0])) { lines.push(T.scrView + VIEW_KINDS[i][1]); break; }
    }
    var facets = [];
    var fl = document.querySelectorAll('.o_searchview_facet');
    for (var f = 0; f < fl.length && f < 8; f++) { var ft = seen(fl[f]); if (ft) facets.push(ft); }
    if (facets.length) lines.push(T.scrFacets + facets.join(T.scrJoin));
    readActions(lines);
    lines.push('');

    var fields = 0;
    var form = document.querySelector('.o_form_view');
    if (form) {
      var widgets = form.querySelectorAll('.o_field_widget[name]');
      for (var w = 0; w < widgets.length && fields < 60; w++) {
        var text = seen(widgets[w]);
        if (!text) continue;
        lines.push('- ' + labelFor(form, widgets[w]) + ': ' + text.slice(0, 200));
        fields++;
      }
    }
    if (!fields) {
      var table = document.querySelector('.o_list_view table, .o_list_table');
      if (table) {
        var heads = [];
        var th = table.querySelectorAll('thead th');
        for (var h = 0; h < th.length && heads.length < 12; h++) { var ht = seen(th[h]); if (ht) heads.push(ht); }
        if (heads.length) lines.push(tableLine(heads));
        var rows = table.querySelectorAll('tr.o_data_row');
        for (var r = 0; r < rows.length && r < 15; r++) {
          var cells = [];
          var td = rows[r].querySelectorAll('td.o_data_cell');
          for (var c = 0; c < td.length && c < 12; c++) cells.push(seen(td[c]));
          if (cells.some(function (x) { return x; })) lines.push(tableLine(cells));
        }
      }
    }
    var out = lines.join('\n').trim();
    if (out.length > SCREEN_CAP) out = cutText(out, SCREEN_CAP - T.cutMark.length - 1) + '\n' + T.cutMark;
    return out;
  }

  function safeReadScreen() {
    try { return readScreen(); } catch (e) { return ''; }
  }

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

  // ---- page styles, launcher, panel -------------------------------------------------------------

  var FONT = '"Segoe UI",Tahoma,"Noto Sans Arabic UI",system-ui,sans-serif';
  var isDark = false;
  try { isDark = isDarkCookie(document.cookie); } catch (e) { isDark = false; }

  function pageCss() {
    return ':root{' + tokenDecls(isDark ? TOKENS_DARK : TOKENS_LIGHT) + '}' +
      '#qel-ai-launch{position:fixed;left:18px;bottom:74px;z-index:2147482000;margin:0;' +
      'background:var(--qeld-g-700);color:var(--qeld-on-accent);border:1px solid var(--qeld-gold);border-radius:999px;' +
      'padding:9px 15px;font:700 13px ' + FONT + ';box-shadow:0 6px 20px var(--qeld-sh-3);cursor:pointer;direction:rtl;' +
      'line-height:1.4}' +
      '#qel-ai-launch:hover{background:var(--qeld-g-800)}' +
      '#qel-ai-launch.busy{background:var(--qeld-warn);color:#fff}' +
      'html.qel-ai-push>body{margin-left:var(--qel-ai-w)!important;width:calc(100vw - var(--qel-ai-w))!important}';
  }

  var PANEL_CSS = [
    ':host{all:initial;' + tokenDecls(isDark ? TOKENS_DARK : TOKENS_LIGHT) + '}',
    '*{box-sizing:border-box;font-family:' + FONT + '}',
    '[hidden]{display:none!important}',
    '#panel{position:absolute;inset:0;display:flex;flex-direction:column;background:var(--qeld-bg-2);' +
      'border-right:1px solid var(--qeld-line);box-shadow:2px 0 18px var(--qeld-sh-1);direction:rtl;' +
      'color:var(--qeld-ink);font-size:13.5px;text-align:right}',
    '#grip{position:absolute;top:0;bottom:0;right:-3px;width:6px;cursor:col-resize;z-index:5}',
    '#grip:hover,#grip.drag{background:var(--qeld-grip)}',
    '.hd{display:flex;align-items:center;padding:10px 12px;gap:8px;background:var(--qeld-g-900);' +
      'color:var(--qeld-on-chrome);border-bottom:2px solid var(--qeld-gold);flex:0 0 auto}',
    '.ttl{font-weight:800;font-size:14px;white-space:nowrap}',
    '.sp{flex:1 1 auto}',
    '.ib{width:28px;height:28px;border-radius:7px;border:0;background:var(--qeld-w14);color:var(--qeld-on-chrome);' +
      'font-size:14px;cursor:pointer;padding:0;line-height:28px;flex:0 0 auto}',
    '.ib:hover{background:var(--qeld-w28)}',
    '.ib.on{background:var(--qeld-w42)}',
    // Without appearance:none WebKitGTK draws its own light select box and ignores the colours.
    '#assist{-webkit-appearance:none;appearance:none;background:var(--qeld-w16);color:var(--qeld-on-chrome);' +
      'border:0;border-radius:7px;padding:4px 6px;font-size:12px;max-width:150px;min-width:0;font-family:inherit}',
    '#assist option{color:var(--qeld-ink);background:var(--qeld-bg)}',
    '#ctx{display:flex;align-items:center;flex-wrap:wrap;gap:8px;padding:7px 12px;background:var(--qeld-subtle);' +
      'border-bottom:1px solid var(--qeld-line-2);font-size:11.5px;color:var(--qeld-ink-3);flex:0 0 auto}',
    '#ctxbadge{background:var(--qeld-bg);border:1px solid var(--qeld-line);border-radius:999px;padding:1px 9px;' +
      'white-space:nowrap;overflow:hidden;text-overflow:ellipsis;max-width:100%}',
    '#ctx label{display:inline-flex;align-items:center;gap:4px;cursor:pointer}',
    '#banner{color:var(--qeld-warn);background:var(--qeld-warn-bg);border-bottom:1px solid var(--qeld-warn-ln);' +
      'padding:8px 12px;font-size:12px;line-height:1.7;flex:0 0 auto}',
    '#body{flex:1 1 auto;min-height:0;overflow:auto;padding:12px;line-height:1.75;overflow-wrap:anywhere;word-break:break-word}',
    '#body>*+*{margin-top:12px}',
    '.au{display:flex;align-items:center;gap:6px;font-size:10.5px;font-weight:700;color:var(--qeld-ink-3);margin-bottom:3px}',
    '.cp{margin-inline-start:auto;border:0;background:none;color:var(--qeld-ink-4);cursor:pointer;font-size:12px;padding:0 2px}',
    '.bub{background:var(--qeld-bg);border:1px solid var(--qeld-line);border-radius:12px;padding:9px 12px;text-align:start;' +
      'unicode-bidi:plaintext}',
    '.msg.user .bub{background:var(--qeld-g-800);border-color:var(--qeld-g-800);color:var(--qeld-on-accent)}',
    '.bub>*{margin:0}',
    '.bub>*+*{margin-top:6px}',
    '.bub ul,.bub ol{padding-inline-start:20px}',
    '.bub h4{font-size:14px;font-weight:800}',
    '.bub a{color:inherit;text-decoration:underline}',
    'code{background:var(--qeld-subtle);color:var(--qeld-ink);border-radius:4px;font-family:Consolas,monospace;font-size:12px;padding:0 4px}',
    'pre{background:var(--qeld-deep);color:var(--qeld-on-deep);border-radius:8px;padding:9px 11px;direction:ltr;text-align:left;' +
      'overflow-x:auto;white-space:pre}',
    'pre code{background:none;color:inherit;padding:0;font-family:Consolas,monospace}',
    '.ma{font-size:11.5px;opacity:.85}',
    '.tool{font-size:11px;color:var(--qeld-ink-3);background:var(--qeld-subtle);border-radius:7px;padding:4px 9px}',
    '.tool.bad{color:var(--qeld-err);background:var(--qeld-err-bg)}',
    '.card{border:1px solid var(--qeld-gold-ln);background:var(--qeld-gold-bg);border-radius:11px;overflow:hidden}',
    '.card .ch{background:var(--qeld-gold-hd);color:var(--qeld-gold-t);font-size:12.5px;font-weight:800;padding:7px 11px}',
    '.card table{width:100%;border-collapse:collapse;font-size:12px}',
    '.card td{padding:5px 11px;border-top:1px solid var(--qeld-gold-ln);vertical-align:top;text-align:start}',
    '.card td.lb{width:38%;color:var(--qeld-ink-4)}',
    '.card .cbd{padding:8px 11px}',
    '.card .cbd>strong{display:block;text-align:start}',
    '.card .cb{display:flex;gap:8px;padding:8px 11px}',
    '.card.faq{border-color:var(--qeld-faq-ln);background:var(--qeld-faq-bg)}',
    '.card.faq .ch{background:var(--qeld-faq-hd);color:var(--qeld-g-800)}',
    '.card .src{font-size:11px;color:var(--qeld-ink-4)}',
    '.btn{border-radius:8px;padding:6px 13px;font-size:12.5px;font-weight:700;border:0;cursor:pointer}',
    '.btn.pri{background:var(--qeld-g-700);color:var(--qeld-on-accent)}',
    '.btn.pri:hover{background:var(--qeld-g-800)}',
    '.btn.sec{background:var(--qeld-soft);color:var(--qeld-g-700)}',
    '.btn.sec:hover{background:var(--qeld-soft-2)}',
    '.btn.out{display:block;background:var(--qeld-bg);border:1px solid var(--qeld-line-2);color:var(--qeld-g-700);margin-top:6px}',
    '.btn:disabled{opacity:.55;cursor:default}',
    '.note{padding:14px;text-align:center;color:var(--qeld-ink-3);line-height:1.9}',
    '.err{color:var(--qeld-err);background:var(--qeld-err-bg);border:1px solid var(--qeld-err-ln);border-radius:9px;' +
      'padding:8px 11px;font-size:12.5px}',
    '.prog{font-size:12px;color:var(--qeld-ink-3)}',
    '.prog::after{content:"";animation:qel-dots 1.2s steps(1,end) infinite}',
    '@keyframes qel-dots{0%{content:""}25%{content:"."}50%{content:".."}75%{content:"..."}}',
    '.ft{border-top:1px solid var(--qeld-line-2);background:var(--qeld-bg);padding:9px 10px;display:flex;' +
      'flex-direction:column;gap:7px;flex:0 0 auto}',
    '#skills,#atts{display:flex;flex-wrap:wrap;gap:6px}',
    '#skills:empty,#atts:empty{display:none}',
    '.sk{background:var(--qeld-subtle);border:1px solid var(--qeld-line);border-radius:999px;padding:3px 10px;' +
      'font-size:11.5px;color:var(--qeld-g-800);cursor:pointer}',
    '.sk:hover{background:var(--qeld-soft-2)}',
    '.at{display:inline-flex;align-items:center;gap:6px;background:var(--qeld-subtle);border-radius:7px;padding:3px 8px;' +
      'font-size:11.5px;color:var(--qeld-ink)}',
    '.at.bad{color:var(--qeld-err);background:var(--qeld-err-bg)}',
    '.at .x{border:0;background:none;color:var(--qeld-err);cursor:pointer;padding:0;font-size:11.5px}',
    '#ta{display:block;width:100%;border:1px solid var(--qeld-line);border-radius:10px;padding:9px 11px;font-size:13.5px;' +
      'line-height:1.6;height:46px;min-height:46px;max-height:170px;background:var(--qeld-bg-2);color:var(--qeld-ink);' +
      'resize:none;outline:none;margin:0;unicode-bidi:plaintext}',
    '#ta:focus{border-color:var(--qeld-gold);box-shadow:0 0 0 3px var(--qeld-ring);background:var(--qeld-bg)}',
    '.row{display:flex;align-items:center;gap:6px}',
    '#quota{margin-inline-start:auto;font-size:10.5px;color:var(--qeld-ink-4)}',
    '#quota.tight{color:var(--qeld-warn);font-weight:700}',
    '#hist{position:absolute;top:48px;left:8px;right:8px;background:var(--qeld-bg);border:1px solid var(--qeld-line);' +
      'border-radius:11px;box-shadow:0 12px 32px var(--qeld-sh-2);max-height:60%;overflow:auto;z-index:4}',
    '#hist .cv,#hist .none{padding:8px 11px;border-bottom:1px solid var(--qeld-line);font-size:12.5px}',
    '#hist .cv{cursor:pointer}',
    '#hist .cv:hover{background:var(--qeld-hover)}',
    '#hist .cv.on{background:var(--qeld-subtle);font-weight:700}'
  ].join('\n');

  // The plain-node tree as DOM nodes: texts are text nodes, never mark-up.
  function toDom(nodes) {
    var frag = document.createDocumentFragment();
    nodes.forEach(function (n) {
      if (typeof n === 'string') { frag.appendChild(document.createTextNode(n)); return; }
      var e = document.createElement(n.t);
      if (n.c) e.className = n.c;
      if (n.a) for (var k in n.a) e.setAttribute(k, n.a[k]);
      if (n.k.length) e.appendChild(toDom(n.k));
      frag.appendChild(e);
    });
    return frag;
  }

  function render(text) { return toDom(renderTree(text)); }

  function mountEnd(node) {
    (document.body || document.documentElement).appendChild(node);
  }

  function pageStyles() {
    if (document.getElementById('qel-ai-page-style')) return;
    var st = make('style', { id: 'qel-ai-page-style', text: pageCss() });
    (document.head || document.documentElement).appendChild(st);
  }

  function launcher() {
    if (launchEl && launchEl.isConnected) return;
    launchEl = make('button', { id: 'qel-ai-launch', type: 'button', title: T.launchTip, text: T.launch });
    launchEl.addEventListener('click', function () { open(); });
    mountEnd(launchEl);
    markLauncher();
  }

  function markLauncher() {
    if (!launchEl) return;
    var busy = !!state.runId || state.pending.length > 0;
    launchEl.classList.toggle('busy', busy);
    var text = busy ? T.launchBusy : T.launch;
    if (launchEl.textContent !== text) launchEl.textContent = text;
    launchEl.style.display = state.open ? 'none' : '';
  }

  function build() {
    if (ui) return;
    hostEl = make('div', { id: 'qel-ai-host' });
    var root = hostEl.attachShadow({ mode: 'open' });
    var style = make('style', { text: PANEL_CSS });
    var panel = make('div', { id: 'panel' });
    var grip = make('div', { id: 'grip' });

    var hd = make('div', { cls: 'hd' });
    hd.appendChild(make('span', { cls: 'ttl', text: T.title }));
    var assist = make('select', { id: 'assist', title: T.assistTip });
    hd.appendChild(assist);
    hd.appendChild(make('span', { cls: 'sp' }));
    var bnew = make('button', { id: 'bnew', cls: 'ib', type: 'button', title: T.newTip, text: '＋' });
    var bhist = make('button', { id: 'bhist', cls: 'ib', type: 'button', title: T.histTip, text: '☰' });
    var bmode = make('button', { id: 'bmode', cls: 'ib', type: 'button', title: T.modeTip, text: '⇔' });
    var bclose = make('button', { id: 'bclose', cls: 'ib', type: 'button', title: T.closeTip, text: '✕' });
    [bnew, bhist, bmode, bclose].forEach(function (b) { hd.appendChild(b); });

    var ctx = make('div', { id: 'ctx' });
    var ctxbadge = make('span', { id: 'ctxbadge', text: T.ctxNone });
    var ctxlabel = make('label');
    var ctxchk = make('input', { id: 'ctxchk', type: 'checkbox' });
    ctxlabel.appendChild(ctxchk);
    ctxlabel.appendChild(document.createTextNode(T.ctxCheck));
    ctx.appendChild(ctxbadge);
    ctx.appendChild(ctxlabel);

    var banner = make('div', { id: 'banner', hidden: '' });
    var body = make('div', { id: 'body' });
    var hist = make('div', { id: 'hist', hidden: '' });

    var ft = make('div', { cls: 'ft' });
    var skills = make('div', { id: 'skills' });
    var atts = make('div', { id: 'atts' });
    var ta = make('textarea', { id: 'ta', rows: '1', dir: 'auto', placeholder: T.placeholder });
    var row = make('div', { cls: 'row' });
    var bsend = make('button', { id: 'bsend', cls: 'btn pri', type: 'button', text: T.send });
    var bshot = make('button', { id: 'bshot', cls: 'btn sec', type: 'button', title: T.shotTip, text: T.shot });
    var bstop = make('button', { id: 'bstop', cls: 'btn sec', type: 'button', text: T.stop, hidden: '' });
    var quota = make('span', { id: 'quota' });
    [bsend, bshot, bstop, quota].forEach(function (b) { row.appendChild(b); });
    [skills, atts, ta, row].forEach(function (b) { ft.appendChild(b); });

    [grip, hd, ctx, banner, body, ft, hist].forEach(function (b) { panel.appendChild(b); });
    root.appendChild(style);
    root.appendChild(panel);
    hostEl.style.cssText = 'all:initial;position:fixed;left:0;top:0;height:100%;z-index:2147482500;display:none;margin:0';
    mountEnd(hostEl);

    ui = {
      root: root, panel: panel, grip: grip, assist: assist, bnew: bnew, bhist: bhist, bmode: bmode, bclose: bclose,
      ctxbadge: ctxbadge, ctxchk: ctxchk, banner: banner, body: body, hist: hist, skills: skills, atts: atts, ta: ta,
      bsend: bsend, bshot: bshot, bstop: bstop, quota: quota
    };
    wire();
  }

  function focusInput() {
    if (!ui) return;
    try { ui.ta.focus(); } catch (e) { /* focus is a nicety */ }
  }

  function fitInput() {
    if (!ui) return;
    var ta = ui.ta;
    ta.style.height = 'auto';
    ta.style.height = Math.min(TA_MAX, Math.max(TA_MIN, ta.scrollHeight + 2)) + 'px';
  }

  function copyText(text) {
    function done() { notice(T.copied); }
    function fallback() { notice(copyViaTextArea(text) ? T.copied : T.copyFailed); }
    try {
      if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
        navigator.clipboard.writeText(text).then(done, fallback);
        return;
      }
    } catch (e) { /* the old way */ }
    fallback();
  }

  function messageById(id) {
    var n = idOf(id);
    for (var i = 0; i < state.messages.length; i++) if (state.messages[i].id === n) return state.messages[i];
    return null;
  }

  function onBodyClick(ev) {
    var t = ev.target && ev.target.closest ? ev.target.closest('[data-act]') : null;
    if (!t) return;
    var act = t.getAttribute('data-act');
    var id = t.getAttribute('data-id');
    if (act === 'link') {
      ev.preventDefault();
      var href = t.getAttribute('href');
      if (safePath(href)) {
        try {
          if (new URL(href, location.origin).origin === location.origin) location.assign(href);
        } catch (e) { /* not a path after all */ }
      }
      return;
    }
    if (act === 'copy') {
      var m = messageById(id);
      if (m) copyText(m.content);
    } else if (act === 'ui') {
      var um = messageById(id);
      if (um) openUiAction(um.ui_action);
    } else if (act === 'approve' || act === 'refuse') {
      answerCard(id, act === 'approve');
    } else if (act === 'faq-ok') {
      state.faq = null;
      draw(true);
    } else if (act === 'faq-ask') {
      var q = state.faq ? state.faq.question : '';
      state.faq = null;
      draw(true);
      if (q) send(q, true);
    }
  }

  var drag = null;

  function wire() {
    ui.bnew.addEventListener('click', newConversation);
    ui.bhist.addEventListener('click', function () { state.showHistory = !state.showHistory; draw(true); });
    ui.bmode.addEventListener('click', function () {
      state.mode = state.mode === 'push' ? 'overlay' : 'push';
      store('qel_ai_sb_mode', state.mode);
      applyLayout();
      draw();
    });
    ui.bclose.addEventListener('click', close);
    ui.bsend.addEventListener('click', function () { send(); });
    ui.bshot.addEventListener('click', captureButton);
    ui.bstop.addEventListener('click', stopRun);
    ui.assist.addEventListener('change', function () { chooseAssistantByUser(idOf(ui.assist.value)); draw(); });
    ui.ctxchk.addEventListener('change', function () {
      state.sendContext = !!ui.ctxchk.checked;
      store('qel_ai_sb_ctx', state.sendContext ? '1' : '0');
    });
    ui.body.addEventListener('click', onBodyClick);
    ui.hist.addEventListener('click', function (ev) {
      var row = ev.target && ev.target.closest ? ev.target.closest('[data-act="conv"]') : null;
      var id = row ? idOf(row.getAttribute('data-id')) : null;
      if (id) openConversation(id);
    });
    ui.skills.addEventListener('click', function (ev) {
      var chip = ev.target && ev.target.closest ? ev.target.closest('[data-act="skill"]') : null;
      var sk = chip ? state.skills[Number(chip.getAttribute('data-id'))] : null;
      if (!sk) return;
      ui.ta.value = sk.template;
      focusInput();
      fitInput();
    });
    ui.atts.addEventListener('click', function (ev) {
      var x = ev.target && ev.target.closest ? ev.target.closest('[data-act="att-x"]') : null;
      if (x) removeAttachment(x.getAttribute('data-id'));
    });
    ui.ta.addEventListener('input', fitInput);
    ui.ta.addEventListener('keydown', function (ev) {
      if (shortcutKey(ev) === 'enter' && !ev.shiftKey && !ev.isComposing && ev.keyCode !== 229) {
        ev.preventDefault();
        send();
      }
    });
    ui.panel.addEventListener('keydown', function (ev) {
      if (shortcutKey(ev) === 'escape') {
        ev.preventDefault();
        ev.stopPropagation();
        close();
      }
    });
    ui.grip.addEventListener('mousedown', function (ev) {
      if (ev.button !== 0) return;
      ev.preventDefault();
      var rs = document.documentElement.style;
      drag = { select: rs.userSelect, webkit: rs.webkitUserSelect };
      rs.userSelect = 'none';
      rs.webkitUserSelect = 'none';
      ui.grip.classList.add('drag');
    });
    window.addEventListener('mousemove', function (ev) {
      if (!drag) return;
      state.width = clampWidth(ev.clientX);
      applyLayout();
    }, true);
    window.addEventListener('mouseup', function () {
      if (!drag) return;
      var rs = document.documentElement.style;
      rs.userSelect = drag.select;
      rs.webkitUserSelect = drag.webkit;
      drag = null;
      ui.grip.classList.remove('drag');
      store('qel_ai_sb_width', state.width);
    }, true);
  }

  function applyLayout() {
    var root = document.documentElement;
    var push = state.open && state.mode === 'push';
    if (root) {
      root.style.setProperty('--qel-ai-w', push ? state.width + 'px' : '0px');
      // In both modes: the page layer's toasts stand beside the open panel, never over its controls.
      root.style.setProperty('--qel-ai-open-w', state.open ? state.width + 'px' : '0px');
      root.classList.toggle('qel-ai-push', push);
    }
    if (hostEl) {
      hostEl.style.display = state.open ? 'block' : 'none';
      hostEl.style.width = state.width + 'px';
    }
    markLauncher();
  }

  function replaceWhenChanged(key, node, model, force) {
    var sig = JSON.stringify(model);
    if (!force && sig === lastSig[key]) return false;
    lastSig[key] = sig;
    node.replaceChildren(toDom(model));
    return true;
  }

  function drawPicker() {
    var sel = ui.assist;
    if (sel.options.length !== state.assistants.length) {
      sel.replaceChildren();
      state.assistants.forEach(function (a) {
        var o = make('option', { value: String(a.id), text: (a.badge ? a.badge + ' ' : '') + a.name });
        sel.appendChild(o);
      });
    }
    sel.value = String(state.assistantId);
  }

  function draw(force) {
    markLauncher();
    if (!ui) return;
    drawPicker();
    ui.bhist.classList.toggle('on', state.showHistory);
    ui.bmode.classList.toggle('on', state.mode === 'overlay');
    var badge = state.ctxLabel ? T.ctxPrefix + state.ctxLabel : T.ctxNone;
    if (ui.ctxbadge.textContent !== badge) { ui.ctxbadge.textContent = badge; ui.ctxbadge.title = badge; }
    ui.ctxchk.checked = state.sendContext;

    var banner = state.enabled && !state.canSend && state.message;
    ui.banner.hidden = !banner;
    if (banner && ui.banner.textContent !== state.message) ui.banner.textContent = state.message;

    var b = ui.body;
    var nearBottom = b.scrollHeight - b.scrollTop - b.clientHeight <= STICK_PX;
    var top = b.scrollTop;
    if (replaceWhenChanged('body', b, bodyModel(state), force)) b.scrollTop = nearBottom ? b.scrollHeight : top;

    replaceWhenChanged('skills', ui.skills, skillsModel(state), false);
    replaceWhenChanged('atts', ui.atts, attachmentsModel(state), false);

    var qt = quotaText(state.quota);
    if (ui.quota.textContent !== qt) ui.quota.textContent = qt;
    ui.quota.classList.toggle('tight', quotaTight(state.quota));

    ui.bstop.hidden = !state.busy;
    ui.bsend.disabled = state.busy || !state.enabled || !state.canSend;
    ui.hist.hidden = !state.showHistory;
    if (state.showHistory) replaceWhenChanged('hist', ui.hist, historyModel(state), force);
  }

  // ---- open and close -----------------------------------------------------------------------------

  function open() {
    // Not on the login page, and not before the document has its structure.
    if (!rootEl) return;
    build();
    launcher();
    state.open = true;
    store('qel_ai_sb_open', '1');
    applyLayout();
    draw();
    startContextWatch();
    if (state.runId && !pollTimer) schedulePoll(QUICK_MS);
    boot().then(function () {
      if (!alive()) return;
      draw(true);
      if (state.open) focusInput();
    });
  }

  function close() {
    state.open = false;
    store('qel_ai_sb_open', '0');
    state.showHistory = false;
    applyLayout();
    clearInterval(ctxTimer);
    ctxTimer = 0;
    // A followed run goes on more slowly: a confirmation card may still come and open the panel.
    if (state.runId && state.pollFails < POLL_MAX_FAILS) schedulePoll(POLL_IDLE_MS);
    else stopPolling();
    draw();
  }

  function toggle() {
    if (state.open) close();
    else open();
  }

  function onKey(ev) {
    if (!ev.ctrlKey || !ev.shiftKey || ev.altKey || shortcutKey(ev) !== 'a') return;
    ev.preventDefault();
    toggle();
  }

  function start() {
    if (location.pathname.indexOf('/web/login') >= 0) return;
    rootEl = document.documentElement;
    pageStyles();
    launcher();
    if (storedOpen) open();
    else applyLayout();
    document.addEventListener('keydown', onKey, true);
  }

  var AI = {
    version: VERSION,
    open: open,
    close: close,
    toggle: toggle,
    isOpen: function () { return state.open; },
    attachShot: attachShot,
    ask: ask,
    _state: state
  };
  if (window.__QEL_TESTMODE) {
    AI._internal = {
      readScreen: readScreen, readActions: readActions, labelFor: labelFor, composeMessage: composeMessage,
      quotaText: quotaText, quotaTight: quotaTight, render: render, esc: esc, openUiAction: openUiAction, rpc: rpc,
      set: function (key, value) {
        if (Object.prototype.hasOwnProperty.call(state, key)) { state[key] = value; draw(true); }
      }
    };
  }
  window.__QEL_AI = AI;

  if (document.readyState !== 'loading') start();
  else document.addEventListener('DOMContentLoaded', start);
})();
