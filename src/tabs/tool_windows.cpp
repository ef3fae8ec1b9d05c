#include "tabs/tool_windows.h"

#include <memory>

#include "build_settings.h"
#include "core/log.h"
#include "support/fill.h"
#include "support/url.h"
#include "tabs/browser_windows.h"
#include "tabs/layout.h"
#include "tabs/tab_operations.h"

namespace tabs {
namespace {

struct ToolWindow {
  const char* label;
  const char* page;
  const char* title;
  double width, height;
  std::optional<double> min_width, min_height;
  bool center;
  const char* failed;
  const char* opened;  // nullptr: no line
};

const ToolWindow kSettings{kSettingsWindow,        "/settings.html", texts::kSettingsTitle, 560, 640, {}, {}, true,
                           texts::kSettingsFailed, nullptr};
const ToolWindow kRegister{
    kRegisterWindow,        "/register.html",      texts::kRegisterTitle, 600, 660, 500, 560, true,
    texts::kRegisterFailed, texts::kRegisterOpened};

void open_tool_window(shell::App& app, const ToolWindow& t) {
  if (auto existing = app.window(t.label)) {
    (void)existing->show();
    (void)existing->set_focus();
    focus_shown_page(app, t.label);
    return;
  }
  shell::WindowSpec ws;
  ws.label = t.label;
  ws.title = t.title;
  ws.width = t.width;
  ws.height = t.height;
  ws.min_width = t.min_width;
  ws.min_height = t.min_height;
  ws.center = t.center;
  ws.background = TAB_BG;
  auto created = app.create_window(ws);
  if (!created) {
    core::append_log("window", support::fill(t.failed, {created.error()}));
    return;
  }
  auto window = *created;
  const double s = window->scale_factor().value_or(1.0);
  const shell::Size fallback{round_size(t.width * s), round_size(t.height * s)};

  shell::WebViewSpec view;
  view.label = t.label;
  view.url = t.page;
  set_browser_arguments(view);
  view.background = TAB_BG;
  view.size = window->inner_size().value_or(fallback);
  // Our own pages only: a link or a script in them never shows another site in this window.
  view.navigation_filter = [label = std::string(t.label)](const std::string& url) {
    if (is_local_page_url(url)) return true;
    core::append_log("nav", support::fill(texts::kToolNavigationRefused, {label}));
    return false;
  };
  // The engine would load a link or file dropped on the page.
  view.accepts_drops = false;
  auto added = window->add_webview(view);
  if (!added) {
    (void)window->close();
    core::append_log("window", support::fill(t.failed, {added.error()}));
    return;
  }
  // The page fills the window and has its keys (Escape closes or hides the window), also when
  // the window is activated again; closing is left alone, so a close really closes.
  std::weak_ptr<shell::WebView> weak = *added;
  shell::App* handle = &app;
  window->set_event_handler([handle, weak, label = std::string(t.label)](shell::WindowEvent& e) {
    if (e.kind() == shell::WindowEventKind::Focused) focus_shown_page(*handle, label);
    if (e.kind() != shell::WindowEventKind::Resized) return;
    if (auto v = weak.lock()) (void)v->set_size(e.size());
  });
  focus_shown_page(app, t.label);
  if (t.opened) core::append_log("window", t.opened);
}

}  // namespace

bool is_local_page_url(const std::string& text) {
  static const auto local = support::Url::parse(build_settings::kLocalOrigin);
  auto url = support::Url::parse(text);
  if (!url || !local) return false;
  return url->scheme() == local->scheme() && url->host() == local->host() && url->port() == local->port() &&
         url->username().empty() && url->password().empty();
}

void open_settings_window(shell::App& app) { open_tool_window(app, kSettings); }
void open_register_window(shell::App& app) { open_tool_window(app, kRegister); }

}  // namespace tabs
