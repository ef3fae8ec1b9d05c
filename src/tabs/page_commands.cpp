#include "tabs/page_commands.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/address_rules.h"
#include "core/log.h"
#include "core/page_log.h"
#include "core/services.h"
#include "support/bidi.h"
#include "support/bound.h"
#include "support/fill.h"
#include "support/panic.h"
#include "support/url.h"
#include "support/utf8.h"
#include "tabs/browser_windows.h"
#include "tabs/downloads.h"
#include "tabs/load_failure.h"
#include "tabs/open_bounds.h"
#include "tabs/tab_model.h"
#include "tabs/tab_operations.h"

namespace tabs {
namespace {

std::mutex g_zoom_mu;
std::unordered_map<std::string, double> g_zoom;

// Counts a command from its post until it has run or been dropped with the loop.
support::Bound g_pending(kMaxPendingPageCommands);

std::optional<support::Url> company_url(std::string_view text) {
  auto normalised = core::allowed_company_url(text);
  if (!normalised) return std::nullopt;
  auto url = support::Url::parse(*normalised);
  if (!url) return std::nullopt;
  return *url;
}

std::optional<std::string> error_of(const support::Result<std::string>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}
std::optional<std::string> error_of(const support::Result<>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}

void zoom(shell::App& app, const PageCommand& cmd) {
  const ZoomDirection dir = cmd.a == "in" ? ZoomDirection::In : cmd.a == "out" ? ZoomDirection::Out : ZoomDirection::Reset;
  auto view = app.webview(cmd.tab_label);
  if (!view) return;
  const double next = next_zoom(zoom_level(cmd.tab_label), dir);
  if (!view->set_zoom(next)) return;
  {
    std::lock_guard lock(g_zoom_mu);
    g_zoom[cmd.tab_label] = next;
  }
  const long pct = std::lround(next * 100);
  (void)view->call({.body = texts::kZoomToastScript, .args = {{"percent", pct}}});
}

void page_log(const PageCommand& cmd, const std::string& tag, const std::string& message) {
  core::append_page_log(cmd.tab_label, tag, message);
}

std::optional<OpenClock::time_point> asked(const PageCommand& cmd) {
  return cmd.asked_at == OpenClock::time_point{} ? std::nullopt : std::optional(cmd.asked_at);
}

bool admit_open(shell::App& app, const PageCommand& cmd) { return admit_page_open(app, cmd.tab_label, asked(cmd)); }

bool one_of(const std::string& c, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), c) != names.end();
}

void open_in_tab(shell::App& app, const PageCommand& cmd, bool activate, const char* action) {
  auto url = company_url(cmd.a);
  if (!url) {
    page_log(cmd, "cmd", texts::kUrlRefused);
    return;
  }
  if (!admit_open(app, cmd)) return;
  auto opened = open_tab(app, cmd.window_label, *url, activate);
  if (opened) note_tab_opener(*opened, cmd.tab_label);
  report_open_result(app, cmd.tab_label, action, error_of(opened));
}

}  // namespace

void decode_page_command(shell::App& app, const std::string& window_label, const std::string& tab_label,
                         std::string_view payload) {
  auto cmd = parse_page_command(payload, window_label, tab_label);
  if (!cmd) {
    const char* line = cmd.error() == PageCommandError::TooLarge   ? texts::kTooLarge
                       : cmd.error() == PageCommandError::NotBase64 ? texts::kBadEncoding
                                                                    : texts::kBadJson;
    core::append_page_log(tab_label, "cmd", line);
    return;
  }
  core::append_page_log(tab_label, "cmd", support::fill(texts::kFromPage, {cmd->c, cmd->window_label}));
  cmd->asked_at = open_clock_now() - std::chrono::milliseconds(cmd->waited_ms);
  post_page_command(app, std::move(*cmd));
}

// Straight to the event loop: the command runs after the engine's callback has returned, and a
// flood neither starts threads nor queues without end.
void post_page_command(shell::App& app, PageCommand cmd) {
  auto slot = g_pending.take();
  if (!slot) {
    core::append_page_log(cmd.tab_label, "cmd", texts::kQueueFull);
    return;
  }
  shell::App* handle = &app;
  // A failed hand-over drops the command: the program is exiting.
  (void)app.post([handle, slot, cmd = std::move(cmd)] { run_page_command(*handle, cmd); });
}

std::size_t pending_page_commands() { return g_pending.running(); }

