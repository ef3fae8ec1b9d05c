// The assistant sidebar's own rules under node: the Markdown renderer and its link rule, the
// composed message and its length, the poll answers and what they do to the followed run, the
// drawing of the body from the state record, quota texts, stored preferences, shot names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPure, loadSidebarPure } from './lib/script.mjs';

const S = loadSidebarPure();
const T = S.TEXTS;

// A compact view of the renderer's tree: "tag(children)" with texts quoted.
function show(nodes) {
  return nodes.map((n) => (typeof n === 'string' ? JSON.stringify(n)
    : `${n.t}${n.a?.href ? `[${n.a.href}]` : ''}(${show(n.k)})`)).join(' ');
}

test('renderer: blocks and inline marks become nodes, server text never becomes mark-up', () => {
  const cases = [
    ['نص <b>عريض</b> & "اقتباس"', 'p("نص <b>عريض</b> & \\"اقتباس\\"")'],
    ['## عنوان **مهم**', 'h4("عنوان " strong("مهم"))'],
    ['#لا عنوان', 'p("#لا عنوان")'],
    ['##### خمسة', 'p("##### خمسة")'],
    ['- أ\n* ب\n+ ج', 'ul(li("أ") li("ب") li("ج"))'],
    ['1. أول\n2) ثانٍ\n\n3. بعد سطر فارغ', 'ol(li("أول") li("ثانٍ")) ol(li("بعد سطر فارغ"))'],
    ['- بند\nفقرة\n- بند آخر', 'ul(li("بند")) p("فقرة") ul(li("بند آخر"))'],
    ['- بند\n1. رقم', 'ul(li("بند")) ol(li("رقم"))'],
    ['```\n<script>x</script>\n  مسافة\n```\nبعد', 'pre(code("<script>x</script>\\n  مسافة\\n")) p("بعد")'],
    ['  ```js\n**ليس عريضاً**', 'pre(code("**ليس عريضاً**\\n"))'],
    ['```\n```', 'pre(code(""))'],
    ['`a *b* **c**` و *مائل* و (*بين قوسين*)', 'p(code("a *b* **c**") " و " em("مائل") " و (" em("بين قوسين") ")")'],
    ['*بداية السطر*', 'p(em("بداية السطر"))'],
    ['a*b* 2 * 3 * 4', 'p("a*b* 2 * 3 * 4")'],
    ['**غير مغلق', 'p("**غير مغلق")'],
    ['[العميل](/odoo/contacts/5) هنا', 'p(a[/odoo/contacts/5]("العميل") " هنا")'],
    ['[**عريض**](/odoo?x=1#y)', 'p(a[/odoo?x=1#y](strong("عريض")))'],
    ['\n\n', ''],
  ];
  for (const [input, want] of cases) assert.equal(show(S.renderTree(input)), want, input);
});

test('links lead only to paths of the page\'s own origin; anything else stays text', () => {
  const ok = ['/odoo/contacts/5', '/', '/a?b=c&d=%20#x', '/odoo/m-res.partner/7'];
  const refused = [
    '//evil.example/x', 'https://evil.example/', 'HTTP://x', 'javascript:alert(1)', 'data:text/html,x', 'odoo/x',
    '/\\evil.example', '\\\\evil', '/a\\b', '/a b', '/a\tb', '/\t/evil.example', '/a\nb', '/a\u0000', '/a\u007f', '',
    'mailto:x@y', ' /odoo', '/x)y',
  ];
  for (const t of ok) assert.equal(S.safePath(t), true, t);
  for (const t of refused) assert.equal(S.safePath(t), false, JSON.stringify(t));
  for (const t of refused.filter((x) => !/[\n)]/.test(x))) {
    const text = `[رابط](${t})`;
    assert.equal(show(S.renderTree(text)), `p(${JSON.stringify(text)})`, JSON.stringify(t));
  }
});

