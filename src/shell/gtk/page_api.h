// The page side of the framework: the script that gives every page window.__QEL_SHELL, the relay
// that carries its requests to the native handler, and the wire forms between them.
#pragma once

#include <string>

#include "shell/shell.h"

namespace shell::gtk {

// The script world that holds the relay and the message handler; pages and frames cannot reach it.
inline constexpr const char* kBridgeWorld = "qel-bridge";
// The name of the script-message handler inside that world.
inline constexpr const char* kBridgeHandler = "qelBridge";

// Defines window.__QEL_SHELL in the page's own world (top frame, document start).
const std::string& page_api_script();
// Runs in the bridge world of the top frame: passes the page's requests to the handler and the
// handler's answers back.
const std::string& bridge_relay_script();

// One request from a page, as the relay hands it over.
struct BridgeRequest {
  enum class Kind { Invoke, WindowClose, WindowHide, ClipboardWrite };
  Kind kind = Kind::Invoke;
  std::string command;
  Json args = Json::object();  // always an object
  std::string text;            // ClipboardWrite
};
// The most a page may put on the clipboard at once.
inline constexpr std::size_t kMaxClipboardText = 4 * 1024 * 1024;
Result<BridgeRequest> parse_bridge_request(const std::string& text);

// {"ok":true,"value":...} or {"ok":false,"error":"text"}.
std::string reply_envelope(const Result<Json>& answer);

// The script that delivers an event to the handlers the page registered.
std::string emit_script(const std::string& event, const Json& payload);

// "scheme://host[:port]" of a URL, the port left out when it is the scheme's default; empty when
// the URL has no host.
std::string origin_of(const std::string& url);

// JSON text that never fails on text that is not valid UTF-8.
std::string json_text(const Json& value);

}  // namespace shell::gtk
