/*
 * Creates browser windows and handles their life afterwards: closing, showing again, focus and
 * title. Each window has an entry in the tab registry under its label, a tab bar web view whose
 * label is derived from that label, and its page tabs. Window events come back through one
 * handler, which relayouts, puts the window away or returns focus to the page. Showing the main
 * window reuses an existing browser window where there is one, and may also start an update check
 * on its own thread.
 */
#include "tabs/browser_windows.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "build_settings.h"
#include "core/address_rules.h"
#include "core/log.h"
#include "core/services.h"
#include "manifest/identity.h"
#include "support/env.h"
#include "support/panic.h"
#include "support/trim.h"
#include "tabs/layout.h"
#include "tabs/navigation_filter.h"
#include "tabs/page_script.h"
#include "tabs/tab_model.h"
#include "tabs/tab_operations.h"

namespace tabs {
namespace {

// Kept in the app's state. The mutex guards only the check function; the time of the last check
// has no lock and relies on staying on one thread.
struct WindowsState {
  std::atomic<std::uint64_t> next_window_number{1};
  std::uint64_t last_show_update_check = 0;  // main thread only
  std::mutex update_check_mu;
  std::function<void(shell::App&)> update_check_on_show;
};

// The function is copied under the lock and run outside it, so a slow check never blocks
// set_update_check_on_show, and replacing the function does not disturb a check under way. With
// none set, nothing is started.
void start_update_check_on_show(shell::App& app) {
  auto& state = app.state<WindowsState>();
  std::function<void(shell::App&)> check;
  {
    std::lock_guard lock(state.update_check_mu);
    check = state.update_check_on_show;
  }
  if (!check) return;
  shell::App* handle = &app;
  if (!support::spawn("update-on-show", [handle, check] { check(*handle); })) support::panic("failed to spawn thread");
}

}  // namespace

// A tab bar label such as "chrome-win-2" does not begin with "win-", so it is not taken for a
// numbered window.
bool is_browser_window_label(const std::string& label) { return label == kMainWindow || label.starts_with("win-"); }

std::string tab_bar_label(const std::string& window_label) { return "chrome-" + window_label; }

// fetch_add returns the value before the addition, so the first call gives 1 + 1, "win-2". The
// counter is atomic, so simultaneous calls get different numbers.
std::string next_window_label(const shell::App& app) {
  return "win-" + std::to_string(app.state<WindowsState>().next_window_number.fetch_add(1) + 1);
}

shell::WebViewSpec& set_browser_arguments(shell::WebViewSpec& spec) {
  spec.browser_args = BROWSER_ARGUMENTS;
  return spec;
}

// Runs in a fixed order: window, registry entry, event handler, first tab, tab bar. A failure
// after the first step returns an error but does not close the window here.
support::Result<> create_browser_window(shell::App& app, const std::string& label, const support::Url& url) {
  shell::WindowSpec ws;
  ws.label = label;
  ws.title = window_title_text("");
  ws.width = kWindowWidth;
  ws.height = kWindowHeight;
  ws.min_width = kWindowMinWidth;
  ws.min_height = kWindowMinHeight;
  ws.center = true;
  auto created = app.create_window(ws);
  if (!created) return support::Err(texts::kWindowRefused + created.error());
  const auto& window = *created;

  // The entry comes before the handler and the first tab, which look the window up by label. An
  // entry already under this label is kept as it is.
  with_tab_registry(app, [&](TabRegistry& r) { r.try_emplace(label); });

  shell::App* handle = &app;
  // The label is captured by value because the handler outlives this call; app is held by pointer
  // and must outlive the window.
  window->set_event_handler([handle, label](shell::WindowEvent& ev) { on_browser_window_event(*handle, label, ev); });

  // The company page first: its web process is the one the user waits for, and the bar's own
  // process would start ahead of it. The bar asks for the tab list once its page is up. A
  // first tab that fails still gets its bar: later tabs of this window need one.
  auto tab = open_tab(app, label, url, true);

  // Sizes are in physical pixels and are divided by the scale to get logical ones: 2400 at scale 2
  // is 1200, multiplied back to 2400 for the bar. The fallback width is already logical, so both
  // cases can share the later multiplication.
  const double s = window->scale_factor().value_or(1.0);
  const auto inner = window->inner_size();
  const double width = inner ? inner->width / s : kWindowWidth;
  shell::WebViewSpec bar;
  bar.label = tab_bar_label(label);
  bar.url = kTabBarPage;
  bar.init_scripts = {tab_bar_script()};
  set_browser_arguments(bar);
  hold_to_local_pages(bar);
  bar.background = kTabBarBackground;
  // The bar's height is fixed: a larger text scale would cut its chips at the bottom.
  bar.zoom_ignores_text_scale = true;
  bar.position = {0, 0};
  bar.size = {round_size(std::max(width, 0.0) * s), round_size(TAB_BAR_HEIGHT * s)};
  if (auto added = window->add_webview(bar); !added) return support::Err(texts::kTabBarRefused + added.error());
  // The first tab's error is reported only now, once the bar is in place.
  if (!tab) return support::Err(tab.error());
  // The tab's own news went out before the bar was there.
  emit_tabs_changed(app, label);
  schedule_relayout(app, label, kFirstPassMs);
  schedule_relayout(app, label, kSecondPassMs);
  return {};
}

namespace {

// Remembered in the data folder, so that it is said once and not on every start.
void tell_still_running_once(shell::App& app) {
  // A marker that cannot be checked counts as absent, and one that cannot be written is not an
  // error, so in those cases the message is repeated next time.
  const std::filesystem::path marker = std::filesystem::path(core::app_data_dir()) / "closed-without-tray";
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return;
  std::filesystem::create_directories(marker.parent_path(), ec);
  std::ofstream(marker) << "told\n";
  core::append_log("window", texts::kStillRunningLog);
  core::notify(app, texts::kStillRunningTitle, texts::kStillRunning);
}

}  // namespace

// Without a tray icon the window is minimised instead of hidden, so that the user still has a way
// to bring it back.
void put_window_away(shell::App& app, shell::Window& window, const char* hide_line, const char* minimise_line) {
  if (app.tray_shown()) {
    core::append_log("hide", hide_line);
    (void)window.hide();
  } else {
    core::append_log("hide", minimise_line);
    (void)window.minimize();
    tell_still_running_once(app);
  }
}

void on_browser_window_event(shell::App& app, const std::string& label, shell::WindowEvent& event) {
  switch (event.kind()) {
    case shell::WindowEventKind::Resized:
    case shell::WindowEventKind::ScaleChanged: relayout_window(app, label); break;
    case shell::WindowEventKind::CloseRequested:
      // While quitting, the close goes through; otherwise it is cancelled and the window lives on
      // with its tabs.
      if (core::quitting()) break;
      event.prevent_close();
      if (auto window = app.window(label)) put_window_away(app, *window, texts::kCloseHides, texts::kCloseMinimises);
      break;
    case shell::WindowEventKind::Focused:
      // Activated again (unminimised, raised, clicked): a click into the tab bar may have kept
      // the focus there.
      focus_shown_page(app, label);
      break;
    default: break;
  }
}

void show_main_window(shell::App& app) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock before 1970 gives a negative count, which would become a huge number as unsigned, so
  // it is taken as 0.
  show_main_window_at(app, now > 0 ? static_cast<std::uint64_t>(now) : 0);
}