test('composed message: the screen block fits the room, the user\'s text is never cut', () => {
  const head = `${T.screenOpen}\n`;
  const tail = `\n${T.screenClose}\n\n`;
  const room = (n) => S.MSG_CAP - n - head.length - tail.length;
  assert.equal(S.composeMessage('سؤال', ''), 'سؤال');
  assert.equal(S.composeMessage('سؤال', 'الشاشة'), `${head}الشاشة${tail}سؤال`);
  assert.equal(S.composeMessage('x'.repeat(11400), 'شاشة'), 'x'.repeat(11400), 'less than 300 characters of room');
  const edge = 'y'.repeat(S.MSG_CAP - head.length - tail.length - 300);
  assert.equal(room(edge.length), 300);
  assert.ok(S.composeMessage(edge, 'z').startsWith(head), '300 characters of room still take the screen');
  assert.equal(S.composeMessage(`${edge}y`, 'z'), `${edge}y`);

  for (const textLen of [0, 1, 500, 6000, 11000]) {
    for (const screenLen of [10, 3500, 12000, 40000]) {
      const text = 'ن'.repeat(textLen);
      const out = S.composeMessage(text, 'ش'.repeat(screenLen));
      assert.ok(out.endsWith(text), 'text intact');
      assert.ok(out.length < S.MSG_CAP, `${textLen}/${screenLen}: ${out.length}`);
      if (screenLen > room(textLen) && room(textLen) >= 300) assert.ok(out.includes(`\n${T.cutMark}${tail}`), 'cut mark');
    }
  }
  // A cut never splits a character outside the basic plane into half a pair.
  const emoji = S.composeMessage('سؤال', '😀'.repeat(8000));
  assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])/.test(emoji), 'no lone high surrogate');
});

test('quota text and when it is tight', () => {
  const cases = [
    [null, '', false],
    [{}, '', false],
    [{ day: { used: 1200, limit: 100000 } }, 'توكنز اليوم 1200/100000', false],
    [{ day: { used: 1200, limit: 0 }, questions_today: 3, max_questions_today: 50 }, 'أسئلة 3/50', false],
    [{ day: { used: 85, limit: 100 }, questions_today: 1, max_questions_today: 50 }, 'توكنز اليوم 85/100 • أسئلة 1/50', true],
    [{ day: { used: 84, limit: 100 }, questions_today: 17, max_questions_today: 20 }, 'توكنز اليوم 84/100 • أسئلة 17/20', true],
    [{ day: { used: 84, limit: 100 }, questions_today: 16, max_questions_today: 20, week: {}, month: {} }, 'توكنز اليوم 84/100 • أسئلة 16/20', false],
    [{ day: { used: '<b>', limit: 10 }, questions_today: 'x', max_questions_today: 5 }, 'توكنز اليوم 0/10 • أسئلة 0/5', false],
  ];
  for (const [q, text, tight] of cases) {
    assert.equal(S.quotaText(q), text, JSON.stringify(q));
    assert.equal(S.quotaTight(q), tight, JSON.stringify(q));
  }
});

test('stored preferences: width clamped, unknown values give the defaults', () => {
  const prefs = (o) => S.readPrefs((k) => (Object.hasOwn(o, k) ? o[k] : null));
  const cases = [
    [{}, { open: false, width: 420, convId: 0, mode: 'push', sendContext: true, assistantId: 0 }],
    [{ qel_ai_sb_open: '1', qel_ai_sb_width: '100', qel_ai_sb_conv: '12', qel_ai_sb_mode: 'overlay', qel_ai_sb_ctx: '0', qel_ai_sb_assistant: '2' },
      { open: true, width: 320, convId: 12, mode: 'overlay', sendContext: false, assistantId: 2 }],
    [{ qel_ai_sb_open: 'true', qel_ai_sb_width: '900', qel_ai_sb_conv: '0', qel_ai_sb_mode: 'side', qel_ai_sb_ctx: 'no' },
      { open: false, width: 720, convId: 0, mode: 'push', sendContext: true, assistantId: 0 }],
    [{ qel_ai_sb_width: 'wide', qel_ai_sb_conv: 'x', qel_ai_sb_assistant: '-3' },
      { open: false, width: 420, convId: 0, mode: 'push', sendContext: true, assistantId: 0 }],
    [{ qel_ai_sb_width: '555px' }, { open: false, width: 555, convId: 0, mode: 'push', sendContext: true, assistantId: 0 }],
  ];
  for (const [stored, want] of cases) assert.deepEqual(prefs(stored), want, JSON.stringify(stored));
  assert.deepEqual([S.clampWidth(319.6), S.clampWidth(720.4), S.clampWidth(-5), S.clampWidth(NaN)], [320, 720, 320, 420]);
});

test('shot file names: the capture kind and the UTC time', () => {
  const at = new Date(Date.UTC(2025, 0, 5, 3, 4, 9));
  assert.equal(S.shotName('screen', at), 'شاشة-2025-01-05-03-04-09.png');
  assert.equal(S.shotName('window', at), 'نافذة-2025-01-05-03-04-09.png');
  assert.equal(S.shotName('other', new Date(Date.UTC(2024, 11, 31, 23, 59, 59))), 'نافذة-2024-12-31-23-59-59.png');
});

