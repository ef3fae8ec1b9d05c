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

// {"ok":true,"value":...} or {"ok":false,"error":"text"}.
std::string reply_envelope(const Result<Json>& answer);

// The call that delivers an event to the handlers the page registered (the payload as JSON text).
ScriptCall emit_call(const std::string& event, const Json& payload);

// JSON text that never fails on text that is not valid UTF-8.
std::string json_text(const Json& value);

}  // namespace shell::gtk
