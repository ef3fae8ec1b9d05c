#include "shell/gtk/page_api.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "shell/gtk/gobject_ref.h"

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
  var REQUEST = '__qel_shell_request', REPLY = '__qel_shell_reply';
  var pending = new M(), listeners = new M(), nextCall = 1, nextListener = 1;

  W.addEventListener(REPLY, function (e) {
    var d;
    try { d = parse(String(e.detail)); } catch (x) { return; }
    var p = pending.get(d.id);
    if (!p) return;
    pending.delete(d.id);
    if (d.ok) p.resolve(d.value); else p.reject(d.error == null ? 'error' : String(d.error));
  }, true);

  function send(message) {
    return new P(function (resolve, reject) {
      var id = nextCall++, text;
      message.id = id;
      try { text = stringify(message); } catch (x) { reject(String(x && x.message || x)); return; }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch(new CE(REQUEST, { detail: text }));
    });
  }

  function invoke(command, args) {
    var a = (args !== null && typeof args === 'object' && !isArray(args)) ? args : {};
    return send({ kind: 'invoke', command: String(command), args: a });
  }

  function unlisten(name, id) {
    var byId = listeners.get(String(name));
    if (byId) byId.delete(id);
  }

  function listen(name, handler) {
    var key = String(name), id = nextListener++;
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    if (!listeners.has(key)) listeners.set(key, new M());
    listeners.get(key).set(id, handler);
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
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten }),
    window: Object.freeze({
      close: function () { return send({ kind: 'window', op: 'close' }); },
      hide: function () { return send({ kind: 'window', op: 'hide' }); }
    }),
    clipboard: Object.freeze({
      writeText: function (text) { return send({ kind: 'clipboard', op: 'write_text', text: String(text) }); }
    })
  };
  Object.defineProperty(api, '__emit', { value: emit });
  Object.defineProperty(W, '__QEL_SHELL', { value: Object.freeze(api), enumerable: false, configurable: false, writable: false });
})();
)JS";

constexpr const char* kRelay = R"JS(
(function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@HANDLER@;
  if (!handler) return;
  var REQUEST = '__qel_shell_request', REPLY = '__qel_shell_reply';
  function answer(id, envelope) {
    var env;
    try { env = JSON.parse(String(envelope)); } catch (x) { env = { ok: false, error: 'malformed answer' }; }
    env.id = id;
    window.dispatchEvent(new CustomEvent(REPLY, { detail: JSON.stringify(env) }));
  }
  window.addEventListener(REQUEST, function (e) {
    var text = e.detail, id;
    if (typeof text !== 'string') return;
    try { id = JSON.parse(text).id; } catch (x) { return; }
    handler.postMessage(text).then(function (reply) { answer(id, reply); }, function (err) {
      answer(id, JSON.stringify({ ok: false, error: String(err && err.message || err) }));
    });
  }, true);
})();
)JS";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

}  // namespace

const std::string& page_api_script() {
  static const std::string script = kPageApi;
  return script;
}

const std::string& bridge_relay_script() {
  static const std::string script = [] {
    std::string s = kRelay;
    const std::string mark = "@HANDLER@";
    s.replace(s.find(mark), mark.size(), kBridgeHandler);
    return s;
  }();
  return script;
}

Result<BridgeRequest> parse_bridge_request(const std::string& text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return support::Err("malformed request");
  BridgeRequest request;
  const std::string kind = message.value("kind", "");
  if (kind == "invoke") {
    auto command = message.find("command");
    if (command == message.end() || !command->is_string()) return support::Err("malformed request");
    request.command = command->get<std::string>();
    auto args = message.find("args");
    if (args != message.end() && args->is_object()) request.args = *args;
    return request;
  }
  if (kind == "clipboard") {
    auto text = message.find("text");
    if (message.value("op", "") != "write_text" || text == message.end() || !text->is_string())
      return support::Err("unknown clipboard operation");
    request.text = text->get<std::string>();
    if (request.text.size() > kMaxClipboardText) return support::Err("the text is too long for the clipboard");
    request.kind = BridgeRequest::Kind::ClipboardWrite;
    return request;
  }
  if (kind == "window") {
    const std::string op = message.value("op", "");
    if (op == "close") request.kind = BridgeRequest::Kind::WindowClose;
    else if (op == "hide") request.kind = BridgeRequest::Kind::WindowHide;
    else return support::Err("unknown window operation");
    return request;
  }
  return support::Err("malformed request");
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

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

std::string emit_script(const std::string& event, const Json& payload) {
  return "window.__QEL_SHELL && window.__QEL_SHELL.__emit(" + json_text(Json(event)) + ", " + json_text(payload) +
         ")";
}

std::string origin_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  const std::string scheme = lower(text_or_empty(g_uri_get_scheme(uri)));
  std::string host = lower(text_or_empty(g_uri_get_host(uri)));
  const int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  if (host.empty()) return {};
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string origin = scheme + "://" + host;
  if (port > 0 && port != default_port(scheme)) origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace shell::gtk