const msg = (id, extra = {}) => ({ id, role: 'assistant', content: `m${id}`, ...extra });
const clean = (list) => list.map(S.cleanMessage);

test('poll answers: every run state, merged messages, cards that open the panel', () => {
  const prev = { messages: clean([msg(1), msg(2)]), lastMsgId: 2, pending: [], open: true, quota: { q: 1 } };
  const cases = [
    ['queued', { busy: true, active: true, partial: 'جزء' }],
    ['running', { busy: true, active: true, partial: 'جزء' }],
    ['waiting_confirm', { busy: false, active: true, partial: '' }],
    ['error', { busy: false, active: false, partial: '' }],
    ['finished', { busy: false, active: false, partial: '' }],
    ['cancelled', { busy: false, active: false, partial: '' }],
    [undefined, { busy: false, active: false, partial: '' }],
  ];
  for (const [state, want] of cases) {
    const out = S.pollOutcome(prev, { state, answer: 'جزء', progress: 'يبحث', messages: [msg(3)] });
    assert.deepEqual({ busy: out.busy, active: out.active, partial: out.partial }, want, String(state));
    assert.equal(out.progress, want.active ? 'يبحث' : '');
    assert.deepEqual(out.messages.map((m) => m.id), [1, 2, 3]);
    assert.equal(out.lastMsgId, 3);
    assert.deepEqual(out.quota, { q: 1 }, 'kept when the answer gives none');
  }

  // Two overlapping polls deliver the same messages: each is shown once, its newest copy.
  const twice = S.pollOutcome(prev, { state: 'running', messages: [msg(2, { content: 'جديد' }), msg(3), msg(3), { id: 'x' }, null, 'y'] });
  assert.deepEqual(twice.messages.map((m) => [m.id, m.content]), [[1, 'm1'], [2, 'جديد'], [3, 'm3']]);
  assert.equal(S.pollOutcome(prev, { state: 'running', messages: [] }).lastMsgId, 2, 'never lowered');

  const card = { id: 9, tool_code: 'write', preview: { title: 'تعديل', lines: [{ label: 'الحقل', value: 5 }] } };
  const closed = { ...prev, open: false };
  assert.equal(S.pollOutcome(closed, { state: 'waiting_confirm', pending_actions: [card] }).openPanel, true);
  assert.equal(S.pollOutcome(prev, { state: 'waiting_confirm', pending_actions: [card] }).openPanel, false, 'already open');
  const waiting = { ...closed, pending: [S.cleanPending(card)] };
  assert.equal(S.pollOutcome(waiting, { state: 'waiting_confirm', pending_actions: [card] }).openPanel, false, 'cards were there before');
  assert.deepEqual(S.pollOutcome(prev, { state: 'waiting_confirm', pending_actions: [card] }).pending,
    [{ id: 9, tool_code: 'write', preview: { title: 'تعديل', lines: [{ label: 'الحقل', value: '5' }] } }]);

  assert.deepEqual(S.pollOutcome(prev, { error: 'انتهت الجلسة', state: 'running' }), { error: 'انتهت الجلسة', active: false, busy: false });
  assert.deepEqual(S.pollOutcome(prev, { error: { x: 1 } }).error, T.unknownOdooError);
});

test('failed polls: retried after 2.5 s, given up at the fifth in a row', () => {
  const seen = [];
  for (let fails = 0, step; fails < 5; fails = step.fails) {
    step = S.pollFailure(fails);
    seen.push([step.fails, step.stop, step.delay]);
  }
  assert.deepEqual(seen, [[1, false, 2500], [2, false, 2500], [3, false, 2500], [4, false, 2500], [5, true, 0]]);
  assert.equal(S.pollFailure(5).stop, true, 'a reopened panel that fails again stops at once');
});

test('request phases as the user sees them', () => {
  const base = { runId: null, busy: false, resolving: false, pending: [], pollFails: 0 };
  const cases = [
    [{}, 'idle'],
    [{ busy: true }, 'sending'],
    [{ runId: 7, busy: true }, 'running'],
    [{ runId: 7, pending: [{}] }, 'waiting'],
    [{ runId: 7, busy: true, resolving: true }, 'resolving'],
    [{ runId: 7, pollFails: 5 }, 'disconnected'],
  ];
  for (const [over, want] of cases) assert.equal(S.requestPhase({ ...base, ...over }), want, JSON.stringify(over));
});

// Texts of a drawn body, in order, with a few marks: [class] for elements that have one.
function flat(nodes, out = []) {
  for (const n of nodes) {
    if (typeof n === 'string') out.push(n);
    else {
      if (n.a?.['data-act']) out.push(`<${n.a['data-act']}${n.a['data-id'] ? `:${n.a['data-id']}` : ''}>`);
      flat(n.k, out);
    }
  }
  return out;
}

