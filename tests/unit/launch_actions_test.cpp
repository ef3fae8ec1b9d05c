// A launch that names one of the tray menu's items (the desktop entry's actions), handed to the
// running program over the single-instance channel, against the fake shell.
#include <gtest/gtest.h>

#include <mutex>

#include "app/launch_actions.h"
#include "app/startup.h"
#include "app/tray.h"
#include "support/tabs_world.h"

namespace {

using testsupport::kCompany;
using testsupport::TabsWorld;

// Callbacks write here and the test polls it, so both sides take the lock, which lets a callback
// run on another thread.
struct Calls {
  std::mutex mu;
  std::vector<std::string> list;
  void add(std::string what) {
    std::lock_guard lock(mu);
    list.push_back(std::move(what));
  }
  // Returns a copy, so the caller can look at it after the lock is released while more entries
  // arrive.
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return list;
  }
};

// has_action says the option was present, action that its value matched a name exactly.
// "--action=Settings" therefore gives true with no action, which a launch must not treat like a
// plain start.
TEST(LaunchRequest, OnlyTheMenuItemsNamesAreActions) {
  const struct {
    std::vector<std::string> args;
    bool has_action;
    std::optional<std::string> action;
  } cases[] = {
      {{"qel-desktop"}, false, std::nullopt},
      {{"qel-desktop", "--other"}, false, std::nullopt},
      {{"qel-desktop", "--action=settings"}, true, "settings"},
      {{"qel-desktop", "--action", "newtab"}, true, "newtab"},
      {{"/x/qel-desktop", "--x", "--action=quit"}, true, "quit"},
      {{"qel-desktop", "--action"}, true, std::nullopt},
      {{"qel-desktop", "--action="}, true, std::nullopt},
      {{"qel-desktop", "--action=Settings"}, true, std::nullopt},
      {{"qel-desktop", "--action=settings\n"}, true, std::nullopt},
      {{"qel-desktop", "--action=open;quit"}, true, std::nullopt},
      {{"qel-desktop", "--action=" + std::string(100000, 'q')}, true, std::nullopt},
      {{"--action=quit"}, false, std::nullopt},  // argv[0] is the program, never an option
  };
  // Messages are cut to 40 characters because one row's argument holds 100000.
  for (const auto& c : cases) {
    const auto got = app::launch_request(c.args);
    EXPECT_EQ(got.has_action, c.has_action) << c.args.back().substr(0, 40);
    EXPECT_EQ(got.action, c.action) << c.args.back().substr(0, 40);
  }
  // Compares whole vectors, so a menu item that is added, renamed or reordered must change the
  // same way in launch_action_names. Separators are left out.
  std::vector<std::string> ids;
  for (const auto& item : app::tray_menu_items())
    if (!item.separator) ids.push_back(item.id);
  EXPECT_EQ(std::vector<std::string>(app::launch_action_names().begin(), app::launch_action_names().end()), ids);
}

class LaunchActions : public TabsWorld {
 protected:
  // Shared with the callbacks, each of which holds its own reference and so stays valid however
  // late it runs.
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  // The callbacks are matched by position: several have the same signature, so swapping two would
  // still compile and record the wrong name.
  app::TrayActions actions() {
    auto c = calls;
    return {
        [c](shell::App&) { c->add("update"); },
        [c](shell::App&, agent::CaptureMode m, std::chrono::milliseconds wait) {
          // A nonzero wait adds " shown", so "capture window shown" proves both the mode and the
          // delay.
          c->add(std::string(m == agent::CaptureMode::Window ? "capture window" : "capture screen") +
                 (wait.count() ? " shown" : ""));
        },
        [c](shell::App&) { c->add("register window"); },
        [c](shell::App&) { c->add("settings window"); },
        [c](shell::App&) { c->add("enroll"); },
        [c](shell::App&) { c->add("quit from the tray"); },
        [c](shell::App&) { c->add("quit from a launch"); },
    };
  }
  void launch(std::vector<std::string> args) { app::on_second_instance(app, args, "/", actions()); }
};

TEST_F(LaunchActions, EachEntryActionRunsItsMenuItemInTheRunningProgram) {
  make_window("main", kCompany + "/odoo/a");
  // Minimized first, so that open has something visible to undo.
  ASSERT_TRUE(app.fake_window("main")->minimize());
  launch({"qel-desktop", "--action=open"});
  EXPECT_FALSE(*app.fake_window("main")->is_minimized());
  EXPECT_EQ(tab_labels("main").size(), 1u);  // open is not a second launch's new tab

  launch({"qel-desktop", "--action=newtab"});
  EXPECT_EQ(tab_labels("main").size(), 2u);
  EXPECT_EQ(active("main"), 1u);

  // "enroll" must reach the register window callback, not the one recorded as "enroll", and "quit"
  // the launch's own quit.
  const struct {
    const char* action;
    const char* call;
  } cases[] = {
      {"settings", "settings window"},     {"enroll", "register window"},
      {"capture", "capture window shown"}, {"update", "update"},
      {"quit", "quit from a launch"},
  };
  for (const auto& c : cases) {
    launch({"qel-desktop", "--action", c.action});
    // Neighbouring rows expect different calls, so the previous row's last entry can't satisfy the
    // wait.
    EXPECT_TRUE(pump_until([&] { return !calls->get().empty() && calls->get().back() == c.call; })) << c.action;
    EXPECT_EQ(log_tagged("single").back().second, "تشغيل ثانٍ بالإجراء " + std::string(c.action) + " — تنفيذه");
  }
  // One entry per row: nothing ran twice, and open and newtab recorded nothing.
  EXPECT_EQ(calls->get().size(), std::size(cases));
}

TEST_F(LaunchActions, AnUnknownActionDoesNothingAtAll) {
  make_window("main", kCompany + "/odoo/a");
  // Hidden beforehand, so a launch that wrongly raised the window would show.
  ASSERT_TRUE(app.fake_window("main")->hide());
  launch({"qel-desktop", "--action=rm"});
  launch({"qel-desktop", "--action"});
  EXPECT_FALSE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(tab_labels("main").size(), 1u);
  EXPECT_TRUE(calls->get().empty());
  // Each of the two launches leaves one line, the missing value treated like the unknown name.
  const auto lines = log_tagged("single");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines.back().second, "تشغيل ثانٍ بإجراء غير معروف — لا يُنفَّذ شيء");
}

}  // namespace
