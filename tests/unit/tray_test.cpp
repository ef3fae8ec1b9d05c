// The tray menu and its actions, the status tooltip and the global shortcuts, against the fake shell.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/startup.h"
#include "app/tray.h"
#include "core/agent_status.h"
#include "core/shortcut_note.h"
#include "support/tabs_world.h"

namespace {

using testsupport::kCompany;
using testsupport::kStartPage;
using testsupport::TabsWorld;
using Mode = agent::CaptureMode;
using shell::ShortcutState;

// What the actions beyond windows and tabs were asked to do, in order.
struct Recorder {
  // Guards `calls`, because the update and enrolment actions run on threads of their own while the
  // test reads the list.
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string what) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(what));
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads go on
  // adding.
  std::vector<std::string> get() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class Tray : public TabsWorld {
 protected:
  // Shared with every action made below, so a task that ends after the test still has a recorder
  // to write to.
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  app::TrayActions actions() {
    auto r = rec;
    return {
        [r](shell::App&) { r->add("update"); },
        [r](shell::App&, Mode m, std::chrono::milliseconds wait) {
          // A wait other than zero is recorded as " shown", for a capture that has to give the
          // window time to appear. The tray item gives "capture window shown", the shortcut just
          // "capture window".
          r->add(std::string(m == Mode::Window ? "capture window" : "capture screen") + (wait.count() ? " shown" : ""));
        },
        [r](shell::App&) { r->add("register window"); },
        [r](shell::App&) { r->add("settings window"); },
        [r](shell::App&) { r->add("enroll"); },
        [r](shell::App&) { r->add("quit"); },
    };
  }
  void choose(const std::string& id) { app::on_tray_menu(app, id, actions()); }
  // The current addresses of the window's tabs, in tab order, so `back()` is the tab opened last.
  std::vector<std::string> urls(const std::string& window) {
    std::vector<std::string> out;
    for (const auto& label : tab_labels(window)) out.push_back(*app.fake_webview(label)->url());
    return out;
  }
};

TEST_F(Tray, MenuItemsInOrderWithTheirLabels) {
  struct Row {
    const char* id;
    const char* label;
  } want[] = {
      {"open", "فتح QEL"},
      {"checkin", "صفحة الحضور (Ctrl+Shift+H)"},
      {"newtab", "تبويب جديد (Ctrl+T)"},
      {"newwin", "نافذة جديدة (Ctrl+N)"},
      {"ai", "المساعد الذكي (Ctrl+Shift+A)"},
      {"capture", "التقط الآن (النافذة)"},
      {"", ""},
      {"enroll", "تسجيل هذا الجهاز\u2026"},
      {"settings", "الإعدادات ومفتاح الجهاز"},
      {"update", "التحقق من التحديثات"},
      {"", ""},
      {"quit", "إنهاء"},
  };
  const auto items = app::tray_menu_items();
  ASSERT_EQ(items.size(), std::size(want));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    // Rows with an empty id stand for separators; their label is not compared.
    const bool separator = std::string(want[i].id).empty();
    EXPECT_EQ(items[i].separator, separator);
    EXPECT_EQ(items[i].id, want[i].id);
    if (!separator) {
      EXPECT_EQ(items[i].label, want[i].label);
    }
    EXPECT_TRUE(items[i].enabled);
  }
  // Index 7 is the enrolment item, counting the first separator as 6.
  EXPECT_TRUE(items[7].label.ends_with("\xE2\x80\xA6"));  // one ellipsis character, not three stops

  const std::uint8_t pixel[4] = {1, 2, 3, 255};
  const auto spec = app::tray_spec(app, shell::Image{1, 1, pixel}, actions());
  EXPECT_EQ(spec.id, "qel-tray");
  EXPECT_EQ(spec.tooltip, "QEL Desktop");
  EXPECT_FALSE(spec.menu_on_left_click);
  ASSERT_TRUE(spec.icon);
  EXPECT_EQ(spec.icon->rgba, pixel);
  ASSERT_TRUE(app.create_tray(spec));
  app.choose_tray_item("qel-tray", "update");  // the icon's menu events reach the handler
  // The update runs on a thread of its own, so the record may come a moment after the choice; the
  // wait allows for that.
  EXPECT_TRUE(pump_until([&] { return rec->get() == std::vector<std::string>{"update"}; }));
}

