/*
 * Keeps three things in step for each browser window: its web views, its entry in the tab registry
 * and what the tab bar shows. A change edits the registry under its lock first, then lays the
 * window out, tells the tab bar and moves the focus, since those steps work from the new state.
 * The command functions turn a caller, a digit or a direction into an index or a checked URL and
 * pass it to open, close or activate. Those three check index and window themselves, so a stale
 * request changes nothing. Failures of commands end in the log, not with the caller.
 */
#include "tabs/tab_operations.h"

#include <cstdio>

#include "core/address_rules.h"
#include "core/log.h"
#include "core/page_log.h"
#include "core/services.h"
#include "core/settings.h"
#include "support/bidi.h"
#include "support/fill.h"
#include "support/main_thread.h"
#include "tabs/browser_windows.h"
#include "tabs/downloads.h"
#include "tabs/layout.h"
#include "tabs/load_failure.h"
#include "tabs/navigation_filter.h"
#include "tabs/open_bounds.h"
#include "tabs/page_commands.h"
#include "tabs/page_script.h"
#include "tabs/tab_model.h"

namespace tabs {
namespace {

// Rounds to a whole number for the log, so 1279.6 gives "1280". snprintf cuts a longer number to
// the buffer instead of writing past it.
std::string no_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

// Size and position can fail separately, and the error text then stands in that one's place. A
// view of 1280 by 700 at 0,80 gives "size=1280x700 pos=0,80".
std::string geometry_text(const shell::App& app, const std::string& label) {
  auto view = app.webview(label);
  if (!view) return texts::kNoWebView;
  const auto size = view->size();
  const auto pos = view->position();
  const std::string size_text = size ? std::to_string(size->width) + "x" + std::to_string(size->height) : size.error();
  const std::string pos_text = pos ? std::to_string(pos->x) + "," + std::to_string(pos->y) : pos.error();
  return "size=" + size_text + " pos=" + pos_text;
}

// The template needs one {} place, which takes the error. A success writes nothing here, as
// open_tab logs its own line.
void log_failure(const char* tag, const char* templ, const support::Result<std::string>& r) {
  if (!r) core::append_log(tag, support::fill(templ, {r.error()}));
}

}  // namespace

// Builds the web view first and enters it in the registry only once the window has accepted it, so
// a failure at any step leaves no chip without a page. The label is drawn before that, so a failed
// attempt still uses one up.
support::Result<std::string> open_tab(shell::App& app, const std::string& window_label, const support::Url& url,
                                      bool activate) {
  support::assert_main_thread("tabs::open_tab");
  auto window = app.window(window_label);
  if (!window) return support::Err(texts::kNoWindow);
  std::string label = next_tab_label(app);

  shell::WebViewSpec spec;
  spec.label = label;
  spec.url = url.href();
  spec.init_scripts = page_scripts();
  // The hooks below run long after this call has returned, so they hold the labels and this filter
  // by value. The app is held by pointer and must outlive the web view. The host stored here is
  // the one the tab is opened with.
  TabFilterState filter{&app, label, window_label, url.host()};
  spec.navigation_filter = [filter](const std::string& next) { return tab_navigation_filter(filter, next); };
  shell::App* handle = &app;
  spec.title_hook = [handle, label, window_label](const std::string& title) {
    on_tab_title_changed(*handle, label, window_label, title);
  };
  spec.load_failed = [handle, label, window_label](const shell::LoadFailure& failure) {
    return on_tab_load_failed(*handle, label, window_label, failure);
  };
  spec.load_committed = [handle, label](const std::string&) {
    note_page_committed(*handle, label);
    note_download_tab_committed(*handle, label);
  };
  spec.process_ended = [handle, label](shell::ProcessEndReason reason) {
    return on_tab_process_ended(*handle, label, reason);
  };
  // A company page does not take the pointer away from the user.
  spec.pointer_lock = false;
  spec.loading_changed = [handle, label, window_label](bool loading) {
    handle_tab_loading(*handle, label, window_label, loading);
  };
  spec.new_window_request = [handle, label, window_label](const std::string& next) {
    // The host of the page that asks, now: the tab may have gone on to another company host.
    std::string host;
    // Each step may fail: the view gone, no current URL, or one that does not parse. The host then
    // stays empty and the request is still passed on.
    if (auto view = handle->webview(label))
      if (auto current = view->url())
        if (auto parsed = support::Url::parse(*current)) host = parsed->host();
    on_page_new_window(*handle, window_label, label, host, next);
  };
  // F5 as Ctrl+R, which the page script handles: the engine has no reload key of its own.
  spec.on_reload_key = [handle, label] {
    // The view is looked up by label at the key press, so a tab closed in the meantime is simply
    // not found.
    if (auto view = handle->webview(label)) (void)view->eval(texts::kReloadScript);
  };
  // Tab keys pressed before the page (and its script) is there: a second Ctrl+T right after the
  // first lands in the new tab, which would lose it.
  spec.on_early_key = [handle, label, window_label](const shell::PressedKey& key) {
    return take_early_key(*handle, window_label, label, key);
  };
  set_browser_arguments(spec);
  spec.process_group = kTabProcessGroup;
  spec.views_per_process = kTabsPerProcess;
  spec.background = TAB_BG;

  // Planned before the view is added, so that it starts at its place below the tab bar. Without
  // the window's size nothing can be planned and the call ends here.
  const auto inner = window->inner_size();
  if (!inner) return support::Err(inner.error());
  const double s = window->scale_factor().value_or(1.0);
  const LayoutPlan plan = plan_layout(*inner, s);
  spec.position = {0, plan.active_y};
  spec.size = plan.tab;
  if (auto added = window->add_webview(spec); !added) return support::Err(texts::kTabRefused + added.error());

  // The first tab of a window creates its entry through operator[]. The lock ends with this block,
  // because the layout and focus calls after it go into the framework.
  with_tab_registry(app, [&](TabRegistry& r) {
    auto& entry = r[window_label];
    entry.tabs.push_back({label, texts::kNewTab, true});
    // The new tab is the last one, so its index is the size less one. Without activate the index
    // stays as it was; in a fresh entry that is 0, which is this tab anyway.
    if (activate) entry.active = entry.tabs.size() - 1;
  });
  relayout_window(app, window_label);
  emit_tabs_changed(app, window_label);
  // Also when the new tab is the active one: the engine leaves the focus in the tab it hid.
  focus_shown_page(app, window_label);

  // Logs the planned size beside what the view reports after the layout, so a difference between
  // the two shows up in the log.
  core::append_log("tab", support::fill(texts::kTabOpened, {label, window_label, no_decimals(plan.width),
                                                            no_decimals(plan.height), geometry_text(app, label)}));
  return label;
}

// Decides and removes under one lock, then does the framework work outside it with the copied
// label and numbers. The entry goes before the web view is closed, so the layout that follows no
// longer counts this tab.
void close_tab(shell::App& app, const std::string& window_label, std::size_t index) {
  support::assert_main_thread("tabs::close_tab");
  struct Closed {
    bool last = false;
    std::string label;
    std::size_t remaining = 0;
    std::size_t active = 0;
  };
  auto closed = with_tab_registry(app, [&](TabRegistry& r) -> std::optional<Closed> {
    auto it = r.find(window_label);
    // An unknown window or an index past the end gives no result, and the call then ends without
    // any effect.
    if (it == r.end() || index >= it->second.tabs.size()) return std::nullopt;
    auto& e = it->second;
    // Returns before the erase, so the entry keeps its one tab.
    if (e.tabs.size() == 1) return Closed{.last = true};
    Closed c;
    c.label = e.tabs[index].label;
    e.tabs.erase(e.tabs.begin() + static_cast<std::ptrdiff_t>(index));
    const std::size_t n = e.tabs.size();
    // Keeps the same tab active when one before it goes: with tab 2 active, closing tab 0 makes it
    // tab 1. When the active tab itself goes, its right neighbour takes over, or the new last tab:
    // closing tab 3 of four gives min(3, 2) = 2.
    if (index < e.active) --e.active;
    else if (index == e.active) e.active = std::min(e.active, n - 1);
    c.remaining = n;
    c.active = e.active;
    return c;
  });
  if (!closed) return;
  if (closed->last) {
    // The last tab stays with its page; the window goes to the tray instead.
    auto window = app.window(window_label);
    if (!window) return;
    put_window_away(app, *window, texts::kLastTabHides, texts::kLastTabMinimises);
    return;
  }
  if (auto view = app.webview(closed->label)) {
    // The URL must be read while the view still exists. Only an address that passes the company
    // check is kept for reopening, in its normalised form.
    if (auto current = view->url())
      if (auto normalised = core::allowed_company_url(*current)) push_closed_tab(app, *normalised);
    (void)view->close();
  }
  // What the program noted about the tab goes with it.
  forget_zoom_level(app, closed->label);
  forget_load_failure(app, closed->label);
  forget_open_bounds(app, closed->label);
  forget_tab_downloads(app, closed->label);
  core::forget_page_log(app, closed->label);
  core::append_log("tab", support::fill(texts::kTabClosed, {closed->label, std::to_string(closed->remaining),
                                                            std::to_string(closed->active)}));
  relayout_window(app, window_label);
  emit_tabs_changed(app, window_label);
  update_window_title(app, window_label);
  focus_shown_page(app, window_label);
}

// Only the index changes under the lock. Choosing the tab that is already active still runs the
// layout and puts the focus back on the page.
void activate_tab(shell::App& app, const std::string& window_label, std::size_t index) {
  support::assert_main_thread("tabs::activate_tab");
  const bool done = with_tab_registry(app, [&](TabRegistry& r) {
    auto it = r.find(window_label);
    if (it == r.end() || index >= it->second.tabs.size()) return false;
    it->second.active = index;
    return true;
  });
  if (!done) return;
  relayout_window(app, window_label);
  emit_tabs_changed(app, window_label);
  update_window_title(app, window_label);
  focus_shown_page(app, window_label);
}

// The window is shown before it is looked up. A server address that does not parse, or no browser
// window, ends the call without a log line, and the result of opening is dropped too.
void open_checkin_page(shell::App& app) {
  show_main_window(app);
  auto url = support::Url::parse(core::server_base(core::load_config().server_url) + "/qel/checkin");
  if (!url) return;
  auto window = find_browser_window(app);
  if (!window) return;
  (void)open_tab(app, window->label(), *url, true);
}

std::optional<std::size_t> digit_target(std::size_t count, std::uint64_t digit) {
  // Must come first: both subtractions below are unsigned and would wrap around at zero.
  if (digit == 0 || count == 0) return std::nullopt;
  // With three tabs, 9 gives index 2, 3 also gives index 2, and 4 gives none.
  if (digit == 9) return count - 1;
  if (digit - 1 < count) return static_cast<std::size_t>(digit - 1);
  return std::nullopt;
}

std::size_t cycle_target(std::size_t count, std::size_t active, bool forward) {
  if (count == 0) return 0;
  // Going back adds count before subtracting, so the unsigned value never drops below zero: from
  // tab 0 of three, (0 + 3 - 1) % 3 = 2.
  return forward ? (active + 1) % count : (active + count - 1) % count;
}

std::optional<support::Url> company_url(std::string_view text) {
  auto normalised = core::allowed_company_url(text);
  if (!normalised) return std::nullopt;
  // Parses the normalised text and not the input, so the URL that opens is the one that was
  // checked.
  auto url = support::Url::parse(*normalised);
  if (!url) return std::nullopt;
  return *url;
}

void ui_new_tab(shell::App& app, const Caller& caller) {
  log_failure("tab", texts::kNewTabFailed, open_tab(app, caller.window_label, core::start_url(), true));
}

void ui_close_tab_at(shell::App& app, const Caller& caller, std::uint64_t index) {
  close_tab(app, caller.window_label, index);
}

// A call from a tab's own page closes that tab, even if another has become active since. Any other
// caller, such as the tab bar, closes the active one.
void ui_close_current_tab(shell::App& app, const Caller& caller) {
  if (auto own = tab_index_of(app, caller.window_label, caller.webview_label)) {
    close_tab(app, caller.window_label, *own);
    return;
  }
  auto entry = window_tabs(app, caller.window_label);
  if (!entry) return;
  close_tab(app, caller.window_label, entry->active);
}

void ui_activate_tab(shell::App& app, const Caller& caller, std::uint64_t index) {
  activate_tab(app, caller.window_label, index);
}

void ui_activate_tab_digit(shell::App& app, const Caller& caller, std::uint64_t digit) {
  auto entry = window_tabs(app, caller.window_label);
  if (!entry) return;
  if (auto index = digit_target(entry->tabs.size(), digit)) activate_tab(app, caller.window_label, *index);
}

// Works on a copy of the entry. For a window without tabs the target is 0, which activate_tab
// turns down.
void ui_cycle_tab(shell::App& app, const Caller& caller, bool forward) {
  auto entry = window_tabs(app, caller.window_label);
  if (!entry) return;
  activate_tab(app, caller.window_label, cycle_target(entry->tabs.size(), entry->active, forward));
}

// Copies only the address, not the page's history or state. If the caller's view is gone or shows
// no company URL, the start page opens instead.
void ui_duplicate_tab(shell::App& app, const Caller& caller) {
  std::optional<support::Url> url;
  if (auto view = app.webview(caller.webview_label))
    if (auto current = view->url()) url = company_url(*current);
  log_failure("tab", texts::kDuplicateFailed, open_tab(app, caller.window_label, url ? *url : core::start_url(), true));
}

void ui_open_url_in_tab(shell::App& app, const Caller& caller, const std::string& text) {
  auto url = company_url(text);
  if (!url) {
    // The line says that an address was refused without writing the address itself.
    core::append_log("tab", texts::kOpenUrlRefused);
    return;
  }
  log_failure("tab", texts::kOpenUrlFailed, open_tab(app, caller.window_label, *url, true));
}

// Acts on the window's active tab, whichever view sent the command.
void ui_navigate_tab(shell::App& app, const std::string& window_label, const std::string& action) {
  auto view = active_tab_webview(app, window_label);
  if (!view) {
    core::append_log("NAV-FAIL", support::fill(texts::kNoActiveTab, {action, window_label}));
    return;
  }
  // The address goes in as an argument, not pasted into the script, so no character in it needs
  // escaping. The result is ignored, so "home" leaves no log line.
  if (action == "home") {
    (void)view->call({.body = texts::kHomeScript, .args = {{"url", core::start_url().href()}}});
    return;
  }
  const char* script = action == "back"      ? texts::kBackScript
                       : action == "forward" ? texts::kForwardScript
                       : action == "reload"  ? texts::kReloadScript
                                             : nullptr;
  if (!script) {
    core::append_log("NAV-FAIL", support::fill(texts::kUnknownNavigation, {action}));
    return;
  }
  // Success means that the script was handed over and run without an error, not that a page has
  // loaded.
  if (auto done = view->eval(script); done) {
    core::append_log("nav-ok", support::fill(texts::kNavigated, {action, window_label}));
  } else {
    core::append_log("NAV-FAIL", support::fill(texts::kNavigationFailed, {action, window_label, done.error()}));
    page_toast(app, view->label(), support::fill(texts::kNavigationToast, {support::isolate(done.error())}));
  }
}

void ui_new_window(shell::App& app) {
  if (auto r = create_browser_window(app, next_window_label(app), core::start_url()); !r)
    core::append_log("window", support::fill(texts::kNewWindowFailed, {r.error()}));
}

void ui_show_main_window(shell::App& app) { show_main_window(app); }

}  // namespace tabs
