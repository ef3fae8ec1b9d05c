#include "app/page_calls.h"

#include "app/dispatcher.h"
#include "core/page_log.h"
#include "shell/bridge.h"
#include "support/fill.h"

namespace app {

void log_refused_call(const shell::App& app, const std::string& key, const std::string& webview_label,
                      const std::string& window_label, const std::string& origin) {
  core::append_page_log(app, webview_label, "acl",
                        support::fill(page_call_texts::kRefusedLog,
                                      {key, webview_label, window_label, origin.empty() ? "-" : origin}));
}

shell::PageCallPolicy page_call_policy(std::shared_ptr<const manifest::CapabilityTable> table) {
  return [table](shell::App& app, const shell::PageCall& call) -> std::optional<std::string> {
    const manifest::CallerPage page{call.page.local, call.page.url};
    std::string refusal;
    if (call.key.starts_with(shell::kBuiltinPrefix)) {
      if (!manifest::authorize_page_call(*table, call.key, call.window_label, call.webview_label, page).empty())
        return std::nullopt;
      refusal = manifest::acl_refusal_text(call.key);
    } else {
      if (manifest::admits_own_commands(*table, page)) return std::nullopt;
      refusal = support::fill(dispatch_texts::kCallerRefused, {call.key});
    }
    // The page's address may carry anything after its origin: only the origin is logged.
    log_refused_call(app, call.key, call.webview_label, call.window_label, shell::origin_of(call.page.url));
    return refusal;
  };
}

}  // namespace app
