// The assistant module of the company server (JSON-RPC routes under /qel_ai/), with the user's
// web session: init, conversations and their messages, sending, runs that move through a
// scripted plan of states, confirmation cards, cancelling, uploads and attachment deletion.
//
// A run follows the plan given for it, one step per poll (a step's `polls` says how many polls
// report it; a "waiting_confirm" step stays until its cards are answered):
//   {state: "queued" | "running" | "waiting_confirm" | "error" | "finished" (or any other text),
//    answer?, progress?, messages?: [{role, content, ...}], reply?: text of an assistant message,
//    pending?: [{tool_code, preview}], error?: text answered as the poll's `error`, polls?}
// Messages of a step join the conversation when the step is first reported. The last step
// stays. Without a plan a run goes queued, running (a partial answer), finished (a reply that
// quotes the user's text).
//
// Control routes (any host, never recorded):
//   POST /__fake/ai {...}   the keys given replace theirs:
//     enabled, can_send, message, user_name, assistants, skills, default_assistant, quota
//                           what init answers (quota: the token status, also given by send/poll)
//     plan                  the steps of every run started from now on
//     plans                 a list of plans, one taken per new run (then `plan` again)
//     faq                   {match, suggestion: {name, body, space}}: a message containing
//                           `match` and sent without skip_faq gets the suggestion
//     unreadable            a reason: uploads are stored with state "failed" and this error
//     conversations         [{id?, name, messages?: [...], plan?}] seeds conversations; with a
//                           plan the conversation has an active run following it
//     fail                  {route: {status? | rpc_error? | error?, times?}}: route is the path
//                           after /qel_ai/ ("poll", "conversation/messages", ...); status answers
//                           that HTTP status, rpc_error a JSON-RPC error, error a result
//                           {error}; times counts down (absent: for ever)
//     delay_ms              {route: ms}: a wait before that route answers
//   GET  /__fake/ai          conversations, runs, attachments, quota, every call {route, params, at}
//                           and max_in_flight {route: most requests of it answered at one time}
// /__fake/reset brings the defaults back. In-process tests use configure(), snapshot(), reset().

import { session } from './odoo.mjs';
import { json } from './util.mjs';

const ACTIVE = new Set(['queued', 'running', 'waiting_confirm']);

const defaults = () => ({
  enabled: true,
  can_send: true,
  message: '',
  user_name: 'مستخدم QEL',
  assistants: [
    { id: 1, badge: '🤖', name: 'المساعد العام' },
    { id: 2, badge: '📊', name: 'محلل المبيعات' },
  ],
  skills: [
    { id: 1, name: 'لخّص السجل', badge: '📝', description: 'ملخص قصير للسجل المفتوح', template: 'لخّص هذا السجل في ثلاث نقاط.' },
  ],
  default_assistant: 1,
  quota: {
    day: { used: 1200, limit: 100000 }, week: { used: 1200, limit: 500000 }, month: { used: 1200, limit: 2000000 },
    questions_today: 3, max_questions_today: 50,
  },
  plan: null,
  plans: [],
  faq: null,
  unreadable: null,
  fail: {},
  delay_ms: {},
});

let config;
let world;

export function reset() {
  config = defaults();
  world = {
    nextId: 100, conversations: new Map(), runs: new Map(), attachments: new Map(), calls: [],
    inFlight: {}, maxInFlight: {},
  };
}
reset();

const newId = () => ++world.nextId;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function defaultPlan(text) {
  return [
    { state: 'queued' },
    { state: 'running', progress: 'يقرأ الشاشة', answer: 'جزء من الإجابة' },
    { state: 'finished', reply: `إجابة المساعد على: ${String(text).slice(0, 200)}` },
  ];
}

function addMessage(conv, m) {
  const msg = { id: newId(), role: 'assistant', content: '', author: '', attachments: [], ...structuredClone(m) };
  conv.messages.push(msg);
  return msg;
}

