/*
 * Tests browser windows from creation to second launch. Plain tables first cover titles, start
 * addresses and labels; the Windows fixture then drives the window functions against the fake
 * shell and reads back its windows, tabs, notifications and tagged log. Closing keeps the window
 * and its tabs, hiding it when a tray can bring it back and minimising it otherwise, and the later
 * tests check that showing and launching again undo either state. Work that finishes later, such
 * as update checks, is seen only after the loop has been pumped.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/startup.h"
#include "core/log.h"
#include "core/services.h"
#include "manifest/identity.h"
#include "support/tabs_world.h"
#include "tabs/tab_operations.h"

namespace {

using testsupport::kCompany;
using testsupport::kStartPage;
using testsupport::LogEntry;
using testsupport::ScopedEnv;
using testsupport::TabsWorld;

// The page title is trimmed and joined to the product name by an em dash. A blank title, or the
// placeholder of a new tab, leaves the product name alone.
TEST(WindowTitle, Table) {
  const std::string product = std::string("QEL Desktop ") + manifest::kVersion;
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Sales Orders  ", "Sales Orders \xE2\x80\x94 " + product},
      {"", product},
      {" \t ", product},
      {tabs::texts::kNewTab, product},
  };
  for (const auto& c : cases) EXPECT_EQ(tabs::window_title_text(c.in), c.out) << c.in;
}

// Surrounding spaces are dropped. Plain http, a foreign host, blank text and a missing value all
// fall back to the start page, so a bad setting cannot keep the window from having an address.
TEST(StartUrl, ResolveTable) {
  struct Case {
    std::optional<std::string> value;
    std::string out;
  } cases[] = {
      {"  https://erp.qelvora-group.test/odoo  ", "https://erp.qelvora-group.test/odoo"},
      {"https://staging-erp.qelvora-group.test", "https://staging-erp.qelvora-group.test"},
      {"http://erp.qelvora-group.test", kStartPage},
      {"   ", kStartPage},
      {"https://evil.test", kStartPage},
      {std::nullopt, kStartPage},
  };
  for (const auto& c : cases) EXPECT_EQ(core::resolve_start_url(c.value), c.out) << c.value.value_or("(none)");
}

TEST(StartUrl, ReadsQelUrlAfreshEachTime) {
  {
    // The inner block ends this override before the next one is set; the second call must see the
    // new value, so nothing may be cached.
    ScopedEnv env("QEL_URL", " https://erp.qelvora-group.test/x ");
    EXPECT_EQ(core::start_url().href(), "https://erp.qelvora-group.test/x");
  }
  ScopedEnv env("QEL_URL", "\xff");  // not valid Unicode: absent
  EXPECT_EQ(core::start_url().href(), kStartPage);
}

// Only the exact label "main" or the prefix "win-" counts, with case respected. The bare prefix is
// accepted, but "win" without the dash is not.
TEST(WindowLabels, BrowserWindowLabels) {
  for (const char* yes : {"main", "win-2", "win-"}) EXPECT_TRUE(tabs::is_browser_window_label(yes)) << yes;
  for (const char* no : {"settings", "register", "Main", "chrome-main", "tab-1", "win"})
    EXPECT_FALSE(tabs::is_browser_window_label(no)) << no;
}

class Windows : public TabsWorld {};

TEST_F(Windows, CreationBuildsWindowTabBarAndFirstTab) {
  make_window("main");
  auto w = app.fake_window("main");
  EXPECT_EQ(w->spec().title, std::string("QEL Desktop ") + manifest::kVersion);
  EXPECT_EQ(w->spec().width, 1440);
  EXPECT_EQ(w->spec().height, 900);
  EXPECT_EQ(w->spec().min_width, 1024);
  EXPECT_EQ(w->spec().min_height, 640);
  EXPECT_TRUE(w->spec().center);
  auto bar = app.fake_webview("chrome-main")->spec();
  EXPECT_EQ(bar.url, "/tabs.html");
  EXPECT_EQ(bar.background, (shell::Rgba{0, 59, 31, 255}));
  EXPECT_EQ(bar.browser_args, tabs::BROWSER_ARGUMENTS);
  // The bar spans the window's full width of 1440 and takes the top 38 units of its height.
  EXPECT_EQ(bar.size, (shell::Size{1440, 38}));
  EXPECT_EQ(tab_labels("main"), std::vector<std::string>{"tab-1"});
}

TEST_F(Windows, CreationFailuresAreReportedOnce) {
  app.fail_window_creation("no display");
  EXPECT_EQ(tabs::create_browser_window(app, "main", testsupport::url(kStartPage)).error(),
            "تعذّر إنشاء النافذة: no display");
  // A window that could not be made must leave no tab record behind.
  EXPECT_FALSE(tabs::window_tabs(app, "main"));
}

TEST_F(Windows, AWindowWhoseFirstTabFailedKeepsItsTabBar) {
  // Another web view holds the first tab's label, so that tab is refused.
  ASSERT_TRUE(app.create_window({.label = "other"}));
  shell::WebViewSpec taken;
  taken.label = "tab-1";
  ASSERT_TRUE(app.fake_window("other")->add_webview(taken));

  auto made = tabs::create_browser_window(app, "main", testsupport::url(kStartPage));
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with(tabs::texts::kTabRefused)) << made.error();
  ASSERT_NE(app.fake_webview("chrome-main"), nullptr);
  // The window stays registered with an empty tab list, which is what lets a later show repair it.
  ASSERT_TRUE(tabs::window_tabs(app, "main"));
  EXPECT_TRUE(tabs::window_tabs(app, "main")->tabs.empty());

  tabs::show_main_window(app);
  // The refused attempt used up number 1, so the tab added by showing the window is tab-2.
  EXPECT_EQ(tab_labels("main"), std::vector<std::string>{"tab-2"});
  EXPECT_EQ(app.fake_webview("chrome-main")->window_label(), "main");
}

TEST_F(Windows, CloseRequestHidesAndKeepsTabs) {
  make_window("main");
  // False means that the close was turned down: the window is hidden and lives on.
  EXPECT_FALSE(app.fake_window("main")->request_close());
  EXPECT_FALSE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(log_tagged("hide").back().second, tabs::texts::kCloseHides);
  EXPECT_FALSE(app.fake_webview("tab-1")->closed());
}

// Without a tray icon on the screen a hidden window could not be brought back: a close then
// minimises instead, and once a tray host shows the icon, hiding works again.
TEST_F(Windows, CloseWithoutATrayHostMinimisesInstead) {
  struct Case {
    const char* name;
    // A plain function pointer, so the closing actions below capture nothing and are handed the
    // app.
    void (*close)(shell::fake::FakeApp&);
    const char* hide_line;
    const char* minimise_line;
  } cases[] = {
      {"window's close button", [](shell::fake::FakeApp& a) { (void)a.fake_window("main")->request_close(); },
       tabs::texts::kCloseHides, tabs::texts::kCloseMinimises},
      {"its last tab", [](shell::fake::FakeApp& a) { tabs::close_tab(a, "main", 0); }, tabs::texts::kLastTabHides,
       tabs::texts::kLastTabMinimises},
  };
  make_window("main");
  auto w = app.fake_window("main");
  for (const auto& c : cases) {
    app.set_tray_host(false);
    // The previous case ends with the window hidden, so each one starts by showing it again.
    ASSERT_TRUE(w->show());
    const std::size_t lines = log_tagged("hide").size();
    c.close(app);
    // A minimised window still counts as visible; the two states are checked separately.
    EXPECT_TRUE(*w->is_visible()) << c.name;
    EXPECT_TRUE(*w->is_minimized()) << c.name;
    ASSERT_EQ(log_tagged("hide").size(), lines + 1) << c.name;
    EXPECT_EQ(log_tagged("hide").back().second, c.minimise_line) << c.name;

    app.set_tray_host(true);
    // Restored first, so that the second close starts from a normal window and the hiding is its
    // own effect.
    ASSERT_TRUE(w->unminimize());
    c.close(app);
    EXPECT_FALSE(*w->is_visible()) << c.name;
    EXPECT_EQ(log_tagged("hide").back().second, c.hide_line) << c.name;
    // Closing the last tab acts on the window and keeps the tab, so tab-1 is still there for the
    // next case.
    EXPECT_FALSE(app.fake_webview("tab-1")->closed()) << c.name;
  }
}

// A close that leaves nothing on the screen says once, ever, that the program goes on and how
// to end it; a close into the tray does not need to.
TEST_F(Windows, TheFirstCloseWithoutATraySaysTheProgramGoesOnOnce) {
  make_window("main");
  auto w = app.fake_window("main");
  // A close into the tray comes first, to show that it neither gives the notice nor uses it up.
  app.set_tray_host(true);
  (void)w->request_close();
  app.pump();
  EXPECT_TRUE(app.notifications().empty());
  app.set_tray_host(false);
  // Three closes, each from a restored window, must add up to a single notification.
  for (int close = 0; close < 3; ++close) {
    ASSERT_TRUE(w->show());
    ASSERT_TRUE(w->unminimize());
    (void)w->request_close();
    app.pump();
  }
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].title, tabs::texts::kStillRunningTitle);
  EXPECT_EQ(app.notifications()[0].body, tabs::texts::kStillRunning);
  // The marker file in the data directory is what carries "already told" over to later runs.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(core::app_data_dir()) / "closed-without-tray"))
      << "remembered past this run";
}

TEST_F(Windows, FindPrefersFocusedThenVisibleThenFirst) {
  make_window("main");
  make_window("win-2");
  ASSERT_TRUE(app.create_window({.label = "settings"}));
  (void)app.fake_window("win-2")->set_focus();
  EXPECT_EQ(tabs::find_browser_window(app)->label(), "win-2");
  (void)app.fake_window("main")->hide();
  (void)app.fake_window("win-2")->hide();
  (void)app.fake_window("settings")->set_focus();
  // Settings has the focus but is no browser window, and both browser windows are hidden, so the
  // choice falls to the first one, main. Once win-2 is shown, being visible outranks being first.
  EXPECT_EQ(tabs::find_browser_window(app)->label(), "main");
  (void)app.fake_window("win-2")->show();
  EXPECT_EQ(tabs::find_browser_window(app)->label(), "win-2");
  // Tab numbers run on across windows: main took tab-1, so the tab of win-2 is tab-2.
  EXPECT_EQ(tabs::primary_active_tab_webview(app)->label(), "tab-2");
}

// The show at 10000 starts a check. At 11199 only 1199 seconds have passed and nothing happens; at
// 11200 the full 1200 are reached and a second check starts.
TEST_F(Windows, ShowingThrottlesTheUpdateCheckTo1200Seconds) {
  make_window("main");
  auto checks_reach = [&](int n) { return pump_until([&] { return update_checks() == n; }); };
  tabs::show_main_window_at(app, 10'000);
  tabs::show_main_window_at(app, 11'199);
  EXPECT_TRUE(checks_reach(1));
  tabs::show_main_window_at(app, 11'200);
  EXPECT_TRUE(checks_reach(2));
  // Waiting for a count stops as soon as it is reached, so this pause gives a surplus third check
  // time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(update_checks(), 2);
}

TEST_F(Windows, ShowingAddsAStartTabOnlyToAWindowWithoutTabs) {
  // Created directly through the shell, so the window has neither tab bar nor tabs until it is
  // shown.
  ASSERT_TRUE(app.create_window({.label = "main", .visible = false}));
  app.fake_window("main")->set_minimized(true);
  tabs::show_main_window(app);
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_FALSE(*app.fake_window("main")->is_minimized());
  EXPECT_TRUE(*app.fake_window("main")->is_focused());
  EXPECT_EQ(tab_labels("main"), std::vector<std::string>{"tab-1"});
  // Showing again must not add another tab now that one exists.
  tabs::show_main_window(app);
  EXPECT_EQ(tab_labels("main"), std::vector<std::string>{"tab-1"});
}

TEST_F(Windows, ShowingWithoutAnyBrowserWindowMakesMain) {
  tabs::show_main_window(app);
  EXPECT_NE(app.fake_window("main"), nullptr);
  EXPECT_EQ(app.fake_webview("tab-1")->spec().url, kStartPage);
}

TEST_F(Windows, SetupMakesMainThenTheLoopLaysItOut) {
  ASSERT_TRUE(app.start(&app::setup_app, &app::on_run_event));
  const auto entries = log();
  // Stops the test before the subtractions below could wrap around on a short log.
  ASSERT_GE(entries.size(), 4u);
  // Entries are taken from the end because one more line follows "ready"; anything logged earlier
  // does not matter here.
  EXPECT_EQ(entries[entries.size() - 3], (LogEntry{"window", app::texts::kMainWindowCreated + kStartPage}));
  EXPECT_EQ(entries[entries.size() - 2], (LogEntry{"ready", app::texts::kReady}));
  EXPECT_EQ(timed_passes, (std::vector<std::pair<std::string, unsigned>>{{"main", 250}, {"main", 1200}}));
}

TEST_F(Windows, SetupGoesOnInTheTrayWhenMainCannotBeMade) {
  app.fail_window_creation("no display");
  // Start still succeeds: a failed main window is logged as FATAL, yet setup carries on to
  // "ready".
  ASSERT_TRUE(app.start(&app::setup_app, &app::on_run_event));
  const auto entries = log();
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries[entries.size() - 3],
            (LogEntry{"FATAL", app::texts::kMainWindowFailed + std::string("تعذّر إنشاء النافذة: no display")}));
  EXPECT_EQ(entries[entries.size() - 2].first, "ready");
}

// The window was visible at the first launch, so a second tab opens and becomes active at index 1.
// At the next launch it was hidden, so it is only shown and the count stays at two.
TEST_F(Windows, SecondLaunchOpensATabOnlyWhenTheWindowWasVisible) {
  make_window("main");
  app::on_second_instance(app, {"--ignored"}, "/tmp");
  EXPECT_EQ(tab_labels("main").size(), 2u);
  EXPECT_EQ(active("main"), 1u);
  EXPECT_EQ(log_tagged("single").back().second, app::texts::kSecondVisible);
  (void)app.fake_window("main")->hide();
  app::on_second_instance(app, {}, "/");
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(tab_labels("main").size(), 2u);
  EXPECT_EQ(log_tagged("single").back().second, app::texts::kSecondHidden);
}

// Where no tray takes the window, a close minimises it: a second launch then brings it back,
// as it would from the tray, and opens no tab.
TEST_F(Windows, SecondLaunchAfterAMinimisingCloseOnlyShowsTheWindow) {
  make_window("main");
  ASSERT_TRUE(app.fake_window("main")->minimize());
  // The fake reports a minimised window as visible, so visibility alone cannot decide whether to
  // open a tab.
  ASSERT_TRUE(*app.fake_window("main")->is_visible());
  app::on_second_instance(app, {}, "/");
  EXPECT_FALSE(*app.fake_window("main")->is_minimized());
  EXPECT_EQ(tab_labels("main").size(), 1u);
  EXPECT_EQ(log_tagged("single").back().second, app::texts::kSecondHidden);
}

// Wayland tells no program whether its window is minimised: a window counts as in front only
// when it has the focus, so that a launch after a minimising close shows it instead of opening
// a tab in a window nobody sees.
TEST_F(Windows, SecondLaunchWhereTheMinimisedStateIsUnknownOpensATabOnlyInAFocusedWindow) {
  make_window("main");
  auto window = app.fake_window("main");
  window->set_minimized_unknown(true);
  struct Case {
    bool focused;
    std::size_t tabs_after;
    const char* line;
  };
  // The unfocused case has to come first: it leaves one tab, and the focused case then adds the
  // second. Each launch ends with the window focused, so the state is set again for every case.
  for (const Case& c : {Case{false, 1, app::texts::kSecondHidden}, Case{true, 2, app::texts::kSecondVisible}}) {
    window->set_focused(c.focused);
    app::on_second_instance(app, {}, "/");
    EXPECT_EQ(tab_labels("main").size(), c.tabs_after) << c.focused;
    EXPECT_EQ(log_tagged("single").back().second, c.line) << c.focused;
    EXPECT_TRUE(*window->is_focused()) << c.focused;
  }
}

// The new window already brings its first tab. Counting it as hidden keeps the launch from opening
// a second one.
TEST_F(Windows, SecondLaunchWithoutAWindowMakesMainAndCountsAsHidden) {
  app::on_second_instance(app, {}, "/");
  EXPECT_NE(app.fake_window("main"), nullptr);
  EXPECT_EQ(tab_labels("main").size(), 1u);
  EXPECT_EQ(log_tagged("single").back().second, app::texts::kSecondHidden);
}

}  // namespace