// One item covers both cases: a hidden window is shown and focused with its tabs as they were, and
// a missing one is built anew with a single tab on the start page.
TEST_F(Tray, OpenShowsTheHiddenWindowAndCreatesAMissingOne) {
  make_window("main");
  ASSERT_TRUE(app.fake_window("main")->hide());
  choose("open");
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_TRUE(*app.fake_window("main")->is_focused());
  EXPECT_EQ(tab_labels("main").size(), 1u);

  (void)app.fake_window("main")->close();
  tabs::with_tab_registry(app, [](tabs::TabRegistry& r) { r.erase("main"); });  // its tabs went with it
  choose("open");
  ASSERT_TRUE(app.fake_window("main"));
  EXPECT_EQ(urls("main"), (std::vector<std::string>{kStartPage}));
}

// The hidden window is shown first and the page then opens as a new active tab beside the existing
// one, so that one keeps its page.
TEST_F(Tray, CheckinOpensTheAttendancePageOfTheServer) {
  make_window("main");
  ASSERT_TRUE(app.fake_window("main")->hide());
  choose("checkin");
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(urls("main").back(), kCompany + "/qel/checkin");
  EXPECT_EQ(active("main"), 1u);
}

TEST_F(Tray, NewTabOpensAnActiveTabOnTheStartPageAndTellsOfAFailure) {
  make_window("main", kCompany + "/odoo/a");
  ASSERT_TRUE(app.fake_window("main")->hide());
  choose("newtab");
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(urls("main"), (std::vector<std::string>{kCompany + "/odoo/a", kStartPage}));
  EXPECT_EQ(active("main"), 1u);
  // Gives a posted notification the chance to arrive, so that the empty list below means none was
  // sent.
  app.pump();
  EXPECT_TRUE(app.notifications().empty());

  // The next tab's web view cannot be made: its label is taken.
  auto other = app.create_window({.label = "settings"});
  // Tab numbers 1 and 2 are in use, so the next open will ask for tab-3. Labels are shared by the
  // whole app, so a view in a different window is enough to block it.
  ASSERT_TRUE((*other)->add_webview({.label = "tab-3", .url = "/settings.html"}));
  choose("newtab");
  app.pump();
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].title, "QEL");
  EXPECT_NE(app.notifications()[0].body.find("tab-3"), std::string::npos) << app.notifications()[0].body;
  // The refused tab was not added; the user learns of it from the notification instead.
  EXPECT_EQ(tab_labels("main").size(), 2u);
}

// The item needs a browser window and tries to make one. When that fails too, it ends there, with
// no tab and no notification.
TEST_F(Tray, NewTabWithoutAnyBrowserWindowDoesNothing) {
  app.fail_window_creation("no display");
  choose("newtab");
  EXPECT_TRUE(app.fake_windows().empty());
  app.pump();
  EXPECT_TRUE(app.notifications().empty());
}

// Numbers go to 2 and 3, the failed window uses up 4, and the next one is `win-5`. The failure
// reaches the user as a notification that carries the shell's reason.
TEST_F(Tray, NewWindowsTakeTheNextNumbersAndAFailureUsesItsNumberUp) {
  make_window("main");
  ASSERT_TRUE(app.fake_window("main")->hide());
  choose("newwin");
  choose("newwin");
  ASSERT_TRUE(app.fake_window("win-2"));
  ASSERT_TRUE(app.fake_window("win-3"));
  EXPECT_EQ(urls("win-3"), (std::vector<std::string>{kStartPage}));
  EXPECT_FALSE(*app.fake_window("main")->is_visible());  // the main window is not shown first

  app.fail_window_creation("cannot build the window");
  choose("newwin");
  app.pump();
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].title, "QEL");
  EXPECT_NE(app.notifications()[0].body.find("cannot build the window"), std::string::npos);
  app.fail_window_creation(std::nullopt);
  choose("newwin");
  EXPECT_TRUE(app.fake_window("win-5"));
}

