// A stopped clock for a page, installed at document start before any script of the page: Date,
// setTimeout/setInterval and their clears, requestAnimationFrame/cancelAnimationFrame and
// performance.now all read or wait on it, and only the test moves it (window.__qelClock).
//
//   runFor(ms)       moves the clock ms on, firing every timer due on the way, each at its own time
//   fastForward(ms)  jumps ms on: every timer due by then fires once, at the new time
//   now()            the clock's time (ms since the epoch)
//
// Between two timers the page's promises and the engine's own tasks get their turn, as between
// real timers. Runs in the page: it must not use anything from outside itself.
export function fakeClock(cfg) {
  if (window.__qelClock) return;
  const real = {
    Date, setTimeout: window.setTimeout.bind(window), perfNow: performance.now.bind(performance),
  };
  let now = typeof cfg.time === 'number' ? cfg.time : real.Date.now();
  const origin = now - real.perfNow();
  let nextId = 1;
  const timers = new Map();
  const frames = new Map();

  function schedule(fn, delay, args, every) {
    const id = nextId++;
    const ms = Math.max(0, Number(delay) || 0);
    timers.set(id, { id, fn, args, at: now + ms, every: every ? Math.max(1, ms) : 0 });
    return id;
  }
  window.setTimeout = function setTimeout(fn, delay, ...args) { return schedule(fn, delay, args, false); };
  window.setInterval = function setInterval(fn, delay, ...args) { return schedule(fn, delay, args, true); };
  window.clearTimeout = function clearTimeout(id) { timers.delete(id); };
  window.clearInterval = window.clearTimeout;
  // Frames at a 16 ms beat of the clock, all callbacks of one frame with the same time.
  window.requestAnimationFrame = function requestAnimationFrame(fn) {
    const id = nextId++;
    frames.set(id, fn);
    if (!frames.timer) {
      frames.timer = schedule(() => {
        frames.timer = 0;
        const due = [...frames.values()];
        frames.clear();
        const t = now - origin;
        for (const f of due) { try { f(t); } catch (e) { report(e); } }
      }, 16 - ((now - origin) % 16), [], false);
    }
    return id;
  };
  window.cancelAnimationFrame = function cancelAnimationFrame(id) { frames.delete(id); };
  performance.now = function now_() { return now - origin; };

  function FakeDate(...args) {
    if (!new.target) return new real.Date(now).toString();
    return args.length ? new real.Date(...args) : new real.Date(now);
  }
  FakeDate.prototype = real.Date.prototype;
  FakeDate.now = () => now;
  FakeDate.parse = real.Date.parse;
  FakeDate.UTC = real.Date.UTC;
  Object.defineProperty(real.Date.prototype, 'constructor', { value: FakeDate, configurable: true, writable: true });
  window.Date = FakeDate;

  // An exception in a timer is the page's, as with a real timer: reported, the clock goes on.
  function report(e) { real.setTimeout(() => { throw e; }, 0); }
  // A task of the engine's own, without the clamp of nested timers.
  const channel = new MessageChannel();
  const waiting = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  const turn = () => new Promise((r) => { waiting.push(r); channel.port2.postMessage(0); });

  function first(limit) {
    let best = null;
    for (const t of timers.values()) {
      if (t.at <= limit && (!best || t.at < best.at || (t.at === best.at && t.id < best.id))) best = t;
    }
    return best;
  }

  let busy = Promise.resolve();
  async function runTo(target) {
    for (;;) {
      const t = first(target);
      if (!t) break;
      now = Math.max(now, t.at);
      if (t.every) t.at += t.every; else timers.delete(t.id);
      try {
        if (typeof t.fn === 'function') t.fn(...t.args);
        else (0, eval)(String(t.fn));
      } catch (e) { report(e); }
      await turn();
    }
    now = Math.max(now, target);
    await turn();
    return now;
  }
  // One move at a time: a second waits for the first.
  const serial = (fn) => { const r = busy.then(fn); busy = r.catch(() => {}); return r; };

  window.__qelClock = {
    now: () => now,
    runFor: (ms) => serial(() => runTo(now + Math.max(0, Number(ms) || 0))),
    fastForward: (ms) => serial(() => {
      const target = now + Math.max(0, Number(ms) || 0);
      for (const t of timers.values()) if (t.at < target) t.at = target;
      return runTo(target);
    }),
    pending: () => timers.size,
  };
}
