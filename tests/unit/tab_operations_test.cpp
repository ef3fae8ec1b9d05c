/*
 * Drives the tab operations against a fake shell and checks what each leaves behind: the tab list,
 * the active index, the events sent to the tab bar, web view geometry and the log. Tests act on
 * the fixture's `app`, whose window `main` has its bar in the web view `chrome-main`. Setup sends
 * events and writes log lines too, so counts are noted just before the step under test. Tab
 * numbers rise in the order of opening, and literal labels rely on that order. The last two tests
 * feed in failed loads and ended web processes and read the document handed back for the tab.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/services.h"
#include "core/settings.h"
#include "manifest/identity.h"
#include "support/fill.h"
#include "support/tabs_world.h"
#include "tabs/load_failure.h"
#include "tabs/page_script.h"
#include "tabs/tab_operations.h"

namespace {

using testsupport::kCompany;
using testsupport::kStartPage;
using testsupport::ScopedEnv;
using testsupport::TabsWorld;
using testsupport::url;
using Labels = std::vector<std::string>;

class TabOps : public TabsWorld {
 protected:
  // Tabs tab-1, tab-2, tab-3 in `main`, on company pages; the last is active.
  void three_tabs() {
    // The two added tabs load /odoo/p0 and /odoo/p1, so index 0 is page a, index 1 is p0 and index
    // 2 is p1. Later tests build their expected addresses from this.
    make_window("main", kCompany + "/odoo/a");
    add_tabs("main", 2);
  }
  // A running total since the window was made, so tests compare it with a count taken just before
  // the step. Window `main` must exist, or there is no `chrome-main` to ask.
  std::size_t bar_events() { return app.fake_webview("chrome-main")->emits().size(); }
  // Needs at least one event already sent, since it reads the back of the list.
  shell::Json last_event() { return app.fake_webview("chrome-main")->emits().back().second; }
};

// Closing a tab before the active one lowers the active index by one, and closing one after it
// leaves the index alone. Closing the active tab hands its place to the next tab, or to the new
// last tab when none follows.
TEST_F(TabOps, CloseOrdersTable) {
  struct Case {
    std::size_t active, close;
    std::vector<std::size_t> left;  // A, B, C as 0, 1, 2
    // Counted in the list as it is after the close. In {2, 0} C is at 2, A goes, and C is found at
    // 1; in {1, 0} B moves from 1 to 0.
    std::size_t new_active;
  } cases[] = {
      {0, 0, {1, 2}, 0},  // A active, close A: B takes its place
      {2, 2, {0, 1}, 1},  // C active, close C: the new last tab
      {2, 0, {1, 2}, 1},  // C active, close A: C stays active
      {0, 2, {0, 1}, 0},  // A active, close C: A stays active
      {1, 0, {1, 2}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "active " << c.active << " close " << c.close);
    // Null in the first round, when there is nothing to clear away yet.
    if (auto w = app.fake_window("main")) {
      // a fresh window each round, its tabs gone with it
      for (auto& v : w->webviews()) (void)v->close();
      (void)w->close();
      // The registry's list for `main` is dropped as a separate step after the shell's window, so
      // the next round does not start with the two tabs left over from this one.
      tabs::with_tab_registry(app, [](tabs::TabRegistry& r) { r.erase("main"); });
    }
    three_tabs();
    // The labels are read back instead of written out because all rounds share one app, and the
    // table speaks in positions rather than tab numbers.
    const Labels abc = tab_labels("main");
    ASSERT_EQ(abc.size(), 3u);
    Labels left;
    for (std::size_t i : c.left) left.push_back(abc[i]);
    tabs::activate_tab(app, "main", c.active);
    // Taken after the activation, which sends an event of its own that must not be counted as the
    // close's.
    const std::size_t before = bar_events();
    tabs::close_tab(app, "main", c.close);
    EXPECT_EQ(tab_labels("main"), left);
    EXPECT_EQ(active("main"), c.new_active);
    // One event for the whole close, even when a new tab becomes active as part of it; the next
    // two lines check that it already describes the state after the close.
    ASSERT_EQ(bar_events(), before + 1);
    EXPECT_EQ(last_event()["active"], c.new_active);
    EXPECT_EQ(last_event()["tabs"].size(), 2u);
    EXPECT_EQ(app.fake_webview(abc[c.close]), nullptr);
    // The log gives the number of tabs left and the index that is active afterwards, not the one
    // before. For {2, 0} that is 2 left and 1 active.
    EXPECT_EQ(log_tagged("tab").back().second,
              "أُغلق " + abc[c.close] + " — بقي 2، النشط " + std::to_string(c.new_active));
    // Index 0 was opened on page a, and index 2 on p1, hence the "- 1". Popping also takes this
    // round's page off the stack before the next round closes another.
    EXPECT_EQ(*tabs::pop_closed_tab(app),
              kCompany + "/odoo/" + (c.close == 0 ? "a" : "p" + std::to_string(c.close - 1)));
  }
}

// With one tab left, a close request turns into hiding the window: the tab stays listed, its web
// view stays alive, nothing goes on the closed stack and the bar is not told.
TEST_F(TabOps, ClosingTheOnlyTabHidesTheWindowAndKeepsThePage) {
  make_window("main", kCompany + "/odoo/a");
  const std::size_t before = bar_events();
  // Counted apart from the bar events, because this path must write its line under "hide" and none
  // under "tab".
  const std::size_t tab_lines = log_tagged("tab").size();
  tabs::close_tab(app, "main", 0);
  EXPECT_FALSE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(log_tagged("hide").back().second, tabs::texts::kLastTabHides);
  EXPECT_EQ(log_tagged("tab").size(), tab_lines);
  EXPECT_EQ(bar_events(), before);
  EXPECT_TRUE(tabs::closed_tabs_empty(app));
  EXPECT_EQ(tab_labels("main"), Labels{"tab-1"});
  EXPECT_FALSE(app.fake_webview("tab-1")->closed());
  tabs::show_main_window(app);  // shows the same page, adds no tab
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(tab_labels("main"), Labels{"tab-1"});
}

// Index 3 is one past the last of three tabs, and "nowhere" has no tabs at all. Each call must
// return without a log line or a bar event, through the direct functions and through the one the
// bar calls.
TEST_F(TabOps, IndexesOutOfRangeDoNothing) {
  three_tabs();
  const auto lines = log().size();
  const auto before = bar_events();
  tabs::close_tab(app, "main", 3);
  tabs::activate_tab(app, "main", 3);
  tabs::close_tab(app, "nowhere", 0);
  tabs::ui_close_tab_at(app, {"chrome-main", "main"}, 7);
  EXPECT_EQ(tab_labels("main").size(), 3u);
  EXPECT_EQ(log().size(), lines);
  EXPECT_EQ(bar_events(), before);
}

TEST_F(TabOps, ActivatingTheActiveTabStillLaysOutSendsAndRetitles) {
  three_tabs();
  // The title, then a wrong window title and a wrong position, are set up so that the activation
  // has something to put right. Without them the checks below would pass even if it did nothing.
  app.fake_webview("tab-3")->change_title("Sales");
  (void)app.fake_window("main")->set_title("stale");
  (void)app.fake_webview("tab-3")->set_position({5, 5});
  const auto before = bar_events();
  tabs::activate_tab(app, "main", 2);
  EXPECT_EQ(bar_events(), before + 1);
  // The two parts are joined by an em dash, written as its UTF-8 bytes. The program's name and
  // version follow the page title.
  EXPECT_EQ(*app.fake_window("main")->title(), std::string("Sales \xE2\x80\x94 QEL Desktop ") + manifest::kVersion);
  // The place of the active tab, 38 down from the top of the window; {5, 5} has been overwritten.
  EXPECT_EQ(*app.fake_webview("tab-3")->position(), (shell::Position{0, 38}));
}

// Switching is done by position alone: the tab that loses its place goes 20000 above the window
// and keeps its full size, so it needs no resizing when it comes back.
TEST_F(TabOps, ActivationMovesTabsWithoutHidingThem) {
  three_tabs();
  tabs::activate_tab(app, "main", 0);
  EXPECT_EQ(*app.fake_webview("tab-1")->position(), (shell::Position{0, 38}));
  EXPECT_EQ(*app.fake_webview("tab-3")->position(), (shell::Position{0, -20000}));
  EXPECT_EQ(*app.fake_webview("tab-3")->size(), (shell::Size{1440, 862}));
}

// Digit 9 means the last tab whatever the count, so {2, 9} gives 1. Other digits count from one,
// so {3, 3} gives 2 and {12, 12} gives 11, while 0 or a digit beyond the count gives no target.
// The largest 64-bit value must not wrap round into a valid index.
TEST(TabRules, DigitAndCycleTables) {
  struct Digit {
    std::size_t count;
    std::uint64_t digit;
    std::optional<std::size_t> target;
  } digits[] = {
      {3, 9, 2},
      {3, 3, 2},
      {3, 5, std::nullopt},
      {3, 0, std::nullopt},
      {12, 12, 11},
      {2, 9, 1},
      {0, 1, std::nullopt},
      {0, 9, std::nullopt},
      {1, 1, 0},
      {3, UINT64_MAX, std::nullopt},
  };
  for (const auto& d : digits) EXPECT_EQ(tabs::digit_target(d.count, d.digit), d.target) << d.count << " " << d.digit;
  // Stepping wraps at both ends: forward from 2 of 3 gives 0, backward from 0 gives 2. A single
  // tab leads to itself, and a count of zero gives 0 instead of dividing by it.
  struct Cycle {
    std::size_t count, active;
    bool forward;
    std::size_t target;
  } cycles[] = {{3, 2, true, 0}, {3, 0, false, 2}, {1, 0, true, 0}, {1, 0, false, 0}, {0, 0, true, 0}, {4, 1, true, 2}};
  for (const auto& c : cycles)
    EXPECT_EQ(tabs::cycle_target(c.count, c.active, c.forward), c.target) << c.count << " " << c.active;
}

TEST_F(TabOps, OpenLogsRequestedSizeAndGeometry) {
  make_window("main");
  const auto lines = log_tagged("tab");
  // The line holds both the size asked for and the geometry read back from the view, so a shell
  // that placed the tab differently would show up in the log.
  EXPECT_EQ(lines.back().second, "تبويب جديد tab-1 في main — طُلب 1440x862 · size=1440x862 pos=0,38");
  auto spec = app.fake_webview("tab-1")->spec();
  EXPECT_EQ(spec.url, kStartPage);
  EXPECT_EQ(spec.background, tabs::TAB_BG);
  EXPECT_EQ(spec.browser_args, tabs::BROWSER_ARGUMENTS);
  // Pins the length in bytes, so an accidental edit to the argument string fails here even though
  // the comparison above still holds.
  EXPECT_EQ(std::string(tabs::BROWSER_ARGUMENTS).size(), 174u);
  EXPECT_EQ(spec.init_scripts, tabs::page_scripts());
}

// The last argument asks for the tab to become active. A window with no tabs ignores a false
// there, as it would otherwise have no active tab at all.
TEST_F(TabOps, BackgroundTabsStayBehindExceptAsAWindowsFirstTab) {
  ASSERT_TRUE(app.create_window({.label = "win-5"}));
  ASSERT_TRUE(tabs::open_tab(app, "win-5", url(kStartPage), false));
  EXPECT_EQ(active("win-5"), 0u);
  three_tabs();
  ASSERT_TRUE(tabs::open_tab(app, "main", url(kStartPage), false));
  // Still the last of the three tabs, at index 2; the new one joined the list at index 3. Its
  // label is tab-5 because `win-5` took tab-1 and the three took tab-2 to tab-4.
  EXPECT_EQ(active("main"), 2u);
  EXPECT_EQ(*app.fake_webview("tab-5")->position(), (shell::Position{0, -20000}));
}

// The window is looked up before a number is drawn, so a missing window costs none. A number drawn
// for a tab that is then refused is gone, which is why tab-3 follows tab-1 here.
TEST_F(TabOps, TabNumbersAreUsedUpByFailedOpensButNotByMissingWindows) {
  make_window("main");  // tab-1
  EXPECT_EQ(tabs::open_tab(app, "nowhere", url(kStartPage), true).error(), tabs::texts::kNoWindow);
  // A web view already holding the next label makes the framework refuse the tab.
  ASSERT_TRUE(app.fake_window("main")->add_webview({.label = "tab-2"}));
  auto refused = tabs::open_tab(app, "main", url(kStartPage), true);
  ASSERT_FALSE(refused);
  // Only the start is compared, since the shell's own reason follows the fixed words.
  EXPECT_TRUE(refused.error().starts_with(tabs::texts::kTabRefused)) << refused.error();
  // A refused tab must not stay behind in the list, or the bar would show a tab with no page.
  EXPECT_EQ(tab_labels("main"), Labels{"tab-1"});
  EXPECT_EQ(*tabs::open_tab(app, "main", url(kStartPage), true), "tab-3");
}

// The stack skips pages from elsewhere and skips a page equal to the one on top. Closing tab-5
// adds nothing, tab-4 adds p1, and tab-3, also on p1, adds nothing, so a single pop empties it.
TEST_F(TabOps, ClosedStackTakesCompanyPagesOnceInARow) {
  three_tabs();
  ASSERT_TRUE(tabs::open_tab(app, "main", url(kCompany + "/odoo/p1"), true));       // tab-4, same page as tab-3
  ASSERT_TRUE(tabs::open_tab(app, "main", url("https://elsewhere.test/x"), true));  // tab-5
  // Closed from the end downwards, so the indexes of the tabs still to be closed do not shift.
  tabs::close_tab(app, "main", 4);
  tabs::close_tab(app, "main", 3);
  tabs::close_tab(app, "main", 2);
  EXPECT_EQ(tabs::pop_closed_tab(app), kCompany + "/odoo/p1");
  EXPECT_EQ(tabs::pop_closed_tab(app), std::nullopt);
}

// The caller is given as its web view and its window. A tab asking to close means itself, even in
// the background; the bar is not a tab, so its request falls to the active one.
TEST_F(TabOps, CloseCurrentClosesTheCallerOrFromTheBarTheActiveTab) {
  three_tabs();
  tabs::ui_close_current_tab(app, {"tab-1", "main"});  // tab-3 is active
  EXPECT_EQ(tab_labels("main"), (Labels{"tab-2", "tab-3"}));
  tabs::ui_close_current_tab(app, {"chrome-main", "main"});
  EXPECT_EQ(tab_labels("main"), (Labels{"tab-2"}));
}

// The page copied is the caller's, not the active tab's: tab-2 is in the background and still
// yields p0. The bar has no page to copy and gets the start page, though a company page is active
// at that moment.
TEST_F(TabOps, DuplicateOpensTheCallersCompanyPageElseTheStartPage) {
  three_tabs();
  tabs::ui_duplicate_tab(app, {"tab-2", "main"});
  EXPECT_EQ(app.fake_webview("tab-4")->spec().url, kCompany + "/odoo/p0");
  EXPECT_EQ(active("main"), 3u);
  tabs::ui_duplicate_tab(app, {"chrome-main", "main"});
  EXPECT_EQ(app.fake_webview("tab-5")->spec().url, kStartPage);
}

TEST_F(TabOps, OpenUrlTakesOnlyCompanyUrls) {
  make_window("main");
  // Another host, the right host without TLS, text that is no address, and a host that merely
  // begins with the company's. The last one would pass if the check compared prefixes.
  for (const char* refused :
       {"https://evil.test/", "http://erp.qelvora-group.test/", "no url", "https://erp.qelvora-group.test.evil.test/"})
    tabs::ui_open_url_in_tab(app, {"chrome-main", "main"}, refused);
  EXPECT_EQ(tab_labels("main"), Labels{"tab-1"});
  const auto lines = log_tagged("tab");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), testsupport::LogEntry{"tab", tabs::texts::kOpenUrlRefused}), 4);
  // Blanks round the address are trimmed, and scheme and host are compared in lower case. The tab
  // opens on the normalised address, which also gains the "/" of an empty path.
  tabs::ui_open_url_in_tab(app, {"chrome-main", "main"}, "  HTTPS://ERP.qelvora-group.test  ");
  EXPECT_EQ(app.fake_webview("tab-2")->spec().url, kCompany + "/");
}

// Back and reload run as plain scripts, while home goes out as a call with the address passed as
// data, so it never has to be quoted into script text. Command names are matched by case, so
// "Back" is unknown.
TEST_F(TabOps, HistoryNavigation) {
  make_window("main");
  tabs::ui_navigate_tab(app, "main", "back");
  tabs::ui_navigate_tab(app, "main", "reload");
  tabs::ui_navigate_tab(app, "main", "Back");
  tabs::ui_navigate_tab(app, "main", "home");
  EXPECT_EQ(app.fake_webview("tab-1")->evals(),
            (std::vector<std::string>{tabs::texts::kBackScript, "location.reload()"}));
  EXPECT_EQ(app.fake_webview("tab-1")->calls(),
            (std::vector<shell::ScriptCall>{{tabs::texts::kHomeScript, {{"url", kStartPage}}}}));
  // Home leaves no line here; back and reload each leave one.
  EXPECT_EQ(log_tagged("nav-ok"),
            (std::vector<testsupport::LogEntry>{{"nav-ok", "back في main"}, {"nav-ok", "reload في main"}}));
  EXPECT_EQ(log_tagged("NAV-FAIL"), (std::vector<testsupport::LogEntry>{{"NAV-FAIL", "أمر تنقّل غير معروف: Back"}}));
}

// The active tab is looked for before the command is checked, so even the unknown "sideways" is
// reported as having no tab and not as unknown.
TEST_F(TabOps, HistoryNavigationWithoutAnActiveTab) {
  ASSERT_TRUE(app.create_window({.label = "win-4"}));
  tabs::ui_navigate_tab(app, "win-4", "back");
  tabs::ui_navigate_tab(app, "win-4", "sideways");
  EXPECT_EQ(log_tagged("NAV-FAIL"),
            (std::vector<testsupport::LogEntry>{{"NAV-FAIL", "back: لا تبويب نشط في win-4"},
                                                {"NAV-FAIL", "sideways: لا تبويب نشط في win-4"}}));
}

TEST_F(TabOps, CheckinPageDropsTrailingSlashesOfTheServerAddress) {
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / "qel-agent.json") << R"({"server_url": "https://erp.qelvora-group.test///"})";
  make_window("main");
  tabs::open_checkin_page(app);
  EXPECT_EQ(app.fake_webview("tab-2")->spec().url, kCompany + "/qel/checkin");
  EXPECT_EQ(active("main"), 1u);
}

// The number is drawn before the window is built, so the failed second request uses up 3 and the
// third request gets `win-4`. The successes write nothing under "window".
TEST_F(TabOps, NewWindowsAreNumberedFromTwoAndFailuresUseNumbers) {
  tabs::ui_new_window(app);
  app.fail_window_creation("no display");
  tabs::ui_new_window(app);
  app.fail_window_creation(std::nullopt);
  tabs::ui_new_window(app);
  EXPECT_NE(app.fake_window("win-2"), nullptr);
  EXPECT_EQ(app.fake_window("win-3"), nullptr);
  EXPECT_NE(app.fake_window("win-4"), nullptr);
  EXPECT_EQ(log_tagged("window"),
            (std::vector<testsupport::LogEntry>{{"window", "window_new فشل: تعذّر إنشاء النافذة: no display"}}));
}

}  // namespace

namespace {

// A tab whose page cannot be loaded: the spinner stops, the log says why once per change, and
// the tab gets the document the page script turns into the connection overlay.
TEST_F(TabOps, AFailedLoadStopsTheSpinnerAndIsLoggedOncePerChange) {
  using Kind = shell::LoadFailureKind;
  make_window("main");
  auto view = app.fake_webview("tab-1");
  ASSERT_NE(view, nullptr);
  // A new tab counts as loading until it is told otherwise, so the false further down really comes
  // from the failure.
  ASSERT_EQ(last_event()["tabs"][0]["loading"], true);
  // Reports a failure as the engine would and returns the document the tab is to show in place of
  // the page.
  const auto fail = [&](Kind kind, const std::string& at, const std::string& words) {
    return view->fail_load({at, kind, words});
  };
  const std::string refused = "g-io-error-quark 39: Could not connect: Connection refused";

  const auto doc = fail(Kind::Refused, kStartPage, refused);
  ASSERT_TRUE(doc);
  // The meta tag carries a short code for the reason, which the page script can read without
  // parsing the message.
  EXPECT_NE(doc->find("<meta name=\"qel-load-failed\" content=\"refused\">"), std::string::npos) << *doc;
  EXPECT_EQ(last_event()["tabs"][0], (shell::Json{{"label", "tab-1"}, {"title", "صفحة جديدة"}, {"loading", false}}));
  // The address without its query.
  const std::vector<testsupport::LogEntry> first = {
      {"LOAD-FAIL", "تعذّر تحميل صفحة tab-1: الخادم رفض الاتصال — " + kCompany + "/web/login (" + refused + ")"}};
  EXPECT_EQ(log_tagged("LOAD-FAIL"), first);

  // The page script's retries: the same failure again and again.
  for (int i = 0; i < 3; ++i) (void)fail(Kind::Refused, kStartPage, refused);
  // Repeats of the same reason at the same address add nothing, so retries cannot flood the log.
  EXPECT_EQ(log_tagged("LOAD-FAIL").size(), 1u);
  // Something changed: another reason, another address; then a page loaded in between.
  const auto tls = fail(Kind::Tls, kStartPage, "certificate: unknown authority");
  EXPECT_NE(tls->find("content=\"tls\""), std::string::npos);
  (void)fail(Kind::Tls, kStartPage, "certificate: unknown authority");
  (void)fail(Kind::Tls, kCompany + "/qel/checkin", "certificate: unknown authority");
  // A page that loads wipes the memory of the last failure, so the same failure afterwards counts
  // as new and is logged again.
  view->commit_load(kCompany + "/qel/checkin");
  view->change_title("Attendance - Odoo");
  EXPECT_EQ(last_event()["tabs"][0]["title"], "Attendance");
  (void)fail(Kind::Tls, kCompany + "/qel/checkin", "certificate: unknown authority");
  const auto lines = log_tagged("LOAD-FAIL");
  // Refused at the login page, TLS there, TLS at the check-in page, and the same once more after
  // the load in between. The last two therefore read alike.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].second, "تعذّر تحميل صفحة tab-1: شهادة الخادم غير موثوقة — " + kCompany +
                                 "/web/login (certificate: unknown authority)");
  EXPECT_EQ(lines[2].second, lines[3].second);
  // A page that had a title has none once it fails.
  EXPECT_EQ(last_event()["tabs"][0]["title"], "صفحة جديدة");
}

// The web process of some tabs ended (a crash, the kernel's out-of-memory killer, the engine's own
// memory limit): each of them gets the card that says so, with the start page for its home
// button, and the log one line for them all.
TEST_F(TabOps, TabsWhoseWebProcessEndedShowACardAndTheLogOneLine) {
  using Reason = shell::ProcessEndReason;
  make_window("main", kCompany + "/odoo/a");
  ASSERT_TRUE(tabs::open_tab(app, "main", url(kCompany + "/odoo/b"), true));  // tab-2
  ASSERT_TRUE(tabs::open_tab(app, "main", url(kCompany + "/odoo/c"), true));  // tab-3
  // No company page takes the pointer away.
  EXPECT_FALSE(app.fake_webview("tab-1")->spec().pointer_lock);
  struct Case {
    Reason reason;
    const char* code;
  } cases[] = {{Reason::Crashed, "crashed"}, {Reason::Memory, "memory"}, {Reason::Other, "ended"}};
  for (const auto& c : cases) {
    const auto doc = tabs::process_end_document(c.reason, kStartPage);
    EXPECT_NE(doc.find(std::string("<meta name=\"qel-load-failed\" content=\"") + c.code + "\">"), std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<title>" + std::string(tabs::texts::kProcessEndTitle) + "</title>"), std::string::npos);
  }
  // The address lands inside a quoted attribute, so & and the quote marks have to be escaped or
  // the tag would end early.
  EXPECT_NE(tabs::process_end_document(Reason::Crashed, "https://a.test/x?a=1&b=\"2\"")
                .find("<meta name=\"qel-home\" content=\"https://a.test/x?a=1&amp;b=&quot;2&quot;\">"),
            std::string::npos);

  // Both views get their card at once, as the return value; just the log line waits.
  for (const char* label : {"tab-1", "tab-2"})
    EXPECT_EQ(app.fake_webview(label)->end_process(Reason::Crashed),
              tabs::process_end_document(Reason::Crashed, kStartPage))
        << label;
  EXPECT_TRUE(log_tagged(tabs::texts::kProcessEndTag).empty());  // the engine may have more tabs to tell
  // Runs the posted step that gathers the ended tabs into one line, which is why both labels
  // appear together below.
  ASSERT_TRUE(pump_posted());
  EXPECT_EQ(log_tagged(tabs::texts::kProcessEndTag),
            (std::vector<testsupport::LogEntry>{
                {tabs::texts::kProcessEndTag,
                 support::fill(tabs::texts::kProcessEnded, {"tab-1، tab-2", tabs::texts::kEndCrashed})}}));

  // The card's own process ending at once leaves the tab as it is; a page of the server since
  // brings the card back, as does the next tab's own end.
  EXPECT_EQ(app.fake_webview("tab-1")->end_process(Reason::Crashed), "");
  // A real page in the tab means the next end is no longer that of the card itself, so a new card
  // is due.
  app.fake_webview("tab-1")->commit_load(kCompany + "/odoo/a");
  EXPECT_NE(app.fake_webview("tab-1")->end_process(Reason::Memory)->find("content=\"memory\""), std::string::npos);
  EXPECT_NE(app.fake_webview("tab-3")->end_process(Reason::Memory)->find("content=\"memory\""), std::string::npos);
  ASSERT_TRUE(pump_posted());
  const auto lines = log_tagged(tabs::texts::kProcessEndTag);
  ASSERT_EQ(lines.size(), 3u);  // the end without a card is logged all the same
  EXPECT_EQ(lines[1].second, support::fill(tabs::texts::kProcessEnded, {"tab-1", tabs::texts::kEndCrashed}));
  // Lines are gathered by reason, so tab-1, which ended twice for different reasons before the
  // pump, appears in both.
  EXPECT_EQ(lines[2].second, support::fill(tabs::texts::kProcessEnded, {"tab-1، tab-3", tabs::texts::kEndMemory}));
}

}  // namespace
