/* QEL Desktop AI sidebar: the assistant panel beside every company page. Run after the page layer
 * as part of a tab's page scripts; it talks to the server's assistant routes (/qel_ai/) with the
 * user's own session. Written by concern in the pieces of scripts/sidebar/, which the asset packer
 * makes into the scripts of sidebar.js, one per piece in name order, each with the page prelude
 * (scripts/common.js) and named for its file (qel/sidebar/NAME in the inspector). Each piece is a
 * function of the sidebar's namespace Q: it takes what it needs from the pieces before it
 * (Q.texts.T, Q.setup.state, ...; a later piece's at call time only) and puts what it offers under
 * its own name (this one under Q.texts); the values that several pieces change are kept in
 * Q.setup.shared. A piece that ends the run (under node, or on a page that has the sidebar
 * already) sets Q.ended, and the pieces after it do nothing. Under node (no window) it only
 * exports its pure functions for the tests: the pieces up to 40-exports.js are all that runs
 * there. */
(function (Q) {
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
  var LAUNCH_PLACE_MS = 1000;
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

  // What this piece offers the other pieces.
  Q.texts = {
    VERSION: VERSION, MIN_W: MIN_W, MAX_W: MAX_W, DEF_W: DEF_W, MSG_CAP: MSG_CAP, USER_MAX: USER_MAX,
    ROOM_MIN: ROOM_MIN, SCREEN_CAP: SCREEN_CAP, POLL_MS: POLL_MS, POLL_IDLE_MS: POLL_IDLE_MS,
    POLL_MAX_FAILS: POLL_MAX_FAILS, RETRY_MS: RETRY_MS, T: T, QUICK_MS: QUICK_MS, CTX_WATCH_MS: CTX_WATCH_MS,
    LAUNCH_PLACE_MS: LAUNCH_PLACE_MS, NOTICE_MS: NOTICE_MS, ASK_DELAY_MS: ASK_DELAY_MS, STICK_PX: STICK_PX,
    TA_MIN: TA_MIN, TA_MAX: TA_MAX, SKILLS_MAX: SKILLS_MAX, TIGHT_SHARE: TIGHT_SHARE, LIST_MAX: LIST_MAX,
    TEXT_MAX: TEXT_MAX, STATUS_WORDS: STATUS_WORDS, VIEW_KINDS: VIEW_KINDS, TOKENS_LIGHT: TOKENS_LIGHT,
    TOKENS_DARK: TOKENS_DARK
  };
})(QEL_NS);