// Takes the time in seconds as an argument. The steps run from the update check to raising a
// window, and a new main window is created only when no browser window exists.
void show_main_window_at(shell::App& app, std::uint64_t now) {
  std::uint64_t& last = app.state<WindowsState>().last_show_update_check;
  // If the clock was set back, the plain unsigned difference would wrap to a huge value and start
  // a check at once; 0 holds it off.
  const std::uint64_t since = now >= last ? now - last : 0;
  if (since >= kShowUpdateCheckInterval) {
    // Set even when no check function is installed, so the interval counts from this showing
    // either way.
    last = now;
    start_update_check_on_show(app);
  }
  if (auto window = find_browser_window(app)) {
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    const std::string label = window->label();
    auto entry = window_tabs(app, label);
    // A window can be there without tabs, for instance after its first tab failed to open; it then
    // gets the start page instead of focus.
    if (entry && !entry->tabs.empty()) {
      focus_shown_page(app, label);
      return;
    }
    (void)open_tab(app, label, core::start_url(), true);
    return;
  }
  (void)create_browser_window(app, kMainWindow, core::start_url());
}

// Replaces any earlier function; an empty one turns the check off.
void set_update_check_on_show(const shell::App& app, std::function<void(shell::App&)> check) {
  auto& state = app.state<WindowsState>();
  std::lock_guard lock(state.update_check_mu);
  state.update_check_on_show = std::move(check);
}

// For a browser window the focus goes to its active tab; any other label is looked up as the label
// of a web view itself.
void focus_shown_page(shell::App& app, const std::string& window_label) {
  auto view = is_browser_window_label(window_label) ? active_tab_webview(app, window_label) : app.webview(window_label);
  if (view) (void)view->focus();
}

// Prefers the focused window, then a visible one, then the first listed, so hidden or minimised
// windows are still found. A state that cannot be read counts as no.
std::shared_ptr<shell::Window> find_browser_window(const shell::App& app) {
  std::vector<std::shared_ptr<shell::Window>> browsers;
  for (auto& w : app.windows())
    if (is_browser_window_label(w->label())) browsers.push_back(w);
  if (browsers.empty()) return nullptr;
  for (auto& w : browsers)
    if (w->is_focused().value_or(false)) return w;
  for (auto& w : browsers)
    if (w->is_visible().value_or(false)) return w;
  return browsers.front();
}

std::shared_ptr<shell::WebView> primary_active_tab_webview(const shell::App& app) {
  auto window = find_browser_window(app);
  if (!window) return nullptr;
  return active_tab_webview(app, window->label());
}

std::string window_title_text(const std::string& title) {
  std::string product = std::string(manifest::kProductName) + " " + manifest::kVersion;
  const std::string_view t = support::trim_white_space(title);
  // Blank titles and the new tab's own title add nothing, so the product name and version stand
  // alone.
  if (t.empty() || t == texts::kNewTab) return product;
  // The bytes are an em dash in UTF-8: " Orders " becomes "Orders", the dash, then the product
  // name and version.
  return std::string(t) + " \xE2\x80\x94 " + product;
}

void update_window_title(shell::App& app, const std::string& label) {
  auto title = with_tab_registry(app, [&](TabRegistry& r) -> std::optional<std::string> {
    auto it = r.find(label);
    // The index test also covers a window with no tabs, where active 0 is not below size 0; the
    // title is then left unchanged.
    if (it == r.end() || it->second.active >= it->second.tabs.size()) return std::nullopt;
    return it->second.tabs[it->second.active].title;
  });
  if (!title) return;
  if (auto window = app.window(label)) (void)window->set_title(window_title_text(*title));
}

}  // namespace tabs