function startRun(conv, plan) {
  const run = { id: newId(), conversation_id: conv.id, steps: structuredClone(plan), at: 0, polls: 0, entered: -1, pending: [], cancelled: false };
  world.runs.set(run.id, run);
  conv.active_run = run.id;
  return run;
}

function takePlan(text) {
  if (config.plans.length) return config.plans.shift();
  return config.plan ?? defaultPlan(text);
}

function stepOf(run) {
  return run.steps[Math.min(run.at, run.steps.length - 1)] ?? { state: 'finished' };
}

function runState(run) {
  return run.cancelled ? 'cancelled' : String(stepOf(run).state ?? 'finished');
}

// Reports the run's step, entering it on its first report, then moves on when the step has been
// reported often enough.
function reportStep(run) {
  const conv = world.conversations.get(run.conversation_id);
  const step = stepOf(run);
  const index = Math.min(run.at, run.steps.length - 1);
  if (run.entered !== index) {
    run.entered = index;
    for (const m of step.messages ?? []) addMessage(conv, m);
    if (step.reply !== undefined) addMessage(conv, { role: 'assistant', content: step.reply });
    run.pending = (step.pending ?? []).map((p) => ({ id: newId(), tool_code: 'tool', preview: { title: '', lines: [] }, ...structuredClone(p) }));
  }
  const state = runState(run);
  if (!ACTIVE.has(state)) conv.active_run = false;
  if (state !== 'waiting_confirm' && run.at < run.steps.length - 1 && ++run.polls >= (step.polls ?? 1)) {
    run.at++;
    run.polls = 0;
  }
  return { step, state };
}

function conversationOf(id) {
  return world.conversations.get(Number(id)) ?? null;
}

function makeConversation(name, providerId) {
  const conv = { id: newId(), name, provider_id: providerId ?? null, messages: [], active_run: false };
  world.conversations.set(conv.id, conv);
  return conv;
}

const brief = (conv) => ({ id: conv.id, name: conv.name });

// ---- routes ------------------------------------------------------------------------------------

