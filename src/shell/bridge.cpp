/*
 * Turns one text from a page into one answer: the text is bounded and parsed, the sender's URL is
 * reduced to an origin, the policy is asked, and the request then runs as a built-in operation on
 * the PageHost or goes to the invoke handler. A step that fails replies with an error text and
 * ends the routing there. Failures travel as Result values, and nothing is kept between requests.
 */
#include "shell/bridge.h"

#include "support/url.h"

namespace shell {
namespace {

using support::Err;

Result<Json> reject(std::string text) { return Err(std::move(text)); }

// Argument errors name the argument and the operation, as those of the own commands do.
std::string arg_error(std::string_view key, std::string_view name, std::string_view what) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(key) + "`: " + std::string(what);
}

Result<std::string> text_arg(const Json& args, std::string_view key, const char* name, std::size_t max_bytes) {
  auto it = args.find(name);
  if (it == args.end()) return Err(arg_error(key, name, "missing required key " + std::string(name)));
  if (!it->is_string()) return Err(arg_error(key, name, "expected a string"));
  const auto& text = it->get_ref<const std::string&>();
  // Counted in bytes, not characters; a text of exactly max_bytes still passes.
  if (text.size() > max_bytes) return Err(arg_error(key, name, "too long"));
  return text;
}

Result<std::uint64_t> unsigned_arg(const Json& args, std::string_view key, const char* name) {
  auto it = args.find(name);
  if (it == args.end()) return Err(arg_error(key, name, "missing required key " + std::string(name)));
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The parser stores a non-negative integer as unsigned, but a Json built in code from a signed
  // int is not, so 7 passes either way; -1 and 7.0 are refused.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return Err(arg_error(key, name, "expected an unsigned integer"));
}

Result<Json> done(const Result<>& r) { return r ? Result<Json>(Json(nullptr)) : reject(r.error()); }

Result<Json> run_builtin(const std::string& key, const Json& args, PageHost& host) {
  if (key == builtin::kListen) {
    auto event = text_arg(args, key, "event", kMaxEventNameBytes);
    if (!event) return reject(event.error());
    auto handler = unsigned_arg(args, key, "handler");
    if (!handler) return reject(handler.error());
    if (auto added = host.listen(*event, *handler); !added) return reject(added.error());
    // The answer is the handler id itself, the same number that unlisten takes as eventId.
    return Json(*handler);
  }
  if (key == builtin::kUnlisten) {
    auto event = text_arg(args, key, "event", kMaxEventNameBytes);
    if (!event) return reject(event.error());
    auto id = unsigned_arg(args, key, "eventId");
    if (!id) return reject(id.error());
    host.unlisten(*event, *id);
    return Json(nullptr);
  }
  if (key == builtin::kWindowClose) return done(host.close_window());
  if (key == builtin::kWindowHide) return done(host.hide_window());
  if (key == builtin::kClipboardWriteText) {
    auto text = text_arg(args, key, "text", kMaxBridgeRequestBytes);
    if (!text) return reject(text.error());
    return done(host.write_clipboard(*text));
  }
  // Granted or not, an operation that nothing of ours calls does not exist here.
  return reject("command " + key + " not found");
}

}  // namespace

// With limit 2, {"a":[1]} reaches depth 2 and passes, while {"a":[[1]]} returns true at its third
// opening bracket.
bool nesting_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Steps over the escaped character, so that an escaped quote does not end the string and
      // brackets behind it stay uncounted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // A stray closer must not take the depth below zero, or later openers would be undercounted:
      // with limit 1, ]][[ still returns true.
      if (depth > 0) --depth;
    }
  }
  return false;
}

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
  if (text.size() > kMaxBridgeRequestBytes)
    return Err("malformed request: larger than " + std::to_string(kMaxBridgeRequestBytes) + " bytes");
  // The parser itself is iterative, but copying or printing a value recurses: depth is bounded first.
  if (nesting_deeper_than(text, kMaxBridgeRequestDepth)) return Err("malformed request: nested too deeply");
  // The parser takes a NUL byte for the end of its input; in JSON text it can only be an error.
  Json message = text.find('\0') == std::string_view::npos ? Json::parse(text, nullptr, false)
                                                           : Json(Json::value_t::discarded);
  if (message.is_discarded()) return Err("malformed request: not JSON");
  if (!message.is_object()) return Err("malformed request: not an object");
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return Err("malformed request: no command name");
  BridgeRequest request;
  request.command = command->get<std::string>();
  if (request.command.empty() || request.command.size() > kMaxCommandNameBytes)
    return Err("malformed request: command name empty or too long");
  auto args = message.find("args");
  // Without args the request keeps its empty object; "args": null is present but no object, and is
  // refused.
  if (args != message.end()) {
    if (!args->is_object()) return Err("malformed request: args must be an object");
    request.args = std::move(*args);
  }
  return request;
}

std::string origin_of(std::string_view text) {
  auto url = support::Url::parse(text);
  if (!url || !url->has_host() || url->host().empty()) return {};
  std::string origin = url->scheme() + "://" + url->host();
  if (url->port()) origin += ":" + std::to_string(*url->port());
  return origin;
}

void route_bridge_request(App& app, const BridgeCaller& caller, std::string_view text, const std::string& local_origin,
                          const PageCallPolicy& policy, PageHost& host, const InvokeHandler& invoke,
                          const InvokeReply& reply) {
  auto request = parse_bridge_request(text);
  if (!request) {
    reply(reject(request.error()));
    return;
  }
  const std::string origin = origin_of(caller.document_url);
  // A document URL that yields no origin must not count as local, even if local_origin were empty
  // too.
  PageCall call{request->command,
                caller.window_label,
                caller.webview_label,
                {!origin.empty() && origin == local_origin, caller.document_url}};
  // No policy means no permission: every request is refused, built-in operations included.
  if (!policy) {
    reply(reject("command " + call.key + " is not allowed for this page"));
    return;
  }
  // The policy returns the refusal text, or nothing to let the call through. It is asked before
  // the kind of command is told apart, so it decides on both kinds.
  if (auto refused = policy(app, call)) {
    reply(reject(std::move(*refused)));
    return;
  }
  // Every key with this prefix ends here: an unknown one gets "not found" and does not reach the
  // program's own handler.
  if (call.key.starts_with(kBuiltinPrefix)) {
    reply(run_builtin(call.key, request->args, host));
    return;
  }
  if (!invoke) {
    reply(reject("no command handler"));
    return;
  }
  // call holds its own copy of the name, so the request can be moved out here. The handler may
  // answer after this function has returned.
  invoke(InvokeRequest{std::move(request->command), std::move(request->args), caller.webview_label, caller.window_label,
                       origin},
         reply);
}

}  // namespace shell
