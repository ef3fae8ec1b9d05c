// The end of the process while other threads are in the middle of their work. Each case ends a
// child process; the parent looks at what the child left on disk.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/process_end.h"
#include "core/settings.h"
#include "platform/key_protection.h"
#include "support/executable.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "update/installer.h"

namespace {

using testsupport::read_file;
namespace fs = std::filesystem;

// Protection that takes its time, so that a save is caught half-way.
class SlowProtection : public platform::KeyProtection {
 public:
  std::atomic<bool> entered{false};
  support::Result<std::string> protect(std::string_view clear) override {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return std::string(platform::kProtectedPrefix) + "slow:" + std::string(clear);
  }
  support::Result<std::string> unprotect(std::string_view) override { return support::Err("not here"); }
};

// Starts a save on another thread and returns once it is under way (inside the protection).
void start_slow_save() {
  auto slow = std::make_shared<SlowProtection>();
  platform::install_key_protection(slow);
  std::thread([] {
    core::AgentConfig config;
    config.device_key = "k-7";
    config.device_name = "saved-late";
    (void)core::save_config(config);
  }).detach();
  while (!slow->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  return out;
}

TEST(ProcessEndDeathTest, ASettingsSaveUnderWayIsFinishedFirst) {
  struct Case {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"exit", [] { app::end_process(nullptr, 0); }},
      // The test program started again with nothing to run, which exits with 0.
      {"restart", [] { app::restart_process(nullptr, {support::executable_path().string(), "--gtest_filter=-*"}); }},
  };
  for (const auto& c : cases) {
    testsupport::TempHome home;
    EXPECT_EXIT(
        {
          start_slow_save();
          c.end();
        },
        testing::ExitedWithCode(0), "")
        << c.name;
    const auto saved = core::parse_config(read_file(core::config_path()));
    EXPECT_EQ(saved.device_name, "saved-late") << c.name;
    EXPECT_EQ(names_in(home.data_dir()), std::vector<std::string>{"qel-agent.json"})
        << c.name << ": no temporary file left";
  }
}

TEST(ProcessEndDeathTest, AnUpdateFileStillBeingWrittenIsRemoved) {
  testsupport::TempHome home;
  const fs::path target = home.path() / "qel-desktop";
  std::ofstream(target) << "the program";
  EXPECT_EXIT(
      {
        auto staged = update::StagedFile::create_next_to(target);
        if (!staged || !staged->write("half of the new")) std::_Exit(3);
        app::end_process(nullptr, 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"qel-desktop"});
  EXPECT_EQ(read_file(target), "the program");
}

}  // namespace

namespace {

// After a restart the old image's web and network processes are still children of this process;
// the new image reaps them, one that has ended already and one that ends a little later.
TEST(ProcessEndDeathTest, ChildrenOfTheFormerImageAreReaped) {
  EXPECT_EXIT(
      {
        const pid_t ended = ::fork();
        if (ended == 0) ::_exit(0);
        const pid_t later = ::fork();
        if (later == 0) {
          ::usleep(300'000);
          ::_exit(0);
        }
        ::usleep(50'000);
        const auto seen = app::current_children();
        if (std::count(seen.begin(), seen.end(), ended) != 1 || std::count(seen.begin(), seen.end(), later) != 1)
          ::_exit(3);
        app::reap_former_children();
        const auto gone = [](pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); };
        for (int i = 0; i < 200; ++i) {
          if (gone(ended) && gone(later)) ::_exit(0);
          ::usleep(25'000);
        }
        ::_exit(2);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