// Of these items just the capture brings the window forward, as it needs something to photograph.
// Unknown and empty ids do nothing.
TEST_F(Tray, ItemsThatReachOtherWork) {
  make_window("main", kCompany + "/odoo/a");
  struct Case {
    const char* id;
    std::vector<std::string> calls;
    bool shows_window;
  } cases[] = {
      {"capture", {"capture window shown"}, true},
      {"enroll", {"register window"}, false},
      {"settings", {"settings window"}, false},
      {"quit", {"quit"}, false},
      {"nope", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    rec->calls.clear();
    // Hidden again for each row, so that a visible window afterwards can be put down to this item.
    ASSERT_TRUE(app.fake_window("main")->hide());
    choose(c.id);
    EXPECT_EQ(rec->get(), c.calls);
    EXPECT_EQ(*app.fake_window("main")->is_visible(), c.shows_window);
  }
  // None of the items opened a tab on the way.
  EXPECT_EQ(tab_labels("main").size(), 1u);
}

TEST_F(Tray, EnrollAndSettingsOpenTheirWindows) {
  make_window("main");
  // No actions are passed here, so the built-in ones run and real windows of the fake shell
  // appear, where the other tests record a name.
  app::on_tray_menu(app, "enroll");
  app::on_tray_menu(app, "settings");
  EXPECT_TRUE(app.fake_window("register"));
  EXPECT_TRUE(app.fake_window("settings"));
}

TEST_F(Tray, AiTogglesThePanelInTheActiveTab) {
  make_window("main", kCompany + "/odoo/a");
  ASSERT_TRUE(app.fake_window("main")->hide());
  choose("ai");
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  // The panel is switched by a plain script in the active tab, with no data to pass, so no script
  // call is recorded.
  EXPECT_EQ(app.fake_webview("tab-1")->evals(), (std::vector<std::string>{tabs::texts::kToggleAiScript}));
  EXPECT_TRUE(app.fake_webview("tab-1")->calls().empty());
}

// A second choice while the task runs is dropped, not queued. The gate holds the first task open
// for as long as the test needs to show that.
TEST_F(Tray, OneUpdateTaskAtATime) {
  // Shared with the tasks, which may end after the test.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> runs{0};
  };
  auto gate = std::make_shared<Gate>();
  auto a = actions();
  // Counts itself first and then blocks until the gate opens, so `runs` shows how many tasks have
  // started and not how many have ended.
  a.update_task = [gate](shell::App&) {
    ++gate->runs;
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
  };
  app::on_tray_menu(app, "update", a);
  // Waits until the first task is really running, since the second press has to fall inside its
  // run.
  ASSERT_TRUE(pump_until([&] { return gate->runs == 1; }));
  app::on_tray_menu(app, "update", a);  // pressed again while it runs: nothing more
  // Time for a wrongly started second task to count itself, as its thread would need a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gate->runs, 1);
  {
    // Set under the lock so that the waiting task cannot miss it between checking the flag and
    // going to sleep.
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  // Once it has ended, the item starts a new one.
  EXPECT_TRUE(pump_until([&] {
    // The end of the first task cannot be seen from here, so the item is pressed on each pass and
    // ignored until the task is over. The gate stays open, so later tasks end at once and more
    // than two may run; hence "at least 2".
    app::on_tray_menu(app, "update", a);
    return gate->runs >= 2;
  }));
}

// A stopped agent gets one fixed text, whatever its counts and last error say. A running one shows
// both counts, and a non-empty error adds the warning without its own words. The largest 64-bit
// count must be printed in full and unsigned.
TEST(TrayTooltip, TextForEveryAgentState) {
  struct Case {
    bool enabled;
    std::uint64_t uploaded, queued;
    const char* last_error;
    const char* want;
  } cases[] = {
      {true, 3, 0, "", "QEL Desktop — يعمل · مرفوع 3 · في الطابور 0"},
      {true, 0, 0, "", "QEL Desktop — يعمل · مرفوع 0 · في الطابور 0"},
      {true, 18446744073709551615u, 40, "network: down",
       "QEL Desktop — يعمل · مرفوع 18446744073709551615 · في الطابور 40 · ⚠ خطأ أخير مسجَّل"},
      {true, 1, 2, " ", "QEL Desktop — يعمل · مرفوع 1 · في الطابور 2 · ⚠ خطأ أخير مسجَّل"},  // a blank counts
      {false, 5, 5, "http 401", "QEL Desktop — الوكيل متوقف (لا مفتاح أو معطَّل)"},
      {false, 0, 0, "", "QEL Desktop — الوكيل متوقف (لا مفتاح أو معطَّل)"},
  };
  for (const auto& c : cases) {
    core::AgentStatus s;
    s.enabled = c.enabled;
    s.uploaded_count = c.uploaded;
    s.queued_count = c.queued;
    s.last_error = c.last_error;
    EXPECT_EQ(app::tray_tooltip_text(s), c.want);
  }
  // The separators are U+2014 and U+00B7 between spaces; the sign is U+26A0 without a selector.
  EXPECT_NE(std::string(app::tray_texts::kTooltipRunning).find(" \u2014 "), std::string::npos);
  EXPECT_NE(std::string(app::tray_texts::kTooltipRunning).find(" \u00B7 "), std::string::npos);
  EXPECT_EQ(std::string(app::tray_texts::kTooltipWarning), " \u00B7 \u26A0 خطأ أخير مسجَّل");
}

TEST_F(Tray, StatusPassFollowsTheAgentWhileTheIconExists) {
  // The status belongs to the whole process, so it is set from scratch here and cleared at the
  // end, or its values would leak into other tests.
  core::update_agent_status([](core::AgentStatus& s) {
    s = {};
    s.enabled = true;
    s.uploaded_count = 7;
    s.queued_count = 1;
  });
  app::tray_status_pass(app);  // no icon yet: nothing to set
  ASSERT_TRUE(app.create_tray(app::tray_spec(app, std::nullopt, actions())));
  app::tray_status_pass(app);
  EXPECT_EQ(app.tray("qel-tray")->tooltip, "QEL Desktop — يعمل · مرفوع 7 · في الطابور 1");
  EXPECT_TRUE(app.remove_tray("qel-tray"));  // as quit does
  app::tray_status_pass(app);
  // Three passes but one tooltip: the ones before the icon was made and after it was removed had
  // nothing to set.
  EXPECT_EQ(app.tooltips("qel-tray").size(), 1u);
  core::update_agent_status([](core::AgentStatus& s) { s = {}; });
}

// The passes come every 45 s of the loop's timer, the first 45 s from the start, until exit.
TEST_F(Tray, StatusPassesComeEvery45SecondsOnTheLoopsTimer) {
  core::update_agent_status([](core::AgentStatus& s) {
    s = {};
    s.enabled = true;
    s.uploaded_count = 3;
  });
  ASSERT_TRUE(app.create_tray(app::tray_spec(app, std::nullopt, actions())));
  // Starts the repeating timer and sets nothing at once, as the checks just before and at the
  // first interval show.
  app::start_tray_status(app);
  // `advance` moves the fake clock and returns how many timer steps ran. One millisecond short of
  // the interval gives 0, the missing millisecond gives 1, and two more intervals give 2, for
  // three tooltips in all.
  EXPECT_EQ(app.advance(app::kTrayStatusInterval - std::chrono::milliseconds(1)), 0);
  EXPECT_TRUE(app.tooltips("qel-tray").empty());
  EXPECT_EQ(app.advance(std::chrono::milliseconds(1)), 1);
  EXPECT_EQ(app.tooltips("qel-tray"), std::vector<std::string>{"QEL Desktop — يعمل · مرفوع 3 · في الطابور 0"});
  EXPECT_EQ(app.advance(2 * app::kTrayStatusInterval), 2);
  EXPECT_EQ(app.tooltips("qel-tray").size(), 3u);
  // After the exit the timer must be quiet, although the icon itself is still there.
  ASSERT_TRUE(app.request_exit(0));
  app.pump();
  EXPECT_EQ(app.advance(app::kTrayStatusInterval), 0);
  core::update_agent_status([](core::AgentStatus& s) { s = {}; });
}

// ---- shortcuts ----------------------------------------------------------------------------------

TEST(GlobalShortcuts, FiveCombinationsOfPhysicalKeysInOrder) {
  struct Row {
    const char* text;
    const char* code;
    // The braces are the place for the shell's reason. Just the first line guesses that another
    // program holds the keys.
    const char* line;
  } want[] = {
      {"Ctrl+Shift+S", "KeyS", "تعذّر تسجيل Ctrl+Shift+S (مستخدم من تطبيق آخر): {}"},
      {"Ctrl+Shift+D", "KeyD", "تعذّر تسجيل Ctrl+Shift+D: {}"},
      {"Ctrl+Shift+E", "KeyE", "تعذّر تسجيل Ctrl+Shift+E: {}"},
      {"Ctrl+Shift+A", "KeyA", "تعذّر تسجيل Ctrl+Shift+A: {}"},
      {"Ctrl+Shift+H", "KeyH", "تعذّر تسجيل Ctrl+Shift+H: {}"},
  };
  const auto table = app::global_shortcuts();
  ASSERT_EQ(table.size(), std::size(want));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].text, want[i].text);
    // The key is named by its physical position, so the combination does not depend on the
    // keyboard layout, and the match requires Alt to be up.
    EXPECT_EQ(table[i].keys, (shell::ShortcutKeys{.ctrl = true, .shift = true, .alt = false, .code = want[i].code}));
    EXPECT_EQ(table[i].failure_line, want[i].line);
  }
}

