// A fake shell, whose tab state is its own and empty, an isolated HOME, timed layout passes recorded instead of slept, and a
// temporary HOME for the log. Threads that hand work over are waited for with pump_until.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../isolated_home.h"
#include "core/page_log.h"
#include "files.h"
#include "log_entries.h"
#include "shell/fake/fake_app.h"
#include "support/url.h"
#include "tabs/browser_windows.h"
#include "tabs/layout.h"
#include "tabs/navigation_filter.h"
#include "tabs/page_commands.h"
#include "tabs/tab_model.h"
#include "tabs/tab_operations.h"
#include "temp_home.h"

namespace testsupport {

inline const std::string kStartPage = "https://erp.qelvora-group.test/web/login?redirect=%2Fqel%2Fcheckin";
inline const std::string kCompany = "https://erp.qelvora-group.test";

inline support::Url url(const std::string& text) { return *support::Url::parse(text); }

using LogEntry = std::pair<std::string, std::string>;

class TabsWorld : public testing::Test {
 protected:
  IsolatedHome home;  // no XDG folders or session bus: saved settings and autostart stay inside it
  ScopedEnv qel_url{"QEL_URL", std::nullopt};
  std::filesystem::path data_dir() const { return home.path() / "com.qelvora.desktop"; }
  shell::fake::FakeApp app;
  std::vector<std::pair<std::string, unsigned>> timed_passes;
  // Process-wide: the check runs on a thread of its own, which may outlive the test.
  static std::atomic<int>& update_checks() {
    static std::atomic<int> n{0};
    return n;
  }

  void SetUp() override {
    tabs::set_relayout_scheduler(
        [this](shell::App&, const std::string& label, unsigned ms) { timed_passes.emplace_back(label, ms); });
    update_checks() = 0;
    tabs::set_update_check_on_show(app, [](shell::App&) { ++update_checks(); });
    tabs::set_onboarding_check(nullptr, nullptr);
  }
  void TearDown() override {
    tabs::set_relayout_scheduler(nullptr);
    tabs::set_onboarding_check(nullptr, nullptr);
  }

  // A browser window with one tab on `first`.
  void make_window(const std::string& label, const std::string& first = kStartPage) {
    ASSERT_TRUE(tabs::create_browser_window(app, label, url(first)));
  }
  // Opens more tabs; the last one opened is active.
  void add_tabs(const std::string& window, int count) {
    for (int i = 0; i < count; ++i)
      ASSERT_TRUE(tabs::open_tab(app, window, url(kCompany + "/odoo/p" + std::to_string(i)), true));
  }
  std::vector<std::string> tab_labels(const std::string& window) {
    std::vector<std::string> out;
    for (const auto& t : tabs::window_tabs(app, window).value_or(tabs::WindowTabs{}).tabs) out.push_back(t.label);
    return out;
  }
  std::size_t active(const std::string& window) {
    return tabs::window_tabs(app, window).value_or(tabs::WindowTabs{}).active;
  }

  std::vector<LogEntry> log() const {
    return testsupport::parse_log_entries(read_file(data_dir() / "qel-desktop.log"));
  }
  std::vector<LogEntry> log_tagged(const std::string& tag) const {
    std::vector<LogEntry> out;
    for (auto& e : log())
      if (e.first == tag) out.push_back(e);
    return out;
  }

  // Pumps until `done` holds (work posted from other threads arrives late); false on time-out.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      app.pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Pumps until something posted from another thread ran.
  bool pump_posted(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (app.pump() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

}  // namespace testsupport
