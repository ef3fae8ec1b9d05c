/*
 * Holds the two scripts that join a page to the native side, and builds the JSON they exchange. A
 * call in the page gets an id, waits in a map of pending promises and leaves as a DOM event; the
 * relay in the bridge world posts it to the native handler with the document's address. The
 * answer, shaped by reply_envelope, gets the id back from the relay and returns as a second event
 * that settles the promise. Native events take another path: emit_call runs __emit directly in the
 * page, which calls each handler kept under that name.
 */
#include "shell/gtk/page_api.h"

#include "shell/bridge.h"

namespace shell::gtk {
namespace {

// Requests travel as DOM events on the top window: a frame of another origin cannot dispatch
// events there, and the handler lives in a world that no page script can enter. Every value
// crosses as JSON text, which passes between script worlds unchanged.
constexpr const char* kPageApi = R"JS(
(function () {
  'use strict';
  if (window.__QEL_SHELL) return;
  var W = window, CE = W.CustomEvent, P = W.Promise, M = W.Map;
  var dispatch = W.dispatchEvent.bind(W);
  var stringify = JSON.stringify, parse = JSON.parse, isArray = Array.isArray;
  var REQUEST = '__qel_shell_request', REPLY = '__qel_shell_reply', LIMIT = @LIMIT@;
  var pending = new M(), listeners = new M(), nextCall = 1, nextListener = 1;

  W.addEventListener(REPLY, function (e) {
    var d;
    try { d = parse(String(e.detail)); } catch (x) { return; }
    var p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    if (d.ok) p.resolve(d.value); else p.reject(d.error == null ? 'error' : String(d.error));
  }, true);

  // Every call, of a built-in operation ("plugin:...") or of a command, is one request.
  function call(command, args) {
    return new P(function (resolve, reject) {
      var id = nextCall++, text;
      var a = (args !== null && typeof args === 'object' && !isArray(args)) ? args : {};
      try { text = stringify({ id: id, command: String(command), args: a }); }
      catch (x) { reject(String(x && x.message || x)); return; }
      if (text.length > LIMIT) { reject('the request is too large'); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new CE(REQUEST, { detail: text }));
    });
  }

  function forget(key, id) {
    var byId = listeners.get(key);
    if (byId) byId.delete(id);
  }

  function unlisten(name, id) {
    var key = String(name);
    forget(key, id);
    call('plugin:event|unlisten', { event: key, eventId: id }).catch(function () {});
  }

  // The handler is kept at once; the native side delivers the event only once it has granted it.
  function listen(name, handler) {
    var key = String(name), id = nextListener++;
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    if (!listeners.has(key)) listeners.set(key, new M());
    listeners.get(key).set(id, handler);
    call('plugin:event|listen', { event: key, handler: id }).catch(function (e) {
      forget(key, id);
      if (W.console) W.console.error(e);
    });
    return function () { unlisten(key, id); };
  }

  function emit(name, payload) {
    var byId = listeners.get(String(name));
    if (!byId) return;
    byId.forEach(function (handler, id) {
      try { handler({ event: String(name), id: id, payload: payload }); }
      catch (x) { if (W.console) W.console.error(x); }
    });
  }

  var api = {
    core: Object.freeze({ invoke: function (command, args) { return call(command, args); } }),
    event: Object.freeze({ listen: listen, unlisten: unlisten }),
    window: Object.freeze({
      close: function () { return call('plugin:window|close', {}); },
      hide: function () { return call('plugin:window|hide', {}); }
    }),
    clipboard: Object.freeze({
      writeText: function (text) { return call('plugin:clipboard-manager|write_text', { text: String(text) }); }
    })
  };
  Object.defineProperty(api, '__emit', { value: emit });
  Object.defineProperty(W, '__QEL_SHELL', { value: Object.freeze(api), enumerable: false, configurable: false, writable: false });
})();
)JS";

// The relay sends, with each request, the address of the document it runs in: its own world's
// view of the document that dispatched the event, which the page cannot change, and which is
// still the sender while a navigation away from it is under way.
constexpr const char* kRelay = R"JS(
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  var REQUEST = '__qel_shell_request', REPLY = '__qel_shell_reply', LIMIT = @LIMIT@;
  var here = location;
  function answer(id, envelope) {
    var env;
    try { env = JSON.parse(String(envelope)); } catch (x) { env = { ok: false, error: 'malformed answer' }; }
    env.id = id;
    window.dispatchEvent(new CustomEvent(REPLY, { detail: JSON.stringify(env) }));
  }
  window.addEventListener(REQUEST, function (e) {
    var text = e.detail, id;
    if (typeof text !== 'string') return;
    if (text.length > LIMIT) return;
    try { id = JSON.parse(text).id; } catch (x) { return; }
    handler.postMessage({ url: String(here.href), request: text }).then(function (reply) { answer(id, reply); }, function (err) {
      answer(id, JSON.stringify({ ok: false, error: String(err && err.message || err) }));
    });
  }, true);
})();
)JS";

// Puts the request limit into a script in place of its mark. Both scripts must get the same
// number: the page rejects a request that is too long, but the relay drops one without an answer,
// so a lower limit there would leave the promise pending for good. Only the first mark is
// replaced, and a script without one makes replace throw std::out_of_range.
std::string with_limit(std::string s) {
  const std::string mark = "@LIMIT@";
  s.replace(s.find(mark), mark.size(), std::to_string(kMaxBridgeRequestBytes));
  return s;
}

}  // namespace

const std::string& page_api_script() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::string script = with_limit(kPageApi);
  return script;
}

const std::string& bridge_relay_script() {
  static const std::string script = [] {
    std::string s = kRelay;
    const std::string mark = "@HANDLER@";
    // The name lands after a dot, as in handlers.qelBridge, so it has to be a valid JavaScript
    // identifier. It must also be the name the native handler is registered under, since the relay
    // installs nothing when it finds no such handler.
    s.replace(s.find(mark), mark.size(), kBridgeHandler);
    return with_limit(s);
  }();
  return script;
}

// An indent of -1 keeps the text on one line. The replace handler turns each invalid UTF-8
// sequence into U+FFFD, where the default one would throw.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The envelope carries no request id, because the relay has kept it and adds it before passing the
// answer on. The page resolves its promise with value when ok is true, and otherwise rejects it
// with the error as a string.
std::string reply_envelope(const Result<Json>& answer) {
  Json env = Json::object();
  if (answer) {
    env["ok"] = true;
    env["value"] = *answer;
  } else {
    env["ok"] = false;
    env["error"] = answer.error();
  }
  return json_text(env);
}

// The body is constant, and the name and payload travel as arguments, so neither needs quoting for
// script source. A payload of {"n":1} is parsed in the page and reaches a handler as the payload
// field of its event object. In a document without the page API the first test ends the call
// quietly.
ScriptCall emit_call(const std::string& event, const Json& payload) {
  return {.body = "window.__QEL_SHELL && window.__QEL_SHELL.__emit(event, JSON.parse(payload))",
          .args = {{"event", event}, {"payload", json_text(payload)}}};
}

}  // namespace shell::gtk