// One refusal must not stop the rest. In each round the refused key gets its line, the other four
// register in table order, and the refused one is taken up inside the program's windows.
TEST_F(Tray, ARefusedShortcutWritesItsLineAndTheOthersStillRegister) {
  struct Case {
    const char* code;
    const char* line;
  } cases[] = {
      {"KeyS", "تعذّر تسجيل Ctrl+Shift+S (مستخدم من تطبيق آخر): held by another program"},
      {"KeyD", "تعذّر تسجيل Ctrl+Shift+D: held by another program"},
      {"KeyE", "تعذّر تسجيل Ctrl+Shift+E: held by another program"},
      {"KeyA", "تعذّر تسجيل Ctrl+Shift+A: held by another program"},
      {"KeyH", "تعذّر تسجيل Ctrl+Shift+H: held by another program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A new app for every round, so neither the refusal nor the registered keys carry over.
    shell::fake::FakeApp fresh;
    fresh.refuse_shortcut(c.code, "held by another program");
    std::vector<std::string> lines;
    app::register_global_shortcuts(fresh, [&](const std::string& l) { lines.push_back(l); }, actions());
    EXPECT_EQ(lines, (std::vector<std::string>{c.line}));
    std::vector<std::string> codes;
    for (const auto& k : fresh.shortcuts()) codes.push_back(k.code);
    std::vector<std::string> others;
    // The expected list is the full order with the refused key left out; for KeyD that is S, E, A,
    // H.
    for (const char* code : {"KeyS", "KeyD", "KeyE", "KeyA", "KeyH"})
      if (std::string(code) != c.code) others.push_back(code);
    EXPECT_EQ(codes, others);
    // The desktop kept that one: it is taken inside the program's windows, and the settings say so.
    ASSERT_EQ(fresh.window_shortcuts().size(), 1u);
    EXPECT_EQ(fresh.window_shortcuts()[0].code, c.code);
    // The note kept for the settings names the refused combination. `c.code + 3` steps over "Key",
    // so "KeyS" gives "S".
    EXPECT_EQ(core::shortcut_note(),
              "لم يعطِ سطح المكتب هذه الاختصارات للجلسة كلها، فهي تعمل داخل نوافذ البرنامج فقط: Ctrl+Shift+" +
                  std::string(c.code + 3));
  }
  // With everything granted the note becomes empty again. It outlives the app object, so
  // registration has to clear what the last round left there.
  shell::fake::FakeApp granted;
  app::register_global_shortcuts(granted, nullptr, actions());
  EXPECT_TRUE(granted.window_shortcuts().empty());
  EXPECT_EQ(core::shortcut_note(), "");
}

// A Wayland session takes no key grabs: the lines say the session offers none, never that another
// program holds Ctrl+Shift+S.
TEST_F(Tray, ASessionWithoutGlobalShortcutsSaysSoForEach) {
  shell::fake::FakeApp fresh;
  fresh.offer_no_global_shortcuts("no grabs here");
  std::vector<std::string> lines;
  app::register_global_shortcuts(fresh, [&](const std::string& l) { lines.push_back(l); }, actions());
  // The same five keys with a different wording from a single refusal, including for Ctrl+Shift+S.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "تعذّر تسجيل Ctrl+Shift+S (الجلسة لا توفّر اختصارات عامة): no grabs here",
                       "تعذّر تسجيل Ctrl+Shift+D (الجلسة لا توفّر اختصارات عامة): no grabs here",
                       "تعذّر تسجيل Ctrl+Shift+E (الجلسة لا توفّر اختصارات عامة): no grabs here",
                       "تعذّر تسجيل Ctrl+Shift+A (الجلسة لا توفّر اختصارات عامة): no grabs here",
                       "تعذّر تسجيل Ctrl+Shift+H (الجلسة لا توفّر اختصارات عامة): no grabs here",
                   }));
  EXPECT_TRUE(fresh.shortcuts().empty());
  EXPECT_EQ(fresh.window_shortcuts().size(), 5u);
  // All five are listed in table order, joined by the Arabic comma and a space.
  EXPECT_EQ(core::shortcut_note(),
            "لم يعطِ سطح المكتب هذه الاختصارات للجلسة كلها، فهي تعمل داخل نوافذ البرنامج فقط: "
            "Ctrl+Shift+S، Ctrl+Shift+D، Ctrl+Shift+E، Ctrl+Shift+A، Ctrl+Shift+H");
}