const handlers = {
  init: () => ({
    enabled: config.enabled,
    can_send: config.can_send,
    message: config.message,
    user_name: config.user_name,
    assistants: config.assistants,
    conversations: [...world.conversations.values()].reverse().map(brief),
    skills: config.skills,
    quota: config.quota,
    default_assistant: config.default_assistant,
  }),

  'conversation/messages': (p) => {
    const conv = conversationOf(p.conversation_id);
    if (!conv) return { error: 'المحادثة غير موجودة.' };
    const after = Number(p.after) || 0;
    const run = conv.active_run ? world.runs.get(conv.active_run) : null;
    return {
      messages: conv.messages.filter((m) => m.id > after),
      pending_actions: run ? run.pending : [],
      active_run: run && ACTIVE.has(runState(run)) ? run.id : false,
    };
  },

  'conversation/new': (p) => ({ conversation: brief(makeConversation('', p.provider_id)) }),

  'conversation/update': (p) => {
    const conv = conversationOf(p.conversation_id);
    if (conv) conv.provider_id = p.provider_id ?? null;
    return { ok: !!conv };
  },

  send: (p) => {
    const text = typeof p.message === 'string' ? p.message : '';
    if (text.length > 12000) return { error: 'الرسالة أطول من 12000 محرف.' };
    const q = config.quota;
    if (q && q.max_questions_today && q.questions_today >= q.max_questions_today) {
      return { error: 'بلغت حدّ الأسئلة اليومي.', quota: q };
    }
    if (config.faq && !p.skip_faq && text.includes(config.faq.match)) return { faq_suggestion: config.faq.suggestion };
    let conv = p.conversation_id !== undefined ? conversationOf(p.conversation_id) : null;
    if (p.conversation_id !== undefined && !conv) return { error: 'المحادثة غير موجودة.' };
    if (!conv) conv = makeConversation(text.slice(0, 40), p.provider_id);
    const ids = Array.isArray(p.attachment_ids) ? p.attachment_ids : [];
    const user = addMessage(conv, {
      role: 'user', content: text, author: config.user_name,
      attachments: ids.map((id) => world.attachments.get(id)).filter(Boolean).map((a) => ({ id: a.id, name: a.name })),
    });
    if (q) {
      q.questions_today += 1;
      if (q.day) q.day.used += text.length;
    }
    const run = startRun(conv, takePlan(text));
    return { conversation: brief(conv), user_message: user, run_id: run.id, quota: q };
  },

  poll: (p) => {
    const run = world.runs.get(Number(p.run_id));
    if (!run) return { error: 'التشغيل غير موجود.' };
    const conv = world.conversations.get(run.conversation_id);
    const { step, state } = reportStep(run);
    if (step.error !== undefined) return { error: step.error };
    const after = Number(p.after) || 0;
    return {
      messages: conv.messages.filter((m) => m.id > after),
      pending_actions: state === 'waiting_confirm' ? run.pending : [],
      progress: step.progress ?? '',
      state,
      answer: step.answer ?? '',
      quota: config.quota,
    };
  },

  cancel: (p) => {
    const run = world.runs.get(Number(p.run_id));
    if (run) {
      run.cancelled = true;
      run.pending = [];
      const conv = world.conversations.get(run.conversation_id);
      if (conv) conv.active_run = false;
    }
    return { ok: !!run };
  },

  'action/resolve': (p) => {
    for (const run of world.runs.values()) {
      const card = run.pending.find((c) => c.id === p.request_id);
      if (!card) continue;
      run.pending = run.pending.filter((c) => c !== card);
      const conv = world.conversations.get(run.conversation_id);
      addMessage(conv, { role: 'tool', tool_code: card.tool_code, status: p.approve ? 'ok' : 'denied', content: '' });
      if (!run.pending.length && run.at < run.steps.length - 1) {
        run.at++;
        run.polls = 0;
      }
      return { run_id: run.id };
    }
    return { error: 'طلب التأكيد غير موجود.' };
  },

  upload: (p) => {
    if (typeof p.filename !== 'string' || !p.filename) return { error: 'اسم الملف مفقود.' };
    if (typeof p.data !== 'string' || !/^[A-Za-z0-9+/]+={0,2}$/.test(p.data)) return { error: 'بيانات الملف غير صالحة.' };
    const att = {
      id: newId(), name: p.filename, size: Buffer.from(p.data, 'base64').length,
      conversation_id: p.conversation_id ?? null, state: 'done', error: '', deleted: false,
    };
    if (config.unreadable) {
      att.state = 'failed';
      att.error = config.unreadable;
    }
    world.attachments.set(att.id, att);
    return { attachment: { id: att.id, name: att.name, state: att.state, error: att.error } };
  },

  'attachment/delete': (p) => {
    const att = world.attachments.get(p.attachment_id);
    if (att) att.deleted = true;
    return { ok: !!att };
  },
};

function rpcReply(id, body) {
  return json({ jsonrpc: '2.0', id, ...body });
}

function rpcError(id, message, name = 'odoo.exceptions.UserError', code = 200) {
  return rpcReply(id, { error: { code, message: 'Odoo Server Error', data: { name, message, debug: '' } } });
}

// A scripted failure for this route, counted down.
function takeFailure(route) {
  const f = config.fail[route];
  if (!f) return null;
  if (f.times !== undefined && --f.times <= 0) delete config.fail[route];
  return f;
}

async function handle(route, req) {
  let rpc;
  try {
    rpc = JSON.parse(req.body.toString('utf8'));
  } catch {
    return json({ jsonrpc: '2.0', id: null, error: { code: 400, message: 'Invalid JSON data' } }, 400);
  }
  const id = rpc?.id ?? null;
  const params = rpc?.params && typeof rpc.params === 'object' ? rpc.params : {};
  world.calls.push({ route, params, at: Date.now() });
  const w = world;
  w.inFlight[route] = (w.inFlight[route] ?? 0) + 1;
  w.maxInFlight[route] = Math.max(w.maxInFlight[route] ?? 0, w.inFlight[route]);
  try {
    return await answer(route, id, params, req);
  } finally {
    w.inFlight[route]--;
  }
}

