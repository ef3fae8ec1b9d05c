// The navigation filter of every tab web view: page commands arrive as navigations to
// PAGE_CMD_PATH and are cancelled, `qeldrive` links go to the system, and a tab stays on its own
// host over https. It is meant for main-frame navigations; WebKitGTK asks it about frames' navigations
// too, which it cannot tell apart.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "tabs/page_command_codec.h"

namespace tabs {

inline constexpr const char* kDriveScheme = "qeldrive";

// What a tab's filter is bound to when the tab is opened; it never changes afterwards.
struct TabFilterState {
  shell::App* app = nullptr;
  std::string tab_label;
  std::string window_label;
  std::string host;  // the host of the tab's first URL; empty when it had none
};

// True lets the navigation go ahead.
bool tab_navigation_filter(const TabFilterState& state, const std::string& url);

namespace texts {
inline constexpr const char* kOwnPageNavigationRefused = "تنقّل خارج الصفحات المحلية أُلغي في {}: {}";
}  // namespace texts

// The views that show the program's own pages (tab bars, the tool windows) stay at the local
// origin, and nothing dropped on them loads there.
bool own_page_navigation_filter(const std::string& webview_label, const std::string& url);
shell::WebViewSpec& hold_to_local_pages(shell::WebViewSpec& spec);

void on_tab_title_changed(shell::App& app, const std::string& webview_label, const std::string& window_label,
                          const std::string& title);

// The enrolment flow plugs in here: whether the registration window was already offered, and the
// check that may offer it (run on its own thread after an ordinary page navigation).
void set_onboarding_check(std::function<bool()> shown, std::function<void(shell::App&)> check);
// Onboarding checks sleeping at the same time at most.
inline constexpr std::size_t kMaxOnboardingChecks = 4;

}  // namespace tabs