// Where the desktop gives no keys, the five work inside the program's windows as they would
// everywhere.
TEST_F(Tray, WithoutGlobalKeysTheShortcutsActInsideTheWindows) {
  shell::fake::FakeApp& here = app;
  here.offer_no_global_shortcuts("no grabs here");
  make_window("main", kCompany + "/odoo/a");
  // No log function is passed although all five registrations fail, so a null one has to be
  // accepted.
  app::register_global_shortcuts(here, nullptr, actions());
  auto keys = [](const char* code) { return shell::ShortcutKeys{.ctrl = true, .shift = true, .code = code}; };
  ASSERT_TRUE(here.press_window_shortcut(keys("KeyS")));
  ASSERT_TRUE(here.press_window_shortcut(keys("KeyD")));
  // Read without waiting, because both captures are called straight from the key press. Enrolment
  // goes to a thread of its own and needs the wait further down.
  EXPECT_EQ(rec->get(), (std::vector<std::string>{"capture window", "capture screen"}));
  ASSERT_TRUE(here.press_window_shortcut(keys("KeyE")));
  EXPECT_TRUE(pump_until([&] { return rec->get().size() == 3; }));
  EXPECT_EQ(rec->get().back(), "enroll");
  ASSERT_TRUE(here.press_window_shortcut(keys("KeyA")));
  EXPECT_EQ(here.fake_webview("tab-1")->evals(), (std::vector<std::string>{tabs::texts::kToggleAiScript}));
  EXPECT_TRUE(here.fake_webview("tab-1")->calls().empty());
  ASSERT_TRUE(here.press_window_shortcut(keys("KeyH")));
  EXPECT_EQ(urls("main").back(), kCompany + "/qel/checkin");
}