test('body drawn from the state record', () => {
  const base = {
    booted: true, enabled: true, canSend: true, message: '', userName: 'سارة', messages: [], pending: [],
    partial: '', busy: false, progress: '', error: '', faq: null,
  };
  const draw = (over) => flat(S.bodyModel({ ...base, ...over }));
  assert.deepEqual(draw({ booted: false }), [], 'nothing while booting');
  assert.deepEqual(draw({ enabled: false }), [T.notEnabled]);
  assert.deepEqual(draw({ enabled: false, message: 'غير متاح', error: 'خطأ' }), ['غير متاح']);
  assert.deepEqual(draw({}), [T.empty1, T.empty2]);
  assert.deepEqual(draw({ busy: true }), [T.thinking]);
  assert.deepEqual(draw({ busy: true, progress: 'يقرأ', error: 'تنبيه' }), ['تنبيه', 'يقرأ']);

  const messages = clean([
    { id: 1, role: 'user', content: 'سؤالي', author: '' },
    { id: 2, role: 'user', content: 'آخر', author: 'علي', attachments: [{ name: 'أ.png' }, { name: 'ب.png' }] },
    { id: 3, role: 'assistant', content: 'الجواب', ui_action: { res_model: 'res.partner', res_id: 5 } },
    { id: 4, role: 'assistant', content: '' },
    ...['ok', 'partial', 'denied', 'error', 'odd'].map((status, i) => ({ id: 10 + i, role: 'tool', tool_code: 'search', status })),
    { id: 20, role: 'tool', status: 'ok' },
  ]);
  assert.deepEqual(draw({ messages }), [
    'سارة', 'سؤالي',
    'علي', 'آخر', '📎 ', 'أ.png', '، ', 'ب.png',
    'المساعد', '<copy:3>', '⧉', 'الجواب', '<ui:3>', '↗ افتح في أودو',
    'المساعد',
    // the tool's own name set apart, so that a Latin name leaves the Arabic line in its order
    '⚙ ', 'search', ' — تمّت', '⚙ ', 'search', ' — جزئياً', '⚙ ', 'search', ' — مرفوضة', '⚙ ', 'search', ' — فشلت',
    '⚙ ', 'search', ' — ', '⚙ ', 'أداة', ' — تمّت',
  ]);
  assert.deepEqual(draw({ messages: messages.slice(0, 1), userName: '' }), ['أنت', 'سؤالي']);
  const tools = S.bodyModel({ ...base, messages: messages.slice(4, 9) }).map((n) => n.c);
  assert.deepEqual(tools, ['tool', 'tool', 'tool bad', 'tool bad', 'tool']);

  const pending = [S.cleanPending({ id: 9, tool_code: 'write', preview: { title: '', lines: [{ label: 'الاسم', value: 'جديد' }] } })];
  const faq = { name: 'الإجازات', body: 'اقرأ **الدليل**', space: 'الموارد البشرية', question: 'كم يوماً؟' };
  assert.deepEqual(draw({ messages: messages.slice(0, 1), partial: 'جزء', pending, faq, busy: true }), [
    'سارة', 'سؤالي', 'المساعد', 'جزء',
    '🛡 ', 'write', 'الاسم', 'جديد', '<approve:9>', 'تأكيد', '<refuse:9>', 'رفض',
    '🔖 إجابة معتمدة — بلا توكنز', 'الإجازات', 'اقرأ ', 'الدليل', '📁 ', 'الموارد البشرية', '<faq-ok>', 'هذه تكفيني', '<faq-ask>', 'اسأل النموذج رغم ذلك',
    T.thinking,
  ]);
  assert.deepEqual(draw({ faq: { ...faq, space: '' } }).includes('📁 '), false);
});

