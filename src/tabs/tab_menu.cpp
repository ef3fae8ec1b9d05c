/*
 * Shows the popup menu of a tab and later runs the item chosen from it. show_tab_menu turns a tab
 * position into labels and stores them as the shared pending target before the popup opens;
 * on_tab_menu_event takes that target out, so one opened menu gives at most one action. The tab is
 * then looked up again by its label, because positions may have changed while the menu was open.
 * The target has its own mutex, held just for the store, the take or a copy.
 */
#include "tabs/tab_menu.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <mutex>

#include "core/address_rules.h"
#include "core/log.h"
#include "core/services.h"
#include "support/fill.h"
#include "tabs/browser_windows.h"
#include "tabs/tab_model.h"

namespace tabs {
namespace {

// The tab the menu on the screen is for.
struct PendingMenu {
  std::mutex mu;
  std::optional<TabMenuTarget> target;
};

// The tab's address when it is a company URL; else the start URL. Other hosts, local pages and
// plain http never travel into a duplicated or moved tab.
support::Url tab_address(const shell::App& app, const std::string& tab_label) {
  // A missing view, an unreadable address, a refused one and one that does not parse all fall
  // through to the start URL.
  if (auto view = app.webview(tab_label))
    if (auto current = view->url())
      if (auto normalised = core::allowed_company_url(*current))
        if (auto url = support::Url::parse(*normalised)) return *url;
  return core::start_url();
}

void close_other_tabs(shell::App& app, const TabMenuTarget& t) {
  // Labels are collected first and the tabs closed after the registry access has ended. Each
  // position is looked up just before its close, since the earlier ones shift the rest: with A, B,
  // C and B kept, closing A moves C from 2 to 1.
  auto others = with_tab_registry(app, [&](TabRegistry& r) {
    std::vector<std::string> labels;
    if (auto it = r.find(t.window_label); it != r.end())
      for (const auto& tab : it->second.tabs)
        if (tab.label != t.tab_label) labels.push_back(tab.label);
    return labels;
  });
  for (const auto& label : others)
    if (auto index = tab_index_of(app, t.window_label, label)) close_tab(app, t.window_label, *index);
}

}  // namespace

// The ids must match the strings compared in on_tab_menu_event; an id changed in one place alone
// makes its item do nothing. With a single tab, closing, closing the others and moving are off.
std::vector<shell::MenuItem> tab_menu_items(std::size_t n, bool closed_empty) {
  const shell::MenuItem separator{"", "", true, true};
  return {
      {"hm_new", texts::kMenuNew, true},
      {"hm_dup", texts::kMenuDuplicate, true},
      {"hm_reload", texts::kMenuReload, true},
      {"hm_copy", texts::kMenuCopy, true},
      separator,
      {"hm_close", texts::kMenuClose, n >= 2},
      {"hm_others", texts::kMenuCloseOthers, n >= 2},
      {"hm_reopen", texts::kMenuReopen, !closed_empty},
      separator,
      {"hm_window", texts::kMenuNewWindow, true},
      {"hm_move", texts::kMenuMove, n >= 2},
  };
}

std::string menu_number_text(double v) {
  // Fixed notation, never an exponent: the widest double written out takes some 330 characters.
  char buf[400];
  // Without a precision this writes the fewest digits that read back as the same double. Infinity
  // and not a number come out as words, not as an error.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

int menu_pixel(double v) {
  // Tested first: comparisons with not a number are false, so it would pass both limits and reach
  // the cast.
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // The limits are checked before the cast because converting a double outside the range of int is
  // undefined. So 2.5 gives 3, -2.5 gives -3 and 1e10 gives INT_MAX.
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(r);
}

void show_tab_menu(shell::App& app, const Caller& caller, std::uint64_t index, double x, double y) {
  const std::string& w = caller.window_label;
  core::append_log("menu", support::fill(texts::kMenuRequest,
                                         {w, std::to_string(index), menu_number_text(x), menu_number_text(y)}));
  auto window = app.window(w);
  if (!window) {
    core::append_log("menu", texts::kMenuNoWindow);
    return;
  }
  // The tab count and the label come from one registry access, so they describe the same moment.
  // An unknown window or a position past the end shows no menu.
  auto target = with_tab_registry(app, [&](TabRegistry& r) -> std::optional<std::pair<std::size_t, std::string>> {
    auto it = r.find(w);
    if (it == r.end() || index >= it->second.tabs.size()) return std::nullopt;
    return std::pair{it->second.tabs.size(), it->second.tabs[index].label};
  });
  if (!target) return;
  const auto items = tab_menu_items(target->first, closed_tabs_empty(app));
  {
    // The target must be in place before the popup, and the lock released by then: the menu
    // listener takes the same mutex, which is not recursive.
    auto& pending = app.state<PendingMenu>();
    std::lock_guard lock(pending.mu);
    pending.target = TabMenuTarget{w, target->second};
  }
  // Scales CSS pixels to the window's pixels, taking 1 when the factor is unknown: x = 10.5 at a
  // factor of 1.5 is 15.75, which rounds to 16.
  const double s = window->scale_factor().value_or(1.0);
  if (auto shown = app.popup_menu(w, items, shell::Position{menu_pixel(x * s), menu_pixel(y * s)}); !shown)
    core::append_log("menu", support::fill(texts::kMenuPopupFailed, {shown.error()}));
}

void on_tab_menu_event(shell::App& app, const std::string& id) {
  std::optional<TabMenuTarget> taken;
  {
    auto& pending = app.state<PendingMenu>();
    std::lock_guard lock(pending.mu);
    taken.swap(pending.target);
  }
  if (!taken) return;
  const TabMenuTarget& t = *taken;
  // The tab the menu was for, wherever it is now; when it is gone the choice does nothing.
  const auto index = tab_index_of(app, t.window_label, t.tab_label);
  if (!index) return;
  if (id == "hm_new") {
    (void)open_tab(app, t.window_label, core::start_url(), true);
  } else if (id == "hm_dup") {
    (void)open_tab(app, t.window_label, tab_address(app, t.tab_label), true);
  } else if (id == "hm_reload") {
    if (auto view = app.webview(t.tab_label)) (void)view->eval(texts::kReloadScript);
  } else if (id == "hm_copy") {
    auto view = app.webview(t.tab_label);
    if (!view) return;
    // Copies the view's own address and not that of tab_address, which may put the start URL in
    // its place. The notice appears only once the clipboard has taken the text.
    auto url = view->url();
    if (!url || !app.clipboard_write_text(*url)) return;
    core::notify(app, texts::kCopiedTitle, texts::kCopiedBody);
  } else if (id == "hm_close") {
    close_tab(app, t.window_label, *index);
  } else if (id == "hm_others") {
    close_other_tabs(app, t);
  } else if (id == "hm_reopen") {
    if (auto top = pop_closed_tab(app))
      if (auto url = support::Url::parse(*top)) (void)open_tab(app, t.window_label, *url, true);
  } else if (id == "hm_window") {
    (void)create_browser_window(app, next_window_label(app), core::start_url());
  } else if (id == "hm_move") {
    const support::Url url = tab_address(app, t.tab_label);
    // The new window comes first, so when it cannot be created the tab stays where it was.
    if (!create_browser_window(app, next_window_label(app), url)) return;
    // Closed by its label: its position is looked up afresh.
    if (auto now = tab_index_of(app, t.window_label, t.tab_label)) close_tab(app, t.window_label, *now);
  }
}

std::optional<TabMenuTarget> pending_tab_menu(const shell::App& app) {
  auto& pending = app.state<PendingMenu>();
  std::lock_guard lock(pending.mu);
  return pending.target;
}

}  // namespace tabs
