// The desktop entry's actions: a launch with "--action=NAME" (or "--action NAME") asks the
// running program for one item of the tray menu, so that a desktop without a tray still reaches
// every one of them. A second launch hands its arguments over the single-instance channel; only
// the names of the tray menu's items are taken from it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray.h"
#include "shell/shell.h"

namespace app {

// What a launch's arguments (argv[0] first) ask for.
struct LaunchRequest {
  bool has_action = false;            // "--action" was given
  std::optional<std::string> action;  // set only for a known name
};
LaunchRequest launch_request(const std::vector<std::string>& args);

// The names that a launch may ask for: the tray menu's item ids.
std::span<const std::string_view> launch_action_names();

// Runs a known action as the tray item of that id; quit logs that a launch asked for it.
void run_launch_action(shell::App& app, const std::string& action, const TrayActions& actions = default_tray_actions());

// Kept at start for the first instance: its own action runs once the loop is ready.
void set_start_action(std::optional<std::string> action);
std::optional<std::string> take_start_action();

}  // namespace app
