#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "agent/agent_loop_texts.h"
#include "app/os_texts.h"
#include "app/startup.h"
#include "core/agent_status.h"
#include "core/log.h"
#include "core/services.h"
#include "manifest/identity.h"
#include "platform/desktop_windows.h"
#include "platform/fake/fake_platform.h"
#include "platform/screen_capture.h"
#include "shell/fake/fake_app.h"
#include "support/files.h"
#include "support/log_entries.h"
#include "support/panic.h"
#include "support/temp_home.h"
#include "tabs/layout.h"

using testsupport::TempHome;

namespace {

std::string log_text(const TempHome& home) { return testsupport::read_file(home.data_dir() / "qel-desktop.log"); }

// The messages of the log's lines, without time and tag.
std::vector<std::pair<std::string, std::string>> log_entries(const TempHome& home) {
  return testsupport::parse_log_entries(log_text(home));
}

TEST(PanicGuard, LogsThreadMessageAndLocation) {
  TempHome home;
  app::install_panic_hook();
  struct Case {
    std::string thread_name;
    bool main;
    std::function<void()> body;
    std::regex line;
  } cases[] = {
      {"agent", false, [] { support::panic("boom"); }, std::regex(R"(\[agent\] boom @ .*startup_test\.cpp:\d+)")},
      {"", false, [] { support::panic("lost"); }, std::regex(R"(\[unnamed\] lost @ .*startup_test\.cpp:\d+)")},
      {"", false, [] { throw 42; }, std::regex(R"(\[unnamed\] \? @ \?:0)")},
      {"", false, [] { throw std::runtime_error("plain"); }, std::regex(R"(\[unnamed\] plain @ \?:0)")},
  };
  for (auto& c : cases) {
    std::thread([&] {
      support::set_thread_name(c.thread_name);
      EXPECT_FALSE(support::guarded(c.body));
    }).join();
    const auto entries = log_entries(home);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().first, "PANIC");
    EXPECT_TRUE(std::regex_match(entries.back().second, c.line)) << entries.back().second;
  }
  support::set_panic_hook(nullptr);
}

TEST(PanicGuard, SpawnedThreadCarriesItsName) {
  TempHome home;
  app::install_panic_hook();
  ASSERT_TRUE(support::spawn("tray-status", [] { support::panic("from a named thread"); }));
  auto entries = log_entries(home);
  for (int i = 0; i < 200 && entries.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    entries = log_entries(home);
  }
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(entries.back().second.starts_with("[tray-status] from a named thread @ ")) << entries.back().second;
  support::set_panic_hook(nullptr);
}

TEST(PanicGuardDeathTest, MainThreadFailureEndsTheProcessWith101) {
  TempHome home;
  EXPECT_EXIT(
      {
        support::mark_main_thread();
        app::install_panic_hook();
        support::guarded([] { support::panic("setup failed"); });
      },
      testing::ExitedWithCode(101), "setup failed");
  const auto entries = log_entries(home);
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(entries.back().second.starts_with("[main] setup failed @ ")) << entries.back().second;
}

TEST(BootLine, NamesVersionPidAndExecutable) {
  std::string version = manifest::kVersion;  // its dots as dots
  for (std::size_t at = 0; (at = version.find('.', at)) != std::string::npos; at += 2) version.insert(at, "\\");
  const std::regex shape("qel-desktop " + version + R"( pid=(\d+) exe=(/.+))");
  std::smatch m;
  const std::string line = app::boot_line();
  ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
  EXPECT_EQ(std::stoi(m[1]), ::getpid());
  EXPECT_TRUE(std::filesystem::exists(m[2].str()));
}

// What start-up hands the OS services (every unit test runs with it, support/platform_setup.cpp):
// their errors are the table's texts, and the agent tells the permission's by them.
TEST(PlatformSetup, TheOsServicesSpeakTheProgramsTexts) {
  platform::set_up({app::platform_identity(), app::platform_texts()});
  EXPECT_EQ(platform::identity().identifier, "com.qelvora.desktop");
  EXPECT_EQ(platform::identity().package_name, "qel-desktop");
  testsupport::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-probe");
  testsupport::ScopedEnv backend("GDK_BACKEND", std::nullopt);
  auto windows = platform::make_system_desktop_windows()->list();
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), app::os_texts::kNoWindowPlaces);
  const std::string waiting = app::os_texts::kWaitingForPermission, refused = app::os_texts::kPermissionRefused;
  EXPECT_EQ(platform::capture_block_of(waiting), platform::CaptureBlock::WaitingForPermission);
  EXPECT_EQ(platform::capture_block_of(refused), platform::CaptureBlock::PermissionRefused);
  EXPECT_EQ(platform::capture_block_of(app::os_texts::kPortalGaveNoPicture), platform::CaptureBlock::NoBlock);
}

// Exit control runs in a child process: the quitting flag is process-wide and never cleared.
class ExitControlDeathTest : public testing::Test {
 protected:
  TempHome home;
};

TEST_F(ExitControlDeathTest, ExitRequestsArePreventedUntilQuitting) {
  EXPECT_EXIT(
      {
        shell::fake::FakeApp app;
        (void)app.start(nullptr, &app::on_run_event);
        // The framework's own request when the last window is gone, and a plain request: both refused.
        auto w = app.create_window({.label = "settings"});
        (void)(*w)->close();
        app.pump();
        app.request_exit(0);
        app.pump();
        if (app.exit_code()) std::_Exit(3);
        // The tray item quit: QUITTING, the tray icon removed, exit 0 let through.
        (void)app.create_tray({.id = app::kTrayId});
        app::quit_application(app);
        if (app.has_tray(app::kTrayId)) std::_Exit(4);
        app.pump();
        std::_Exit(app.exit_code() == 0 && core::quitting() ? 0 : 5);
      },
      testing::ExitedWithCode(0), "");
  const auto entries = log_entries(home);
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[entries.size() - 2], (std::pair<std::string, std::string>{"quit", app::texts::kQuit}));
  EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>{"exit", app::texts::kExitIntended}));
}

