#include "app/launch_actions.h"

#include <array>
#include <mutex>

namespace app {
namespace {

constexpr std::array<std::string_view, 10> kNames = {"open",    "checkin", "newtab",   "newwin", "ai",
                                                     "capture", "enroll",  "settings", "update", "quit"};
// Far longer than any name; a peer's argument beyond it is not even compared.
constexpr std::size_t kMaxArgument = 64;

std::optional<std::string> known(std::string_view name) {
  if (name.size() > kMaxArgument) return std::nullopt;
  for (auto n : kNames)
    if (n == name) return std::string(n);
  return std::nullopt;
}

std::mutex g_start_mu;
std::optional<std::string> g_start_action;

}  // namespace

LaunchRequest launch_request(const std::vector<std::string>& args) {
  LaunchRequest out;
  constexpr std::string_view kOption = "--action", kOptionEq = "--action=";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == kOption) {
      out.has_action = true;
      if (i + 1 < args.size()) out.action = known(args[i + 1]);
      return out;
    }
    if (a.starts_with(kOptionEq)) {
      out.has_action = true;
      out.action = known(std::string_view(a).substr(kOptionEq.size()));
      return out;
    }
  }
  return out;
}

std::span<const std::string_view> launch_action_names() { return kNames; }

void run_launch_action(shell::App& app, const std::string& action, const TrayActions& actions) {
  if (!known(action)) return;
  if (action == "quit") {
    if (actions.quit_from_launch) actions.quit_from_launch(app);
    return;
  }
  on_tray_menu(app, action, actions);
}

void set_start_action(std::optional<std::string> action) {
  std::lock_guard lock(g_start_mu);
  g_start_action = std::move(action);
}

std::optional<std::string> take_start_action() {
  std::lock_guard lock(g_start_mu);
  return std::exchange(g_start_action, std::nullopt);
}

}  // namespace app
