/*
 * Keeps the tab records of the windows in step with their web views and answers lookups by label.
 * Title and loading changes are written inside with_tab_registry, and the tab bar gets the new
 * list only when a record really changed. That sending happens after the registry access has
 * ended, because emit_tabs_changed opens one of its own. The label counter and the list of closed
 * addresses are separate shared states, each under its own mutex.
 */
#include "tabs/tab_model.h"

#include <array>
#include <cstdint>
#include <deque>

#include "support/main_thread.h"
#include "support/trim.h"
#include "support/utf8.h"
#include "tabs/browser_windows.h"
#include "tabs/page_commands.h"

namespace tabs {
namespace {

// Used as a stack with a limit: addresses are added and taken at the back, and the oldest drop off
// the front.
struct ClosedTabs {
  std::mutex mu;
  std::deque<std::string> urls;  // back is the newest
};

struct TabNumbers {
  std::mutex mu;
  std::uint64_t last = 0;
};

constexpr std::array<std::string_view, 5> kTitleSuffixes = {"- Odoo", "-Odoo", "| Odoo", "|Odoo", "\xE2\x80\x93 Odoo"};

bool equals_odoo_ignoring_ascii_case(std::string_view s) { return s.size() == 4 && support::ascii_lower(s) == "odoo"; }

}  // namespace

std::optional<WindowTabs> window_tabs(const shell::App& app, const std::string& window_label) {
  // Returns a copy, so the caller can go on reading it after the registry access has ended; later
  // changes do not show in it.
  return with_tab_registry(app, [&](TabRegistry& r) -> std::optional<WindowTabs> {
    auto it = r.find(window_label);
    if (it == r.end()) return std::nullopt;
    return it->second;
  });
}

std::string next_tab_label(const shell::App& app) {
  auto& numbers = app.state<TabNumbers>();
  std::lock_guard lock(numbers.mu);
  // Counts up under the lock and never goes back, so the first label is tab-1 and no label returns
  // after its tab is closed. Code that holds a label across a delay, such as the tab menu, relies
  // on this.
  return "tab-" + std::to_string(++numbers.last);
}

void push_closed_tab(const shell::App& app, const std::string& url) {
  auto& closed = app.state<ClosedTabs>();
  std::lock_guard lock(closed.mu);
  // Only a repeat of the newest address is skipped: A, A is kept as one entry, while A, B, A stays
  // three.
  if (!closed.urls.empty() && closed.urls.back() == url) return;
  closed.urls.push_back(url);
  while (closed.urls.size() > kClosedTabsMax) closed.urls.pop_front();
}

std::optional<std::string> pop_closed_tab(const shell::App& app) {
  auto& closed = app.state<ClosedTabs>();
  std::lock_guard lock(closed.mu);
  if (closed.urls.empty()) return std::nullopt;
  std::string url = std::move(closed.urls.back());
  closed.urls.pop_back();
  return url;
}

bool closed_tabs_empty(const shell::App& app) {
  auto& closed = app.state<ClosedTabs>();
  std::lock_guard lock(closed.mu);
  return closed.urls.empty();
}

Json tabs_to_json(const std::vector<TabRecord>& tabs) {
  Json out = Json::array();
  for (const auto& t : tabs) out.push_back({{"label", t.label}, {"title", t.title}, {"loading", t.loading}});
  return out;
}

Json tab_list_json(const WindowTabs& entry) { return {{"tabs", tabs_to_json(entry.tabs)}, {"active", entry.active}}; }

void emit_tabs_changed(shell::App& app, const std::string& window_label) {
  auto entry = window_tabs(app, window_label);
  if (!entry) return;
  const Json payload = tab_list_json(*entry);
  if (auto bar = app.webview(tab_bar_label(window_label))) (void)bar->emit("tabs:changed", payload);
}

// Trims, cuts one suffix, then trims again for the space left before it: "Sales - Odoo" becomes
// "Sales " and then "Sales". The loop stops at the first match, so "A - Odoo - Odoo" keeps "A -
// Odoo". The suffixes are matched with exact case, a title of the bare word in any case; a title
// with nothing left gets the new tab text.
std::string clean_tab_title(std::string_view title) {
  std::string_view t = support::trim_white_space(title);
  for (std::string_view suffix : kTitleSuffixes) {
    if (t.ends_with(suffix)) {
      t.remove_suffix(suffix.size());
      break;
    }
  }
  if (equals_odoo_ignoring_ascii_case(t)) t = {};
  t = support::trim_white_space(t);
  return t.empty() ? std::string(texts::kNewTab) : std::string(t);
}

void handle_tab_title(shell::App& app, const std::string& webview_label, const std::string& window_label,
                      const std::string& title) {
  support::assert_main_thread("tabs::handle_tab_title");
  // Matches the prefix that next_tab_label gives; titles of other web views are ignored.
  if (!webview_label.starts_with("tab-")) return;
  // Tested on the raw title, before any cleaning. A command title ends here, so it neither
  // replaces the tab's shown title nor clears its loading mark.
  if (auto payload = title_command_payload(title)) {
    decode_page_command(app, window_label, webview_label, *payload);
    return;
  }
  const std::string cleaned = clean_tab_title(title);
  struct Outcome {
    bool changed = false;
    bool is_active = false;
  };
  const auto outcome = with_tab_registry(app, [&](TabRegistry& r) -> std::optional<Outcome> {
    auto it = r.find(window_label);
    if (it == r.end()) return std::nullopt;
    auto& entry = it->second;
    for (std::size_t i = 0; i < entry.tabs.size(); ++i) {
      auto& rec = entry.tabs[i];
      if (rec.label != webview_label) continue;
      Outcome o;
      // A title also ends the loading state, so a tab that was loading counts as changed even when
      // its title is the same as before.
      o.changed = rec.loading;
      rec.loading = false;
      if (rec.title != cleaned) {
        rec.title = cleaned;
        o.changed = true;
      }
      o.is_active = i == entry.active;
      return o;
    }
    return std::nullopt;
  });
  // No outcome means that the window or the tab is no longer in the registry.
  if (!outcome || !outcome->changed) return;
  emit_tabs_changed(app, window_label);
  // The window's own title follows the active tab alone; a title from a background tab reaches
  // just the tab bar.
  if (outcome->is_active) update_window_title(app, window_label);
}

void handle_tab_loading(shell::App& app, const std::string& webview_label, const std::string& window_label,
                        bool loading) {
  support::assert_main_thread("tabs::handle_tab_loading");
  const bool changed = with_tab_registry(app, [&](TabRegistry& r) {
    auto it = r.find(window_label);
    if (it == r.end()) return false;
    for (auto& rec : it->second.tabs) {
      if (rec.label != webview_label) continue;
      // A repeated report of the same state sends nothing to the tab bar.
      if (rec.loading == loading) return false;
      rec.loading = loading;
      return true;
    }
    return false;
  });
  if (changed) emit_tabs_changed(app, window_label);
}

std::optional<std::size_t> tab_index_of(const shell::App& app, const std::string& window_label,
                                        const std::string& tab_label) {
  return with_tab_registry(app, [&](TabRegistry& r) -> std::optional<std::size_t> {
    auto it = r.find(window_label);
    if (it == r.end()) return std::nullopt;
    for (std::size_t i = 0; i < it->second.tabs.size(); ++i)
      if (it->second.tabs[i].label == tab_label) return i;
    return std::nullopt;
  });
}

std::shared_ptr<shell::WebView> active_tab_webview(const shell::App& app, const std::string& window_label) {
  auto label = with_tab_registry(app, [&](TabRegistry& r) -> std::optional<std::string> {
    auto it = r.find(window_label);
    // The bound check also covers a window whose tab list is empty, where any active position is
    // out of range.
    if (it == r.end() || it->second.active >= it->second.tabs.size()) return std::nullopt;
    return it->second.tabs[it->second.active].label;
  });
  if (!label) return nullptr;
  return app.webview(*label);
}

}  // namespace tabs