TEST_F(ExitControlDeathTest, RestartRequestGoesThroughWithoutQuittingOrLogLine) {
  EXPECT_EXIT(
      {
        shell::fake::FakeApp app;
        (void)app.start(nullptr, &app::on_run_event);
        app.restart();
        app.pump();
        std::_Exit(app.exit_code() == shell::kRestartCode && !core::quitting() && app.restarts() == 1 ? 0 : 6);
      },
      testing::ExitedWithCode(0), "");
  for (const auto& [tag, message] : log_entries(home)) EXPECT_NE(tag, "exit") << message;
}

TEST_F(ExitControlDeathTest, QuitEndsTheProcessAtOnceWhenTheLoopIsGone) {
  EXPECT_EXIT(
      {
        shell::fake::FakeApp app;
        app.close_loop();
        app::quit_application(app);
        std::_Exit(7);  // not reached: the quit sequence exits with 0 itself
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(ExitControlDeathTest, WatchdogEndsAHangingExitAfterTwoAndAHalfSeconds) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        shell::fake::FakeApp app;
        app::quit_application(app);
        // The orderly exit never runs (nobody pumps the loop); the watchdog must end the process.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        std::_Exit(8);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  const auto entries = log_entries(home);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>{"exit", app::texts::kWatchdog}));
}

// A signal ends the program as the tray's quit does, and the log says it was the signal.
TEST_F(ExitControlDeathTest, TerminateSignalRunsTheQuitSequenceUnderItsOwnLine) {
  for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}}) {
    SCOPED_TRACE(name);
    const int sig = signal;
    EXPECT_EXIT(
        {
          shell::AppConfig config;
          config.on_terminate_signal = &app::on_terminate_signal;
          shell::fake::FakeApp app(config);
          (void)app.start(nullptr, &app::on_run_event);
          app.terminate_signal(sig);
          app.pump();
          std::_Exit(app.exit_code() == 0 ? 0 : 9);
        },
        testing::ExitedWithCode(0), "");
    const auto entries = log_entries(home);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2],
              (std::pair<std::string, std::string>{"quit",
                                                   "إنهاء بالإشارة " + std::string(name) +
                                                       " (طلب إنهاء من خارج البرنامج: النظام أو الجلسة أو المستخدم)"}));
    EXPECT_EQ(entries.back().second, app::texts::kExitIntended);
  }
}

// Setup starts the agent thread, which lives as long as its process: run it in a child.
TEST(SetupDeathTest, RegistersAutostartStartsTheAgentAndLogsReadyAndTheLoopLayout) {
  TempHome home;
  EXPECT_EXIT(
      {
        tabs::set_relayout_scheduler([](shell::App&, const std::string&, unsigned) {});
        auto autostart = std::make_shared<platform::FakeAutostart>();
        platform::install_autostart(autostart);
        shell::fake::FakeApp app;
        app.refuse_shortcut("KeyS", "held by another program");
        if (!app.start(&app::setup_app, &app::on_run_event)) std::_Exit(2);
        // no settings file yet: autostart defaults to on
        if (!autostart->enabled) std::_Exit(3);
        // The tray icon with its menu, and the shortcuts that could be had, D to H in order.
        auto tray = app.tray(app::kTrayId);
        if (!tray || tray->menu.size() != 12 || tray->tooltip != "QEL Desktop") std::_Exit(5);
        std::string codes;
        for (const auto& k : app.shortcuts()) codes += k.code + " ";
        if (codes != "KeyD KeyE KeyA KeyH ") std::_Exit(6);
        // The agent's first pass finds it switched off (no settings file) and says so.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (core::agent_status().last_reason != agent::texts::kStopped) {
          if (std::chrono::steady_clock::now() > until) std::_Exit(4);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^تعذّر تسجيل Ctrl\\+Shift\\+S \\(مستخدم من تطبيق آخر\\): held by another program\n$");
  const auto entries = log_entries(home);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2], (std::pair<std::string, std::string>{"ready", app::texts::kReady}));
  EXPECT_EQ(entries.back().first, "layout");
  EXPECT_TRUE(entries.back().second.starts_with(app::texts::kLoopReady)) << entries.back().second;
}

// A tray icon that cannot be built ends setup before anything else starts.
TEST(SetupDeathTest, ATrayIconThatCannotBeBuiltIsASetupError) {
  TempHome home;
  EXPECT_EXIT(
      {
        tabs::set_relayout_scheduler([](shell::App&, const std::string&, unsigned) {});
        shell::fake::FakeApp app;
        (void)app.create_tray({.id = app::kTrayId});  // the id is taken
        auto done = app.start(&app::setup_app, &app::on_run_event);
        std::_Exit(!done && app.shortcuts().empty() ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
  for (const auto& [tag, message] : log_entries(home)) EXPECT_NE(tag, "ready") << message;
}

TEST(Notify, FailuresAreIgnored) {
  shell::fake::FakeApp app;
  core::notify(app, "QEL", "body");
  EXPECT_TRUE(app.notifications().empty()) << "shown by the event loop, not by the caller";
  app.pump();
  app.fail_notifications(true);
  core::notify(app, "QEL", "lost");
  app.pump();
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].body, "body");
}

}  // namespace
