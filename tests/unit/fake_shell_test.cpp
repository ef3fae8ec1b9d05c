#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/fake/fake_app.h"

namespace {

using shell::fake::FakeApp;

TEST(FakeShell, PostedWorkRunsInOrderIncludingWorkItPosts) {
  FakeApp app;
  std::vector<int> order;
  app.post([&] {
    order.push_back(1);
    app.post([&] { order.push_back(3); });
  });
  app.post([&] { order.push_back(2); });
  EXPECT_EQ(app.pump(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The virtual clock of post_after: each closure at its time, earliest first and ties in the order
// handed over, with what it posts right after it; one armed on the way that comes due within the
// same advance runs in it, at a time counted from its own run.
TEST(FakeShell, TimedWorkRunsWhenTheClockReachesItInOrder) {
  using std::chrono::milliseconds;
  FakeApp app;
  std::vector<std::string> order;
  ASSERT_TRUE(app.post_after(milliseconds(30), [&] { order.push_back("c30"); }));
  ASSERT_TRUE(app.post_after(milliseconds(10), [&] {
    order.push_back("a10");
    app.post([&] { order.push_back("a10-posted"); });
    app.post_after(milliseconds(15), [&] { order.push_back("a10+15"); });
  }));
  ASSERT_TRUE(app.post_after(milliseconds(10), [&] { order.push_back("b10"); }));
  ASSERT_TRUE(app.post_after(milliseconds(60), [&] { order.push_back("d60"); }));
  EXPECT_EQ(app.timers(),
            (std::vector<milliseconds>{milliseconds(30), milliseconds(10), milliseconds(10), milliseconds(60)}));
  EXPECT_EQ(app.pump(), 0);
  EXPECT_EQ(app.advance(milliseconds(9)), 0);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(app.advance(milliseconds(21)), 4);  // to 30 ms
  EXPECT_EQ(order, (std::vector<std::string>{"a10", "a10-posted", "b10", "a10+15", "c30"}));
  EXPECT_EQ(app.clock(), milliseconds(30));
  EXPECT_EQ(app.timers(), (std::vector<milliseconds>{milliseconds(60)}));
  EXPECT_EQ(app.advance(milliseconds(30)), 1);
  EXPECT_EQ(order.back(), "d60");
}

TEST(FakeShell, TimedWorkIsRefusedAndDroppedOnceExitHasBegun) {
  using std::chrono::milliseconds;
  FakeApp app;
  (void)app.start(nullptr, nullptr);
  bool ran = false;
  ASSERT_TRUE(app.post_after(milliseconds(10), [&] { ran = true; }));
  ASSERT_TRUE(app.request_exit(0));
  app.pump();
  EXPECT_FALSE(app.post_after(milliseconds(10), [] {}));
  EXPECT_EQ(app.advance(milliseconds(20)), 0);
  EXPECT_FALSE(ran);
  FakeApp closed;
  closed.close_loop();
  EXPECT_FALSE(closed.post_after(milliseconds(0), [] {}));
}

TEST(FakeShell, PostFailsOnceExitHasBegun) {
  FakeApp app;
  (void)app.start(nullptr, nullptr);
  EXPECT_TRUE(app.request_exit(0));
  app.pump();
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_FALSE(app.post([] {}));
  FakeApp closed;
  closed.close_loop();
  EXPECT_FALSE(closed.post([] {}));
  EXPECT_FALSE(closed.request_exit(0));
}

TEST(FakeShell, RunEventHandlerCanPreventExit) {
  FakeApp app;
  std::vector<std::optional<int>> seen;
  (void)app.start(nullptr, [&](shell::App&, shell::RunEvent& ev) {
    if (ev.kind() != shell::RunEventKind::ExitRequested) return;
    seen.push_back(ev.code());
    if (ev.code() != 5) ev.prevent_exit();
  });
  auto w = app.create_window({.label = "only"});
  ASSERT_TRUE(w);
  ASSERT_TRUE((*w)->close());  // the last window: the framework asks to exit without a code
  app.request_exit(1);
  app.pump();
  EXPECT_FALSE(app.exit_code());
  app.request_exit(5);
  app.pump();
  EXPECT_EQ(app.exit_code(), 5);
  EXPECT_EQ(seen, (std::vector<std::optional<int>>{std::nullopt, 1, 5}));
}

TEST(FakeShell, SetupErrorStopsTheStartAndRunFailsWith101) {
  FakeApp app;
  bool ready = false;
  auto failing = [](shell::App&) -> support::Result<> { return support::Err("tray"); };
  auto on_event = [&](shell::App&, shell::RunEvent& ev) { ready |= ev.kind() == shell::RunEventKind::Ready; };
  EXPECT_EQ(app.start(failing, on_event).error(), "tray");
  EXPECT_FALSE(ready);
  FakeApp other;
  EXPECT_EQ(other.run(failing, on_event), 101);
}

TEST(FakeShell, WindowsAndWebViewsAreFoundByLabelAndLabelsAreUnique) {
  FakeApp app;
  auto w = app.create_window({.label = "main", .width = 1200, .height = 800});
  ASSERT_TRUE(w);
  EXPECT_FALSE(app.create_window({.label = "main"}));
  ASSERT_TRUE((*w)->add_webview({.label = "chrome-main", .url = "/tabs.html"}));
  EXPECT_FALSE((*w)->add_webview({.label = "chrome-main"}));
  EXPECT_EQ(app.webview("chrome-main")->window_label(), "main");
  EXPECT_EQ(*app.webview("chrome-main")->url(), "qel://localhost/tabs.html");
  ASSERT_TRUE(app.webview("chrome-main")->close());
  EXPECT_EQ(app.webview("chrome-main"), nullptr);
  EXPECT_TRUE(app.webviews().empty());
}

TEST(FakeShell, NavigationFilterAndTitleHook) {
  FakeApp app;
  std::vector<std::string> titles;
  auto w = app.create_window({.label = "main"});
  ASSERT_TRUE(
      (*w)->add_webview({.label = "tab-1",
                         .url = "https://a.test/",
                         .navigation_filter = [](const std::string& u) { return u.find("__cmd") == std::string::npos; },
                         .title_hook = [&](const std::string& t) { titles.push_back(t); }}));
  auto v = app.fake_webview("tab-1");
  EXPECT_FALSE(v->navigate("https://a.test/__cmd?d=x"));
  EXPECT_EQ(*v->url(), "https://a.test/");
  EXPECT_TRUE(v->navigate("https://a.test/web"));
  EXPECT_EQ(*v->url(), "https://a.test/web");
  v->change_title("Home");
  EXPECT_EQ(titles, std::vector<std::string>{"Home"});
}

TEST(FakeShell, InvokeRepliesFromAnotherThread) {
  FakeApp app;
  app.set_invoke_handler([](const shell::InvokeRequest& req, shell::InvokeReply reply) {
    std::thread([req, reply] {
      if (req.command == "ok") reply(shell::Json{{"echo", req.args}});
      else reply(support::Err("no such command"));
    }).detach();
  });
  auto ok = app.invoke({.command = "ok", .args = {{"a", 1}}});
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((**ok)["echo"]["a"], 1);
  auto bad = app.invoke({.command = "bad", .args = shell::Json::object()});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->error(), "no such command");
}

TEST(FakeShell, TrayShortcutsAndCookies) {
  FakeApp app;
  std::string chosen;
  ASSERT_TRUE(app.create_tray(
      {.id = "qel-tray", .tooltip = "QEL Desktop", .on_menu = [&](const std::string& id) { chosen = id; }}));
  EXPECT_FALSE(app.create_tray({.id = "qel-tray"}));
  ASSERT_TRUE(app.set_tray_tooltip("qel-tray", "status"));
  EXPECT_FALSE(app.set_tray_tooltip("other", "x"));
  app.choose_tray_item("qel-tray", "quit");
  EXPECT_EQ(chosen, "quit");
  EXPECT_TRUE(app.remove_tray("qel-tray"));
  EXPECT_FALSE(app.remove_tray("qel-tray"));

  std::vector<shell::ShortcutState> states;
  const shell::ShortcutKeys keys{.ctrl = true, .shift = true, .code = "KeyS"};
  ASSERT_TRUE(app.register_shortcut(keys, [&](shell::ShortcutState s) { states.push_back(s); }));
  EXPECT_FALSE(app.register_shortcut(keys, [](shell::ShortcutState) {}));
  EXPECT_TRUE(app.press_shortcut(keys));
  EXPECT_TRUE(app.release_shortcut(keys));
  EXPECT_FALSE(app.press_shortcut({.ctrl = true, .code = "KeyS"}));
  EXPECT_EQ(states, (std::vector{shell::ShortcutState::Pressed, shell::ShortcutState::Released}));
  app.refuse_shortcut("KeyD", "held by another program");
  auto refused = app.register_shortcut({.ctrl = true, .shift = true, .code = "KeyD"}, [](shell::ShortcutState) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "held by another program");

  app.set_cookies("https://erp.test/", {{"session_id", "abc"}});
  std::vector<shell::Cookie> got;
  app.cookies_for("https://erp.test/", [&](support::Result<std::vector<shell::Cookie>> r) { got = *r; });
  EXPECT_TRUE(got.empty());  // answered on the loop, not inside the call
  app.pump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, "abc");
}

}  // namespace
