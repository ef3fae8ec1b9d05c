// The user's texts held to a copy of their own (tests/user_texts.json, which the scenarios read
// too): the other tests compare with the program's constants, so a byte changed in one of these
// would pass them all.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/page_capture.h"
#include "app/tray.h"
#include "support/files.h"
#include "tabs/load_failure.h"
#include "tabs/open_bounds.h"
#include "tabs/page_commands.h"
#include "tabs/tab_operations.h"
#include "update/update_flow.h"

namespace {

nlohmann::json held() {
  const std::string text = testsupport::read_file(QEL_SOURCE_DIR "/tests/user_texts.json");
  if (text.empty()) ADD_FAILURE() << "tests/user_texts.json is missing or empty";
  return nlohmann::json::parse(text, nullptr, false);
}

// The text of a script that puts up a toast: its first argument, a single-quoted literal.
std::string toast_text(std::string_view script) {
  const std::string_view open = "toast('";
  const auto from = script.find(open);
  if (from == std::string_view::npos) return "(no toast in the script)";
  const auto to = script.find('\'', from + open.size());
  return std::string(script.substr(from + open.size(), to - from - open.size()));
}

// Each name of the copy, with what the program holds under it.
const std::map<std::string, std::string>& program_texts() {
  static const std::map<std::string, std::string> texts = {
      {"tabs::texts::kOpensBlockedToast", tabs::texts::kOpensBlockedToast},
      {"tabs::texts::kOutsideToast", tabs::texts::kOutsideToast},
      {"tabs::texts::kOpenFailToast", tabs::texts::kOpenFailToast},
      {"tabs::texts::kNavigationToast", tabs::texts::kNavigationToast},
      {"tabs::texts::kNothingToReopenScript", toast_text(tabs::texts::kNothingToReopenScript)},
      {"tabs::texts::kReasonRefused", tabs::texts::kReasonRefused},
      {"tabs::texts::kReasonNameLookup", tabs::texts::kReasonNameLookup},
      {"tabs::texts::kReasonTls", tabs::texts::kReasonTls},
      {"app::capture_texts::kFailed", app::capture_texts::kFailed},
      {"app::tray_texts::kShortcutsInWindowsOnly", app::tray_texts::kShortcutsInWindowsOnly},
      {"update::update_texts::kUpToDate", update::update_texts::kUpToDate},
      {"update::update_texts::kCheckFailed", update::update_texts::kCheckFailed},
      {"update::update_texts::kFailed", update::update_texts::kFailed},
      {"update::update_texts::kDeferred", update::update_texts::kDeferred},
      {"update::update_texts::kDeferredTitle", update::update_texts::kDeferredTitle},
      {"update::update_texts::kDeferredBody", update::update_texts::kDeferredBody},
      {"update::update_texts::kManaged", update::update_texts::kManaged},
      {"update::update_texts::kBusy", update::update_texts::kBusy},
  };
  return texts;
}

TEST(UserTexts, TheProgramHoldsEachTextOfTheCopy) {
  const nlohmann::json copy = held();
  ASSERT_TRUE(copy.is_object() && copy.contains("texts") && copy["texts"].is_object()) << "tests/user_texts.json";
  const auto& program = program_texts();
  for (const auto& [name, want] : copy["texts"].items()) {
    if (name.find("::") == std::string::npos) continue;  // the page layer's, for the node tests
    const auto it = program.find(name);
    if (it == program.end()) {
      ADD_FAILURE() << name << " is in the copy but not looked up here";
      continue;
    }
    EXPECT_EQ(it->second, want.get<std::string>()) << name;
  }
  // and nothing looked up here is missing from the copy
  for (const auto& [name, text] : program) EXPECT_TRUE(copy["texts"].contains(name)) << name;
}

TEST(UserTexts, TheTrayMenuReadsAsTheCopy) {
  const nlohmann::json copy = held();
  ASSERT_TRUE(copy.is_object() && copy.contains("trayMenu")) << "tests/user_texts.json";
  std::vector<std::vector<std::string>> menu;
  for (const auto& item : app::tray_menu_items())
    if (!item.separator) menu.push_back({item.id, item.label});
  EXPECT_EQ(menu, copy["trayMenu"].get<std::vector<std::vector<std::string>>>());
}

}  // namespace
