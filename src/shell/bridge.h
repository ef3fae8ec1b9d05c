// The page bridge, the same for every backend: one request from a page is read and bounded, the
// application's permission policy decides it by the page that sent it, and it then runs either as
// one of the few built-in operations below or as one of the program's own commands.
//
// Everything here is pure or goes through the interfaces given, so that it can be tested and
// fuzzed without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace shell {

// A page may send no more than this in one request, nested no deeper than this (the request
// object itself counts as one level).
inline constexpr std::size_t kMaxBridgeRequestBytes = 1 << 20;
inline constexpr int kMaxBridgeRequestDepth = 32;
inline constexpr std::size_t kMaxCommandNameBytes = 128;
// Event names a page listens to, and how many listeners one document may hold.
inline constexpr std::size_t kMaxEventNameBytes = 256;
inline constexpr std::size_t kMaxListenersPerDocument = 1024;

// The built-in operations that a page can reach. Every other "plugin:" key is none of ours.
namespace builtin {
inline constexpr const char* kListen = "plugin:event|listen";
inline constexpr const char* kUnlisten = "plugin:event|unlisten";
inline constexpr const char* kWindowClose = "plugin:window|close";
inline constexpr const char* kWindowHide = "plugin:window|hide";
inline constexpr const char* kClipboardWriteText = "plugin:clipboard-manager|write_text";
}  // namespace builtin

inline constexpr std::string_view kBuiltinPrefix = "plugin:";

// One request as the page API sends it: {"id": n, "command": "name", "args": {...}}; `id` is the
// page's own and is not read here.
struct BridgeRequest {
  std::string command;
  Json args = Json::object();
};
// Never throws; every malformed, oversized or too deeply nested text is an error text.
Result<BridgeRequest> parse_bridge_request(std::string_view text);

// True when JSON text opens more than `limit` arrays and objects inside each other (strings are
// skipped; the text need not be valid JSON). Linear, with no recursion.
bool nesting_deeper_than(std::string_view text, int limit);

// "scheme://host[:port]" of a URL; empty when it has no host or does not parse.
std::string origin_of(std::string_view url);

// Who sent a request: the web view, its window and the document it showed when it sent it.
struct BridgeCaller {
  std::string webview_label;
  std::string window_label;
  std::string document_url;
};

// The built-in operations, carried out for the calling web view by the backend.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // As the window's own close button: the window's handler may prevent it.
  virtual Result<> close_window() = 0;
  virtual Result<> hide_window() = 0;
  // The document's listeners, by event name; events go only to documents that listen to them.
  virtual Result<> listen(const std::string& event, std::uint64_t handler) = 0;
  virtual void unlisten(const std::string& event, std::uint64_t handler) = 0;
  virtual Result<> write_clipboard(const std::string& text) = 0;
};

// Reads one request and runs it; `reply` answers it exactly once. `local_origin` is where the
// program's own pages are served.
void route_bridge_request(App& app, const BridgeCaller& caller, std::string_view text, const std::string& local_origin,
                          const PageCallPolicy& policy, PageHost& host, const InvokeHandler& invoke,
                          const InvokeReply& reply);

}  // namespace shell
