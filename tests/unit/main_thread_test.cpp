#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "app/startup.h"
#include "shell/fake/fake_app.h"
#include "support/files.h"
#include "support/log_entries.h"
#include "support/main_thread.h"
#include "support/panic.h"
#include "support/temp_home.h"
#include "support/url.h"
#include "tabs/downloads.h"
#include "tabs/open_bounds.h"
#include "tabs/page_commands.h"
#include "tabs/tab_model.h"
#include "tabs/tab_operations.h"

namespace {

using testsupport::TempHome;

struct EntryPoint {
  const char* name;
  std::function<void(shell::App&)> call;
};

// One of each kind of the tabs' main-thread state: the open rules, page commands, downloads, the
// tab registry's hooks and the tab operations.
const EntryPoint kEntryPoints[] = {
    {"tabs::admit_page_open", [](shell::App& app) { (void)tabs::admit_page_open(app, "tab-1"); }},
    {"tabs::check_blocked_burst", [](shell::App& app) { tabs::check_blocked_burst(app, "tab-1"); }},
    {"tabs::run_page_command",
     [](shell::App& app) { tabs::run_page_command(app, {.c = "diag", .tab_label = "tab-1"}); }},
    {"tabs::on_download_event", [](shell::App& app) { tabs::on_download_event(app, shell::DownloadEvent{}); }},
    {"tabs::handle_tab_title", [](shell::App& app) { tabs::handle_tab_title(app, "tab-1", "main", "a title"); }},
    {"tabs::open_tab",
     [](shell::App& app) {
       (void)tabs::open_tab(app, "main", *support::Url::parse("https://erp.example.test/"), true);
     }},
};

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

// A debug build: a call from another thread is logged through the panic hook and aborts.
TEST(MainThreadDeathTest, AMainThreadOnlyEntryPointCalledFromAnotherThreadAborts) {
  for (const auto& entry : kEntryPoints) {
    SCOPED_TRACE(entry.name);
    TempHome home;
    EXPECT_DEATH(
        {
          support::mark_main_thread();
          app::install_panic_hook();
          shell::fake::FakeApp app;
          std::thread([&] { entry.call(app); }).join();
          std::_Exit(0);
        },
        std::string("main thread only: ") + entry.name);
    const auto entries = testsupport::parse_log_entries(testsupport::read_file(home.data_dir() / "qel-desktop.log"));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().first, "PANIC");
    EXPECT_TRUE(entries.back().second.starts_with(std::string("[unnamed] main thread only: ") + entry.name + " @ "))
        << entries.back().second;
  }
}

#else

// A release build compiles the check to nothing.
TEST(MainThreadDeathTest, AReleaseBuildDoesNotCheck) {
  EXPECT_EXIT(
      {
        support::mark_main_thread();
        shell::fake::FakeApp app;
        std::thread([&] { kEntryPoints[0].call(app); }).join();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

#endif

// The same calls on the main thread, or before any thread was marked as the main one, go through.
TEST(MainThreadDeathTest, TheMainThreadAndAnUnmarkedProcessAreNotStopped) {
  TempHome home;
  EXPECT_EXIT(
      {
        support::mark_main_thread();
        shell::fake::FakeApp app;
        for (const auto& entry : kEntryPoints) entry.call(app);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        shell::fake::FakeApp app;
        for (const auto& entry : kEntryPoints) std::thread([&] { entry.call(app); }).join();
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
