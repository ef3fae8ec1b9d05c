// The policy that the framework asks about every call a page makes: built-in operations by the
// page-permission table, the program's own commands by the pages the table names. A refusal is
// logged and answered with its text; the call does not run.
#pragma once

#include <memory>

#include "manifest/capability_table.h"
#include "shell/shell.h"

namespace app {

namespace page_call_texts {
inline constexpr const char* kRefusedLog = "رُفض نداء الصفحة {} من {} في {} ({})";
}  // namespace page_call_texts

shell::PageCallPolicy page_call_policy(std::shared_ptr<const manifest::CapabilityTable> table);

// One log line for a refused page call: the key, the web view, its window and the page's origin.
void log_refused_call(const shell::App& app, const std::string& key, const std::string& webview_label,
                      const std::string& window_label, const std::string& origin);

}  // namespace app