// The shell reports both press and release. Acting on both would capture twice and switch the
// panel on and straight off again.
TEST_F(Tray, ShortcutsActOnThePressOnly) {
  make_window("main", kCompany + "/odoo/a");
  std::vector<std::string> lines;
  app::register_global_shortcuts(app, [&](const std::string& l) { lines.push_back(l); }, actions());
  ASSERT_TRUE(lines.empty());
  auto keys = [](const char* code) { return shell::ShortcutKeys{.ctrl = true, .shift = true, .code = code}; };

  for (const char* code : {"KeyS", "KeyD", "KeyE", "KeyA", "KeyH"}) ASSERT_TRUE(app.release_shortcut(keys(code)));
  // A wrongly started enrolment would record itself from its own thread, so it is given a moment
  // before the list is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(rec->get().empty());
  EXPECT_TRUE(app.fake_webview("tab-1")->evals().empty());
  EXPECT_TRUE(app.fake_webview("tab-1")->calls().empty());
  EXPECT_EQ(tab_labels("main").size(), 1u);

  ASSERT_TRUE(app.press_shortcut(keys("KeyS")));
  ASSERT_TRUE(app.press_shortcut(keys("KeyD")));
  // The modes differ by key: S takes the window and D the whole screen, neither with a wait.
  EXPECT_EQ(rec->get(), (std::vector<std::string>{"capture window", "capture screen"}));

  // Hidden first to show that this shortcut brings the window back before the enrolment starts;
  // the check-in key below is tested the same way.
  ASSERT_TRUE(app.fake_window("main")->hide());
  ASSERT_TRUE(app.press_shortcut(keys("KeyE")));  // the window first, then the enrolment on its own thread
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_TRUE(pump_until([&] { return rec->get().size() == 3; }));
  EXPECT_EQ(rec->get().back(), "enroll");

  ASSERT_TRUE(app.press_shortcut(keys("KeyA")));
  EXPECT_EQ(app.fake_webview("tab-1")->evals(), (std::vector<std::string>{tabs::texts::kToggleAiScript}));
  EXPECT_TRUE(app.fake_webview("tab-1")->calls().empty());

  ASSERT_TRUE(app.fake_window("main")->hide());
  ASSERT_TRUE(app.press_shortcut(keys("KeyH")));
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(urls("main").back(), kCompany + "/qel/checkin");
}

}  // namespace
