#include "tabs/navigation_filter.h"

#include <mutex>

#include "core/log.h"
#include "support/panic.h"
#include "support/url.h"
#include "tabs/page_commands.h"
#include "tabs/tab_model.h"

namespace tabs {
namespace {

std::mutex g_onboarding_mu;
std::function<bool()> g_onboarding_shown;
std::function<void(shell::App&)> g_onboarding_check;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a blank; "%XX" a byte; a "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void start_onboarding_check(shell::App& app) {
  std::function<bool()> shown;
  std::function<void(shell::App&)> check;
  {
    std::lock_guard lock(g_onboarding_mu);
    shown = g_onboarding_shown;
    check = g_onboarding_check;
  }
  if (!check || (shown && shown())) return;
  shell::App* handle = &app;
  if (!support::spawn("onboarding-check", [handle, check] { check(*handle); })) support::panic("failed to spawn thread");
}

}  // namespace

std::optional<std::string> form_query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    if (name != key) continue;
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

bool tab_navigation_filter(const TabFilterState& state, const std::string& text) {
  auto url = support::Url::parse(text);
  const std::string path = url ? url->path() : std::string();
  core::append_log("nav", state.tab_label + " " + path);
  if (!url) return false;
  if (url->scheme() == kDriveScheme) {
    (void)state.app->open_uri(text);
    return false;
  }
  if (path.starts_with(PAGE_CMD_PATH)) {
    const std::string payload = url->query() ? form_query_value(*url->query(), "d").value_or("") : std::string();
    decode_page_command(*state.app, state.window_label, state.tab_label, payload);
    return false;
  }
  // Held to its own host, and over https only: a plain-http page of the same host is refused too.
  if (!url->has_host() || url->host() != state.host || url->scheme() != "https") return false;
  if (path.starts_with("/web/login") || path.starts_with("/web/session/logout")) return true;
  start_onboarding_check(*state.app);
  return true;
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