std::optional<PageCommand> early_key_command(const shell::PressedKey& key) {
  if (!key.ctrl || key.alt) return std::nullopt;
  const std::string& k = key.key;
  PageCommand cmd;
  if (k == "t") {
    cmd.c = key.shift ? "tab_reopen" : "tab_new";
  } else if (k == "w") {
    // No page yet, so nothing unsaved in it.
    cmd.c = "tab_close_current";
  } else if (k == "n") {
    cmd.c = key.shift ? "tab_duplicate" : "window_new";
  } else if (k == "tab") {
    cmd.c = "tab_cycle";
    if (key.shift) cmd.a = "prev";
  } else if (k == "=" || k == "+") {
    cmd = {.c = "zoom", .a = "in"};
  } else if (k == "-") {
    cmd = {.c = "zoom", .a = "out"};
  } else if (k == "0") {
    cmd = {.c = "zoom", .a = "reset"};
  } else if (k.size() == 1 && k[0] >= '1' && k[0] <= '9') {
    cmd = {.c = "tab_digit", .n = static_cast<std::uint64_t>(k[0] - '0')};
  } else {
    return std::nullopt;
  }
  return cmd;
}

bool take_early_key(shell::App& app, const std::string& window_label, const std::string& tab_label,
                    const shell::PressedKey& key) {
  auto cmd = early_key_command(key);
  if (!cmd) return false;
  cmd->window_label = window_label;
  cmd->tab_label = tab_label;
  cmd->asked_at = open_clock_now();
  core::append_log("cmd", support::fill(texts::kFromEarlyKey, {cmd->c, window_label}));
  post_page_command(app, std::move(*cmd));
  return true;
}

void run_page_command(shell::App& app, const PageCommand& cmd) {
  const std::string& c = cmd.c;
  // A page the user is not looking at, and has not pressed on, changes nothing in front of them:
  // it switches no tab, closes none, starts nothing over the window, and the tabs it opens stay
  // behind the one in front.
  const bool in_view = may_change_view(app, cmd.window_label, cmd.tab_label, asked(cmd));
  if (!in_view && one_of(c, {"tab_cycle", "tab_digit", "tab_close_current"})) {
    note_refused_switch(app, cmd.tab_label);
    return;
  }
  if (!in_view && one_of(c, {"window_new", "window_open_url", "open_external"})) {
    note_refused_open(app, cmd.tab_label);
    return;
  }
  if (c == "zoom") {
    zoom(app, cmd);
  } else if (c == "diag") {
    page_log(cmd, "diag", cmd.a);
  } else if (c == "probe") {
    page_log(cmd, "bridge", support::fill(texts::kProbe, {kWebViewFramework, cmd.a}));
  } else if (c == "tab_new") {
    if (!admit_open(app, cmd)) return;
    report_open_result(app, cmd.tab_label, texts::kActionNewTab,
                       error_of(open_tab(app, cmd.window_label, core::start_url(), in_view)));
  } else if (c == "tab_cycle") {
    auto entry = window_tabs(cmd.window_label);
    if (!entry) return;
    activate_tab(app, cmd.window_label, cycle_target(entry->tabs.size(), entry->active, cmd.a != "prev"));
  } else if (c == "tab_digit") {
    auto entry = window_tabs(cmd.window_label);
    if (!entry) return;
    if (auto index = digit_target(entry->tabs.size(), cmd.n)) activate_tab(app, cmd.window_label, *index);
  } else if (c == "tab_reopen") {
    if (!admit_open(app, cmd)) return;
    std::optional<support::Url> url;
    if (auto top = pop_closed_tab())
      if (auto parsed = support::Url::parse(*top)) url = *parsed;
    if (url) {
      report_open_result(app, cmd.tab_label, texts::kActionReopen,
                         error_of(open_tab(app, cmd.window_label, *url, in_view)));
    } else if (auto view = app.webview(cmd.tab_label)) {
      (void)view->eval(texts::kNothingToReopenScript);
    }
  } else if (c == "window_new") {
    if (!admit_open(app, cmd)) return;
    report_open_result(app, cmd.tab_label, texts::kActionNewWindow,
                       error_of(create_browser_window(app, next_window_label(), core::start_url())));
  } else if (c == "tab_open_url") {
    open_in_tab(app, cmd, in_view, texts::kActionOpenUrl);
  } else if (c == "tab_open_url_bg") {
    open_in_tab(app, cmd, false, texts::kActionOpenUrlBg);
  } else if (c == "window_open_url") {
    auto url = company_url(cmd.a);
    if (!url) {
      page_log(cmd, "cmd", texts::kUrlRefused);
      return;
    }
    if (!admit_open(app, cmd)) return;
    report_open_result(app, cmd.tab_label, texts::kActionNewWindow,
                       error_of(create_browser_window(app, next_window_label(), *url)));
  } else if (c == "tab_duplicate") {
    if (!admit_open(app, cmd)) return;
    std::optional<support::Url> url;
    if (auto view = app.webview(cmd.tab_label))
      if (auto current = view->url()) url = company_url(*current);
    report_open_result(app, cmd.tab_label, texts::kActionDuplicate,
                       error_of(open_tab(app, cmd.window_label, url ? *url : core::start_url(), in_view)));
  } else if (c == "open_external") {
    if (!core::is_web_url(cmd.a)) {
      page_log(cmd, "cmd", texts::kExternalRefused);
      return;
    }
    if (!admit_open(app, cmd)) return;
    (void)app.open_uri(cmd.a);
  } else if (c == "download_open") {
    open_finished_download(app, cmd.tab_label, cmd.n, cmd.a == "folder");
  } else if (c == "tab_close_current") {
    // The page's own tab, wherever it stands: never the one the user works in instead.
    if (auto own = tab_index_of(cmd.window_label, cmd.tab_label)) close_tab(app, cmd.window_label, *own);
  } else {
    page_log(cmd, "cmd", support::fill(texts::kUnknownCommand, {c}));
  }
}

