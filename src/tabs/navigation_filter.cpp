#include "tabs/navigation_filter.h"

#include <mutex>

#include "build_settings.h"
#include "core/log.h"
#include "core/page_log.h"
#include "shell/bridge.h"
#include "support/bound.h"
#include "support/fill.h"
#include "support/panic.h"
#include "support/url.h"
#include "tabs/load_failure.h"
#include "tabs/open_bounds.h"
#include "tabs/page_commands.h"
#include "tabs/tab_model.h"

namespace tabs {
namespace {

std::mutex g_onboarding_mu;
std::function<bool()> g_onboarding_shown;
std::function<void(shell::App&)> g_onboarding_check;

// A few checks sleeping at a time: a page that navigates in a loop would otherwise start a thread
// per navigation (with a device key the registration window is never offered, so the checks never
// stop). A navigation beyond the bound goes without a check of its own; one of those sleeping
// finds the same settings.
support::Bound g_onboarding_running(kMaxOnboardingChecks);

void start_onboarding_check(shell::App& app) {
  std::function<bool()> shown;
  std::function<void(shell::App&)> check;
  {
    std::lock_guard lock(g_onboarding_mu);
    shown = g_onboarding_shown;
    check = g_onboarding_check;
  }
  if (!check || (shown && shown())) return;
  auto slot = g_onboarding_running.take();
  if (!slot) return;
  shell::App* handle = &app;
  // No thread to spare: this navigation goes without its check, and the program goes on.
  // The slot is held by the thread until its check has run.
  (void)support::spawn("onboarding-check", [handle, check, slot] { check(*handle); });
}

}  // namespace

bool tab_navigation_filter(const TabFilterState& state, const std::string& text) {
  auto url = support::Url::parse(text);
  // A data: address is its whole content: only its scheme is written.
  const std::string path = !url ? std::string() : url->scheme() == "data" ? std::string("data:") : url->path();
  core::append_page_log(*state.app, state.tab_label, "nav", state.tab_label + " " + path);
  if (!url) return false;
  // What a page hands to a link with a download name: its own blob of its own origin, or a data:
  // address (which the engine shows in no tab, only saves). Saved only as the downloads allow.
  if (url->scheme() == "data") return true;
  if (url->scheme() == "blob") {
    auto inner = support::Url::parse(url->path());
    return inner && inner->scheme() == "https" && inner->has_host() && inner->host() == state.host;
  }
  if (url->scheme() == kDriveScheme) {
    // A program of the desktop starts for it: counted as the page's other opens are.
    if (!may_change_view(*state.app, state.window_label, state.tab_label))
      note_refused_open(*state.app, state.tab_label);
    else if (admit_page_open(*state.app, state.tab_label)) (void)state.app->open_uri(text);
    return false;
  }
  if (auto payload = navigation_command_payload(text)) {
    decode_page_command(*state.app, state.window_label, state.tab_label, *payload);
    return false;
  }
  // Held to its own host, and over https only: a plain-http page of the same host is refused too.
  if (!url->has_host() || url->host() != state.host || url->scheme() != "https") {
    if (url->has_host() && (url->scheme() == "https" || url->scheme() == "http"))
      note_refused_navigation(*state.app, state.tab_label, url->origin());
    return false;
  }
  if (path.starts_with("/web/login") || path.starts_with("/web/session/logout")) return true;
  start_onboarding_check(*state.app);
  return true;
}

bool own_page_navigation_filter(const std::string& webview_label, const std::string& url) {
  const std::string origin = shell::origin_of(url);
  if (!origin.empty() && origin == build_settings::kLocalOrigin) return true;
  core::append_log("nav", support::fill(texts::kOwnPageNavigationRefused,
                                        {webview_label, origin.empty() ? url.substr(0, url.find(':')) : origin}));
  return false;
}

shell::WebViewSpec& hold_to_local_pages(shell::WebViewSpec& spec) {
  spec.navigation_filter = [label = spec.label](const std::string& url) {
    return own_page_navigation_filter(label, url);
  };
  spec.accepts_drops = false;
  return spec;
}

void on_tab_title_changed(shell::App& app, const std::string& webview_label, const std::string& window_label,
                          const std::string& title) {
  handle_tab_title(app, webview_label, window_label, title);
}

void set_onboarding_check(std::function<bool()> shown, std::function<void(shell::App&)> check) {
  std::lock_guard lock(g_onboarding_mu);
  g_onboarding_shown = std::move(shown);
  g_onboarding_check = std::move(check);
}

}  // namespace tabs