test('chips and the conversation list', () => {
  const skills = Array.from({ length: 10 }, (_, i) => ({ name: `م${i}`, badge: i ? '' : '📝', description: `وصف ${i}`, template: 't' }));
  const st = { enabled: true, messages: [], skills, attachments: [], conversations: [], convId: 0 };
  const chips = S.skillsModel(st);
  assert.equal(chips.length, 8);
  assert.deepEqual([flat([chips[0]]), flat([chips[1]]), chips[1].a.title], [['<skill:0>', '📝 م0'], ['<skill:1>', '⚡ م1'], 'وصف 1']);
  assert.deepEqual(S.skillsModel({ ...st, messages: [{}] }), [], 'only before the first message');
  const atts = S.attachmentsModel({ attachments: [{ id: 4, name: 'أ.png', state: 'done' }, { id: 5, name: 'ب.png', state: 'failed', error: 'تالف' }] });
  assert.deepEqual(atts.map((a) => [a.c, a.a?.title, flat([a])]), [
    ['at', undefined, ['📎 ', 'أ.png', '<att-x:4>', '✕']],
    ['at bad', 'تالف', ['⚠ ', 'ب.png', ' — تعذّرت قراءته', '<att-x:5>', '✕']],
  ]);
  // A file name keeps its own left-to-right order inside the Arabic line.
  const names = [];
  (function walk(n) { if (typeof n !== 'string') { if (n.t === 'bdi') names.push([n.a.dir, ...n.k]); n.k.forEach(walk); } })(atts[1]);
  assert.deepEqual(names, [['ltr', 'ب.png']]);
  assert.deepEqual(flat(S.historyModel(st)), ['لا محادثات بعد.']);
  const list = S.historyModel({ ...st, conversations: [{ id: 3, name: '' }, { id: 4, name: 'تقرير' }], convId: 4 });
  assert.deepEqual(list.map((r) => [r.c, flat([r])]), [['cv', ['<conv:3>', 'محادثة']], ['cv on', ['<conv:4>', 'تقرير']]]);
});

test('server objects are checked before use', () => {
  assert.equal(S.cleanMessage(null), null);
  assert.equal(S.cleanMessage({ role: 'user', content: 'x' }), null, 'no id');
  assert.equal(S.cleanMessage({ id: -1 }), null);
  assert.deepEqual(S.cleanMessage({ id: '7', role: 5, content: { html: '<b>' }, attachments: 'a.png', ui_action: 3, status: ['ok'] }), {
    id: 7, role: '5', content: '', author: '', attachments: [], ui_action: null, tool_code: '', status: '',
  });
  const many = S.cleanMessage({ id: 1, attachments: Array.from({ length: 5000 }, () => ({ name: 'x' })), content: 'ن'.repeat(300000) });
  assert.equal(many.attachments.length, 500);
  assert.equal(many.content.length, 200000);
  assert.equal(S.cleanPending({ id: 3 }).preview.lines.length, 0);
  assert.deepEqual(S.mergeMessages(clean([msg(5), msg(2)]), clean([msg(4)])).map((m) => m.id), [2, 4, 5]);
});

test('assistant choice at boot', () => {
  const list = [{ id: 1 }, { id: 2 }];
  const cases = [
    [2, list, 1, 2], [9, list, 1, 1], [0, list, 2, 2], [0, list, { id: 2 }, 2], [0, list, 7, 1], [0, list, null, 1], [3, [], 3, 0],
  ];
  for (const [stored, assistants, def, want] of cases) assert.equal(S.chooseAssistant(stored, assistants, def), want, JSON.stringify([stored, def]));
});

test('escape and theme tokens', () => {
  assert.equal(S.esc('<a href="x">&</a>'), '&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;');
  assert.equal(S.esc(null), '');
  assert.equal(S.esc(undefined), '');
  assert.equal(S.esc(0), '0');
  // Both layers declare tokens on the same root element: a key they share has one value.
  const page = loadPure();
  for (const [mine, theirs] of [[S.TOKENS_LIGHT, page.TOKENS_LIGHT], [S.TOKENS_DARK, page.TOKENS_DARK]]) {
    const shared = Object.keys(mine).filter((k) => Object.hasOwn(theirs, k));
    assert.ok(shared.length >= 20, 'most keys are shared');
    for (const k of shared) assert.equal(mine[k], theirs[k], k);
  }
  assert.deepEqual(Object.keys(S.TOKENS_LIGHT), Object.keys(S.TOKENS_DARK));
});

test('shortcutKey: the character when the rule knows it, else the physical key', () => {
  const cases = [
    [{ key: 'A', code: 'KeyA' }, 'a'],
    // Arabic layout: Ctrl+Shift+A gives a vowel mark, the physical key decides
    [{ key: 'ِ', code: 'KeyA' }, 'a'],
    [{ key: 'a', code: 'KeyQ' }, 'a'],
    [{ key: 'Enter', code: 'NumpadEnter' }, 'enter'],
    [{ key: 'Escape', code: 'Escape' }, 'escape'],
    [{ key: 'Unidentified', code: 'Escape' }, 'escape'],
    [{ key: 'ش', code: 'Semicolon' }, 'ش'],
    [{}, ''],
  ];
  for (const [ev, want] of cases) assert.equal(S.shortcutKey(ev), want, JSON.stringify(ev));
});