void report_open_result(shell::App& app, const std::string& tab_label, std::string_view action,
                        const std::optional<std::string>& error) {
  if (!error) {
    core::append_page_log(tab_label, "open", support::fill(texts::kOpenOk, {action}));
    return;
  }
  core::append_page_log(tab_label, "OPEN-FAIL", support::fill(texts::kOpenFailLog, {action, *error}));
  page_toast(app, tab_label, support::fill(texts::kOpenFailToast, {action, support::isolate(*error)}));
}

void on_page_new_window(shell::App& app, const std::string& window_label, const std::string& tab_label,
                        const std::string& page_host, const std::string& url) {
  auto parsed = support::Url::parse(url);
  if (parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && parsed->has_host()) {
    const bool own = parsed->host() == page_host;
    post_page_command(app, {.c = own ? "tab_open_url" : "open_external",
                            .a = parsed->href(),
                            .window_label = window_label,
                            .tab_label = tab_label,
                            .asked_at = open_clock_now()});
    return;
  }
  // Only the scheme: a data: URL can be megabytes long.
  const std::string scheme = url.substr(0, std::min<std::size_t>(url.find(':'), 32));
  core::append_page_log(tab_label, "cmd", support::fill(texts::kNewWindowRefused, {tab_label, support::escape_control_characters(scheme)}));
}

void page_toast(shell::App& app, const std::string& webview_label, std::string_view message) {
  auto view = app.webview(webview_label);
  if (!view) return;
  (void)view->call({.body = texts::kToastScript, .args = {{"message", std::string(message)}}});
}

void toggle_ai_panel(shell::App& app) {
  show_main_window(app);
  if (auto view = primary_active_tab_webview(app)) (void)view->eval(texts::kToggleAiScript);
}

double next_zoom(double cur, ZoomDirection dir) {
  switch (dir) {
    case ZoomDirection::Reset:
      return 1.0;
    case ZoomDirection::In:
      for (double step : ZOOM_STEPS)
        if (step > cur + 0.001) return step;
      return ZOOM_STEPS.back();
    case ZoomDirection::Out:
      for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
        if (*it < cur - 0.001) return *it;
      return ZOOM_STEPS.front();
  }
  return 1.0;
}

double zoom_level(const std::string& tab_label) {
  std::lock_guard lock(g_zoom_mu);
  auto it = g_zoom.find(tab_label);
  return it == g_zoom.end() ? 1.0 : it->second;
}

void forget_zoom_level(const std::string& tab_label) {
  std::lock_guard lock(g_zoom_mu);
  g_zoom.erase(tab_label);
}

void reset_page_commands_for_tests() {
  {
    std::lock_guard lock(g_zoom_mu);
    g_zoom.clear();
  }
  reset_open_bounds_for_tests();
  reset_load_failures_for_tests();
  reset_downloads_for_tests();
  core::reset_page_log_for_tests();
}

}  // namespace tabs
