// The tabs of every browser window: the program's registry keyed by window label, the stack of
// closed tabs' URLs, tab numbering, the JSON form the tab bar draws, and page-title handling.
// What is kept lives in the App's state (shell::App::state), one of each per running program.
//
// Lock discipline: each of the three locks here is taken briefly, never two at once, and never
// across a call into the framework.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/shell.h"
#include "tabs/page_command_codec.h"

namespace tabs {

using shell::Json;

struct TabRecord {
  std::string label;  // "tab-N", never reused
  std::string title;  // never empty
  bool loading = true;
  bool operator==(const TabRecord&) const = default;
};

struct WindowTabs {
  std::vector<TabRecord> tabs;  // display order
  std::size_t active = 0;       // below tabs.size() while there are tabs
};

using TabRegistry = std::unordered_map<std::string, WindowTabs>;

inline constexpr std::size_t kClosedTabsMax = 20;

namespace texts {
inline constexpr const char* kNewTab = "صفحة جديدة";
inline constexpr const char* kRegistryLock = "قفل السجلّ";
}  // namespace texts

namespace detail {
struct RegistryState {
  std::mutex mu;
  TabRegistry registry;
};
}  // namespace detail

// Runs fn with the program's registry under its lock. fn must not call into the framework.
template <class F>
decltype(auto) with_tab_registry(const shell::App& app, F&& fn) {
  auto& state = app.state<detail::RegistryState>();
  std::lock_guard lock(state.mu);
  return fn(state.registry);
}

// A copy of a window's entry; none when it has none.
std::optional<WindowTabs> window_tabs(const shell::App& app, const std::string& window_label);

std::string next_tab_label(const shell::App& app);

// `url` has already passed the company-URL check in its normalised form.
void push_closed_tab(const shell::App& app, const std::string& url);
std::optional<std::string> pop_closed_tab(const shell::App& app);
bool closed_tabs_empty(const shell::App& app);

Json tabs_to_json(const std::vector<TabRecord>& tabs);
// {"tabs": [...], "active": n}
Json tab_list_json(const WindowTabs& entry);

// Sends `tabs:changed` to the window's tab bar; every failure is ignored.
void emit_tabs_changed(shell::App& app, const std::string& window_label);

// The title a tab shows for a page title: trimmed, one "Odoo" suffix cut, never empty.
std::string clean_tab_title(std::string_view title);

// A document-title change of a web view (or its report through `tab_report_title`).
void handle_tab_title(shell::App& app, const std::string& webview_label, const std::string& window_label,
                      const std::string& title);

// A main-frame load of the tab started (true) or ended (false): the chip's spinner shows a slow
// navigation, during which the engine paints nothing new of the page.
void handle_tab_loading(shell::App& app, const std::string& webview_label, const std::string& window_label,
                        bool loading);
std::optional<std::size_t> tab_index_of(const shell::App& app, const std::string& window_label,
                                        const std::string& tab_label);
std::shared_ptr<shell::WebView> active_tab_webview(const shell::App& app, const std::string& window_label);

}  // namespace tabs
