/*
 * Checks how a window's area is split between the bar and its tabs, first as plain arithmetic on
 * sizes and scales, then on fake windows. The fixture's tests fire window events or call
 * relayout_window, then read back the web views' geometry, the "layout" log lines and the passes
 * requested in timed_passes. The last test uses the default scheduler instead and moves the fake
 * app's clock by hand.
 */
#include <gtest/gtest.h>

#include "support/tabs_world.h"
#include "tabs/tab_operations.h"

namespace {

using testsupport::TabsWorld;

// w and h are logical, the rest physical. At scale 1.5, 1920x1080 is 1280x720 logical; less the 38
// bar that leaves 682, and 38 * 1.5 gives the 57 pixel bar. Hidden tabs sit at -20000 times the
// scale.
TEST(Layout, PlanTable) {
  struct Case {
    shell::Size inner;
    double scale;
    double w, h;
    shell::Size bar, tab;
    int active_y, hidden_y;
  } cases[] = {
      {{1920, 1080}, 1.5, 1280, 682, {1920, 57}, {1920, 1023}, 57, -30000},
      {{1440, 900}, 1.0, 1440, 862, {1440, 38}, {1440, 862}, 38, -20000},
      {{800, 30}, 1.0, 800, 0, {800, 38}, {800, 0}, 38, -20000},               // under the bar's height
      {{1001, 701}, 1.25, 800.8, 522.8, {1001, 48}, {1001, 654}, 48, -25000},  // 47.5 rounds up
      {{0, 0}, 2.0, 0, 0, {0, 76}, {0, 0}, 76, -40000},
  };
  for (const auto& c : cases) {
    const auto p = tabs::plan_layout(c.inner, c.scale);
    EXPECT_DOUBLE_EQ(p.width, c.w) << c.inner.width << "x" << c.inner.height << "@" << c.scale;
    // Height is compared loosely because 701 / 1.25 - 38 need not be exact in floating point.
    EXPECT_NEAR(p.height, c.h, 1e-9);
    EXPECT_EQ(p.bar, c.bar);
    EXPECT_EQ(p.tab, c.tab);
    EXPECT_EQ(p.active_y, c.active_y);
    EXPECT_EQ(p.hidden_y, c.hidden_y);
  }
}

// Halves round away from zero, NaN becomes 0 and values beyond int stop at its limits; sizes also
// never go below 0.
TEST(Layout, RoundingAndClamping) {
  EXPECT_EQ(tabs::round_position(2.5), 3);
  EXPECT_EQ(tabs::round_position(-2.5), -3);
  EXPECT_EQ(tabs::round_position(std::nan("")), 0);
  EXPECT_EQ(tabs::round_position(1e12), INT_MAX);
  EXPECT_EQ(tabs::round_position(-1e12), INT_MIN);
  EXPECT_EQ(tabs::round_size(-4), 0);
  EXPECT_EQ(tabs::round_size(0.5), 1);
}

// The expected tab is 1920x1023, the window less the 57 pixel bar. A difference of 2 passes and 3
// is already a mismatch, in either dimension and direction.
TEST(Layout, ToleranceIsThreePhysicalPixels) {
  struct Case {
    shell::Size tab;
    bool mismatch;
  } cases[] = {
      {{1920, 1023}, false}, {{1918, 1023}, false}, {{1917, 1023}, true},
      {{1920, 1021}, false}, {{1920, 1026}, true},  {{1923, 1025}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tabs::layout_mismatch({1920, 1080}, 57, c.tab), c.mismatch) << c.tab.width << "x" << c.tab.height;
}

class WindowLayout : public TabsWorld {
 protected:
  // The base must be set up before windows and tabs are made in it.
  void SetUp() override {
    TabsWorld::SetUp();
    make_window("main");
    add_tabs("main", 2);  // tab-1, tab-2, tab-3 (active)
  }
  shell::Size size_of(const std::string& l) { return *app.fake_webview(l)->size(); }
  shell::Position pos_of(const std::string& l) { return *app.fake_webview(l)->position(); }
};

TEST_F(WindowLayout, ResizeAtScaleOnePointFivePlacesBarActiveAndHiddenTabs) {
  auto w = app.fake_window("main");
  // The resize event carries no scale here, so the window's own must be set before it fires.
  w->set_scale(1.5);
  w->fire(shell::WindowEvent(shell::WindowEventKind::Resized, {1920, 1080}));
  EXPECT_EQ(size_of("chrome-main"), (shell::Size{1920, 57}));
  EXPECT_EQ(pos_of("chrome-main"), (shell::Position{0, 0}));
  EXPECT_EQ(size_of("tab-3"), (shell::Size{1920, 1023}));
  EXPECT_EQ(pos_of("tab-3"), (shell::Position{0, 57}));
  for (const char* hidden : {"tab-1", "tab-2"}) {
    EXPECT_EQ(size_of(hidden), (shell::Size{1920, 1023})) << hidden;  // moved away, never shrunk
    EXPECT_EQ(pos_of(hidden), (shell::Position{0, -30000})) << hidden;
  }
  EXPECT_TRUE(log_tagged("layout").empty());
}

TEST_F(WindowLayout, ScaleChangeLaysOutAgain) {
  auto w = app.fake_window("main");
  // The new scale comes only with the event, and the empty size must not replace the window's 1440
  // width: the bar becomes 1440x76.
  w->fire(shell::WindowEvent(shell::WindowEventKind::ScaleChanged, {}, 2.0));
  EXPECT_EQ(size_of("chrome-main"), (shell::Size{1440, 76}));
  EXPECT_EQ(pos_of("tab-1"), (shell::Position{0, -40000}));
}

TEST_F(WindowLayout, FailedCallsAreCountedLoggedAndRetriedIn300ms) {
  // Drops the passes that creating the window requested, leaving only the retry to compare.
  timed_passes.clear();
  app.fake_webview("tab-2")->fail_geometry(true);
  tabs::relayout_window(app, "main");
  const auto lines = log_tagged("layout");
  ASSERT_EQ(lines.size(), 1u);
  // Two failed calls on one web view still make one line and one retry.
  EXPECT_EQ(lines[0].second, "2 نداء ترتيب فشل في main — إعادة محاولة");
  EXPECT_EQ(timed_passes, (std::vector<std::pair<std::string, unsigned>>{{"main", 300}}));
  app.fake_webview("tab-2")->fail_geometry(false);
  tabs::relayout_window(app, "main");
  EXPECT_EQ(timed_passes.size(), 1u);  // a pass that succeeds schedules nothing
}

TEST_F(WindowLayout, CreationSchedulesTwoTimedPasses) {
  // Both come from SetUp's make_window; adding two tabs requested no more.
  EXPECT_EQ(timed_passes, (std::vector<std::pair<std::string, unsigned>>{{"main", 250}, {"main", 1200}}));
}

TEST_F(WindowLayout, UnknownWindowsAndWindowsWithoutEntryAreLeftAlone) {
  // This window exists but has no tabs entry, while "nowhere" is no window at all.
  ASSERT_TRUE(app.create_window({.label = "settings"}));
  tabs::relayout_window(app, "settings");
  tabs::relayout_window(app, "nowhere");
  EXPECT_TRUE(log_tagged("layout").empty());
}

TEST(LayoutTimer, DefaultSchedulerRunsThePassOnTheLoopAfterItsDelay) {
  testsupport::TempHome home;
  shell::fake::FakeApp app;
  // Null selects the default scheduler, which puts a timer on the app's loop.
  tabs::set_relayout_scheduler(nullptr);
  tabs::schedule_relayout(app, "main", 20);
  EXPECT_EQ(app.timers(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(20)}));
  EXPECT_EQ(app.pump(), 0);  // nothing is posted before its time
  // 19 ms runs nothing; the next 1 ms reaches the 20 ms delay and runs exactly one task.
  EXPECT_EQ(app.advance(std::chrono::milliseconds(19)), 0);
  const int ran = app.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ran, 1);
  EXPECT_GE(app.clock(), std::chrono::milliseconds(20));
  // The timer fires once and is gone, and the pass set no new one.
  EXPECT_TRUE(app.timers().empty());
}

}  // namespace
