// The settings and registration windows: one of each, built as the pages need them, brought
// forward when open, and held to the program's own pages.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/dispatcher.h"
#include "support/tabs_world.h"
#include "tabs/tool_windows.h"

namespace {

using shell::Json;
using testsupport::LogEntry;

class ToolWindows : public testsupport::TabsWorld {};

TEST_F(ToolWindows, EachIsBuiltOnItsPageAndBroughtForwardWhenOpenedAgain) {
  struct Case {
    const char* label;
    const char* title;
    double width, height;
    // Empty means the window is given no minimum at all, as for settings; registration may not
    // shrink below 500 by 560.
    std::optional<double> min_width, min_height;
    bool center;
    std::vector<LogEntry> log;
  } cases[] = {
      {"settings", "إعدادات QEL Desktop", 560, 640, {}, {}, true, {}},
      {"register", "تسجيل الجهاز — QEL Desktop", 600, 660, 500, 560, true, {{"window", "فُتح معالج التسجيل"}}},
  };
  for (const auto& c : cases) {
    const std::string label = c.label;
    // Picks the opener by label, so both windows go through the same steps.
    auto open = [&] { label == "settings" ? tabs::open_settings_window(app) : tabs::open_register_window(app); };
    open();
    auto window = app.fake_window(label);
    ASSERT_TRUE(window) << label;
    const auto& ws = window->spec();
    EXPECT_EQ(ws.title, c.title);
    EXPECT_EQ(ws.width, c.width);
    EXPECT_EQ(ws.height, c.height);
    EXPECT_EQ(ws.min_width, c.min_width);
    EXPECT_EQ(ws.min_height, c.min_height);
    EXPECT_EQ(ws.center, c.center);
    EXPECT_EQ(ws.background, tabs::TAB_BG);
    // One web view fills the window and has the same label as the window, unlike a browser window
    // with its bar and tabs.
    ASSERT_EQ(window->webviews().size(), 1u);
    auto view = app.fake_webview(label);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->spec().url, "/" + label + ".html");
    EXPECT_EQ(view->spec().background, tabs::TAB_BG);
    EXPECT_EQ(view->spec().browser_args, tabs::BROWSER_ARGUMENTS);
    // These pages get neither the scripts added to tabs nor the hook that follows page titles, so
    // the window title stays as given.
    EXPECT_TRUE(view->spec().init_scripts.empty());
    EXPECT_FALSE(view->spec().title_hook);
    EXPECT_EQ(view->spec().size, *window->inner_size()) << "the page fills the window";

    // Hidden (the registration page hides itself) and opened again: the same window, shown.
    ASSERT_TRUE(window->hide());
    open();
    EXPECT_EQ(app.fake_window(label), window);
    EXPECT_TRUE(*window->is_visible());
    // The settings window reopened at the end of the first round is still there in the second,
    // hence 2.
    EXPECT_EQ(app.fake_windows().size(), (label == "settings" ? 1u : 2u));
    EXPECT_EQ(log_tagged("window"), c.log) << "built once, logged once";

    // The page follows the window's size; a close really closes, and the next open builds anew.
    window->fire(shell::WindowEvent(shell::WindowEventKind::Resized, {900, 700}));
    EXPECT_EQ(*view->size(), (shell::Size{900, 700}));
    // True means the close goes through. A browser window hides in some cases, but these are
    // destroyed and built again on demand.
    EXPECT_TRUE(window->request_close());
    EXPECT_TRUE(window->destroyed());
    open();
    ASSERT_TRUE(app.fake_window(label));
    EXPECT_NE(app.fake_window(label), window);
  }
  EXPECT_FALSE(tabs::find_browser_window(app)) << "neither is a browser window";
}

// The whole origin has to match. A port, a user name or a longer host that starts with "localhost"
// makes it a different one, while the path and the fragment are free.
TEST_F(ToolWindows, APageNeverLeavesTheProgramsOwnOrigin) {
  tabs::open_settings_window(app);
  auto view = app.fake_webview("settings");
  ASSERT_TRUE(view);
  struct Case {
    std::string url;
    bool allowed;
  } cases[] = {
      {"qel://localhost/settings.html", true},
      {"qel://localhost/register.html#x", true},
      {"qel://localhost:8080/settings.html", false},
      {"qel://localhost.evil.test/settings.html", false},
      {"qel://user@localhost/settings.html", false},
      {testsupport::kCompany + "/web/login", false},
      {"https://example.test/", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(view->navigate(c.url), c.allowed) << c.url;
  // Seven of the nine addresses are refused, and each refusal writes one line. The line names the
  // window and leaves out the address.
  EXPECT_EQ(log_tagged("nav").size(), 7u);
  EXPECT_EQ(log_tagged("nav")[0].second, "settings: رُفض تنقّل إلى صفحة خارج التطبيق");
}

TEST_F(ToolWindows, AFailedBuildIsLoggedAndTriedAgainNextTime) {
  app.fail_window_creation("no display");
  tabs::open_settings_window(app);
  tabs::open_register_window(app);
  EXPECT_EQ(log_tagged("window"), (std::vector<LogEntry>{{"window", "تعذّر فتح الإعدادات: no display"},
                                                         {"window", "تعذّر فتح معالج التسجيل: no display"}}));
  // Clears the failure set above. A failed build must leave nothing behind that would be mistaken
  // for an open window, so this attempt succeeds.
  app.fail_window_creation(std::nullopt);
  tabs::open_register_window(app);
  EXPECT_TRUE(app.window("register"));
}

TEST_F(ToolWindows, TheCommandsOpenThemFromTheirOwnThread) {
  app.set_invoke_handler(app::command_handler(app));
  // Three commands but two windows: `enroll_now` leads to the registration window as well.
  for (const char* name : {"open_settings_now", "open_register_now", "enroll_now"}) {
    auto r = app.invoke({name, Json::object(), "settings", "settings", "qel://localhost"});
    // Two layers: the outer one tells that the command was answered, the inner one whether it
    // succeeded. The refusal at the end of this test has the first without the second.
    ASSERT_TRUE(r && *r) << name;
    EXPECT_EQ(**r, Json(nullptr));
  }
  // Each command hands its step to the event loop from a thread of its own; wait for all three,
  // or a late one would post into the next test's world.
  int ran = 0;
  // The deadline keeps a lost step from hanging the test; the assertion after the loop then fails
  // instead.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ran < 3 && std::chrono::steady_clock::now() < end) {
    // Adds the number of steps the loop ran, which may be none while the threads are still
    // starting.
    ran += static_cast<int>(app.pump());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(ran, 3);
  ASSERT_TRUE(app.window("settings") && app.window("register"));
  EXPECT_EQ(app.fake_windows().size(), 2u);
  EXPECT_EQ(log_tagged("window").size(), 1u) << "the second open brought the registration window forward";
  // a company page may not open them
  auto refused = app.invoke({"open_register_now", Json::object(), "tab-1", "main", testsupport::kCompany});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
}

}  // namespace
