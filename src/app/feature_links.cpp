#include "app/feature_links.h"

#include <memory>

#include "agent/enrollment.h"
#include "tabs/browser_windows.h"
#include "tabs/navigation_filter.h"
#include "tabs/tool_windows.h"

namespace app {

FeatureLinks link_features() {
  agent::EnrollmentWindows windows;
  windows.has_active_tab = [](shell::App& a) { return tabs::primary_active_tab_webview(a) != nullptr; };
  windows.show_info = [](shell::App& a, const std::string& text) {
    if (auto view = tabs::primary_active_tab_webview(a))
      (void)view->call({.body = agent::enroll_texts::kInfoToastScript, .args = {{"text", text}}});
  };
  windows.show_failure = [](shell::App& a, const std::string& text) {
    if (auto view = tabs::primary_active_tab_webview(a))
      (void)view->call({.body = agent::enroll_texts::kFailureToastScript, .args = {{"text", text}}});
  };
  windows.open_register_window = &tabs::open_register_window;
  agent::set_enrollment_windows(std::move(windows));
  auto onboarding = std::make_shared<agent::Onboarding>();
  tabs::set_onboarding_check([onboarding] { return onboarding->shown(); },
                             [onboarding](shell::App& a) { onboarding->check(a); });
  return {onboarding};
}

}  // namespace app