async function answer(route, id, params, req) {
  const delay = config.delay_ms[route];
  if (delay) await sleep(delay);
  if (!session(req)) return rpcError(id, 'Session expired', 'odoo.http.SessionExpiredException', 100);
  const f = takeFailure(route);
  if (f) {
    if (f.status) return { status: f.status, headers: { 'content-type': 'text/plain' }, body: 'scripted failure' };
    if (f.rpc_error) return rpcError(id, f.rpc_error);
    return rpcReply(id, { result: { error: f.error ?? 'scripted error' } });
  }
  return rpcReply(id, { result: handlers[route](params) });
}

// ---- control -------------------------------------------------------------------------------------

const KNOWN = ['enabled', 'can_send', 'message', 'user_name', 'assistants', 'skills', 'default_assistant', 'quota',
  'plan', 'plans', 'faq', 'unreadable', 'conversations', 'fail', 'delay_ms'];

function checkPlan(plan, where) {
  if (!Array.isArray(plan) || !plan.length) return `${where} must be a list of steps`;
  for (const s of plan) {
    if (typeof s !== 'object' || s === null || typeof s.state !== 'string') return `every step of ${where} needs a "state"`;
    if (s.polls !== undefined && !(Number.isInteger(s.polls) && s.polls > 0)) return `"polls" in ${where} must be a positive integer`;
  }
  return null;
}

export function configure(spec) {
  if (typeof spec !== 'object' || spec === null || Array.isArray(spec)) return { error: 'give an object' };
  const unknown = Object.keys(spec).filter((k) => !KNOWN.includes(k));
  if (unknown.length) return { error: `unknown keys: ${unknown.join(', ')}` };
  if (spec.plan !== undefined && spec.plan !== null) {
    const e = checkPlan(spec.plan, '"plan"');
    if (e) return { error: e };
  }
  if (spec.plans !== undefined) {
    if (!Array.isArray(spec.plans)) return { error: '"plans" must be a list of plans' };
    for (const p of spec.plans) {
      const e = checkPlan(p, '"plans"');
      if (e) return { error: e };
    }
  }
  for (const key of ['fail', 'delay_ms']) {
    if (spec[key] !== undefined && (typeof spec[key] !== 'object' || spec[key] === null)) return { error: `"${key}" must be an object` };
    for (const route of Object.keys(spec[key] ?? {})) {
      if (!Object.hasOwn(handlers, route)) return { error: `"${key}": no route ${route}` };
    }
  }
  for (const [k, v] of Object.entries(spec)) {
    if (k === 'conversations') continue;
    config[k] = structuredClone(v);
  }
  for (const seed of spec.conversations ?? []) {
    const conv = makeConversation(seed.name ?? '', null);
    if (seed.id !== undefined) {
      world.conversations.delete(conv.id);
      conv.id = seed.id;
      world.conversations.set(conv.id, conv);
    }
    for (const m of seed.messages ?? []) addMessage(conv, m);
    if (seed.plan) startRun(conv, seed.plan);
  }
  return { ok: true };
}

export function snapshot() {
  return structuredClone({
    conversations: [...world.conversations.values()],
    runs: [...world.runs.values()].map((r) => ({ ...r, state: runState(r) })),
    attachments: [...world.attachments.values()],
    quota: config.quota,
    calls: world.calls,
    max_in_flight: world.maxInFlight,
  });
}

export const routes = Object.keys(handlers).map((route) => ({
  method: 'POST', path: `/qel_ai/${route}`, handle: (req) => handle(route, req),
}));

export const controls = [
  {
    method: 'POST', path: '/__fake/ai',
    handle: (spec) => {
      const r = configure(spec ?? {});
      return r.error ? { status: 400, value: r } : { value: r };
    },
  },
  { method: 'GET', path: '/__fake/ai', handle: () => ({ value: snapshot() }) },
];

export default { routes, controls, reset };
