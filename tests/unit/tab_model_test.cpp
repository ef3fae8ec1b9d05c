/*
 * Checks the state behind the tab bar: title cleaning, the stack of closed tabs, the JSON sent to
 * the bar, and how title and loading reports of a web view travel through the tab records to the
 * bar and the window title. The fixture opens main with two tabs, the second active, and keeps its
 * bar's fake web view, whose recorded emits show when an event was sent. Most tests therefore
 * count events before and after a report. The state belongs to an App, so a fresh fake one starts
 * empty.
 */
#include <gtest/gtest.h>

#include "manifest/identity.h"
#include "support/tabs_world.h"
#include "tabs/tab_operations.h"

namespace {

using testsupport::kCompany;
using testsupport::TabsWorld;
const std::string kNew = tabs::texts::kNewTab;

// At most one suffix is cut, in exact case, while a title that is nothing but the product's name
// counts as empty in any case. That second check does not apply to what the cut leaves: "Odoo -
// Odoo" stays "Odoo" instead of becoming the new-tab text.
TEST(TabTitle, CleaningTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Sales - Odoo", "Sales"},
      {"Inbox | Odoo", "Inbox"},
      {"Sales-Odoo", "Sales"},
      {"Inbox|Odoo", "Inbox"},
      {"Discuss \xE2\x80\x93 Odoo", "Discuss"},                    // EN DASH
      {"Discuss \xE2\x80\x94 Odoo", "Discuss \xE2\x80\x94 Odoo"},  // EM DASH is no suffix
      {"Sales - ODOO", "Sales - ODOO"},                            // suffixes match case-sensitively
      {"Odoo", kNew},
      {"  ODOO \t", kNew},
      {" \xE3\x80\x80\xC2\xA0\n", kNew},  // Unicode white space only
      {"", kNew},
      {"Odoo - Odoo", "Odoo"},
      {"A - Odoo - Odoo", "A - Odoo"},                      // one suffix only
      {"\xE2\x80\x83 Sales - Odoo \xE2\x80\xA8", "Sales"},  // em space, line separator
      {"oDoO", kNew},
      {"فاتورة - Odoo", "فاتورة"},
  };
  for (const auto& c : cases) EXPECT_EQ(tabs::clean_tab_title(c.in), c.out) << c.in;
}

// Last in, first out. An address equal to the one on top is not pushed again, so A, A pops once,
// but A, B, A keeps all three because the equal ones are not neighbours.
TEST(ClosedTabs, StackTable) {
  struct Case {
    std::vector<std::string> pushes;
    std::vector<std::string> pops;  // until empty
  } cases[] = {
      {{"A", "A"}, {"A"}},
      {{"A", "B", "A"}, {"A", "B", "A"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    shell::fake::FakeApp app;
    for (const auto& u : c.pushes) tabs::push_closed_tab(app, u);
    std::vector<std::string> popped;
    while (auto u = tabs::pop_closed_tab(app)) popped.push_back(*u);
    EXPECT_EQ(popped, c.pops);
  }
  shell::fake::FakeApp app;
  // One push more than the stack holds: it keeps 20, so the oldest, u1, falls out and the pops run
  // from u21 down to u2.
  for (int i = 1; i <= 21; ++i) tabs::push_closed_tab(app, "u" + std::to_string(i));
  std::vector<std::string> popped;
  while (auto u = tabs::pop_closed_tab(app)) popped.push_back(*u);
  ASSERT_EQ(popped.size(), 20u);
  EXPECT_EQ(popped.front(), "u21");
  EXPECT_EQ(popped.back(), "u2");
  EXPECT_TRUE(tabs::closed_tabs_empty(app));
}

TEST(TabList, JsonOfAWindowWithoutTabsIsEmpty) {
  EXPECT_EQ(tabs::tab_list_json({}), (shell::Json{{"tabs", shell::Json::array()}, {"active", 0}}));
  // The 1 after the list is the active index, which points at tab-3, the tab still loading.
  tabs::WindowTabs two{{{"tab-1", "A", false}, {"tab-3", "B", true}}, 1};
  // The order of members is not significant; compare as plain JSON.
  EXPECT_EQ(nlohmann::json::parse(tabs::tab_list_json(two).dump()),
            nlohmann::json::parse(R"({"active":1,"tabs":[{"label":"tab-1","loading":false,"title":"A"},)"
                                  R"({"label":"tab-3","loading":true,"title":"B"}]})"));
}

class TabTitles : public TabsWorld {
 protected:
  void SetUp() override {
    TabsWorld::SetUp();
    make_window("main", kCompany + "/odoo/a");
    add_tabs("main", 1);  // tab-2, active
    // Fetched after make_window, which creates the bar's web view along with the window.
    bar = app.fake_webview("chrome-main");
  }
  std::size_t events() { return bar->emits().size(); }
  std::string window_title() { return *app.fake_window("main")->title(); }
  std::shared_ptr<shell::fake::FakeWebView> bar;
};

// The comparison is made on the cleaned title. "Sales - Odoo" and "Sales | Odoo" both clean to
// "Sales", so the second report sends no event.
TEST_F(TabTitles, ActiveTabTitleReachesBarAndWindowOnceAndOnlyOnChange) {
  const std::size_t before = events();
  app.fake_webview("tab-2")->change_title("Sales - Odoo");
  ASSERT_EQ(events(), before + 1);
  EXPECT_EQ(bar->emits().back().first, "tabs:changed");
  EXPECT_EQ(bar->emits().back().second["tabs"][1],
            (shell::Json{{"label", "tab-2"}, {"title", "Sales"}, {"loading", false}}));
  EXPECT_EQ(window_title(), std::string("Sales \xE2\x80\x94 QEL Desktop ") + manifest::kVersion);
  app.fake_webview("tab-2")->change_title("Sales | Odoo");  // cleans to the same title
  EXPECT_EQ(events(), before + 1);
}

// "Odoo" cleans to the text the record already holds, so the title is unchanged. The event comes
// from loading going from true to false; comparing titles alone would leave the spinner turning.
TEST_F(TabTitles, FirstReportOfTheNewTabTitleStillEndsLoading) {
  const std::size_t before = events();
  app.fake_webview("tab-2")->change_title("Odoo");
  ASSERT_EQ(events(), before + 1);
  EXPECT_EQ(bar->emits().back().second["tabs"][1]["loading"], false);
  EXPECT_EQ(bar->emits().back().second["tabs"][1]["title"], kNew);
}

// A slow navigation of a page that has long reported its title: the engine paints nothing new
// of the page meanwhile, so the chip's spinner is what shows it.
TEST_F(TabTitles, ALaterLoadShowsTheSpinnerUntilItEnds) {
  app.fake_webview("tab-2")->change_title("Sales - Odoo");
  // The callback given to the web view at its creation, called by hand here to play the engine's
  // part.
  const auto loading = app.fake_webview("tab-2")->spec().loading_changed;
  ASSERT_TRUE(loading);
  const std::size_t before = events();
  loading(true);
  ASSERT_EQ(events(), before + 1);
  EXPECT_EQ(bar->emits().back().second["tabs"][1],
            (shell::Json{{"label", "tab-2"}, {"title", "Sales"}, {"loading", true}}));
  loading(true);  // no change, no event
  EXPECT_EQ(events(), before + 1);
  loading(false);
  ASSERT_EQ(events(), before + 2);
  EXPECT_EQ(bar->emits().back().second["tabs"][1]["loading"], false);
}

// The bar shows every tab's title and so hears of this one, but the window carries the title of
// the active tab, tab-2.
TEST_F(TabTitles, BackgroundTabTitleLeavesWindowTitleAlone) {
  const std::string title = window_title();
  app.fake_webview("tab-1")->change_title("Inventory");
  EXPECT_EQ(bar->emits().back().second["tabs"][0]["title"], "Inventory");
  EXPECT_EQ(window_title(), title);
}

// Reports are matched by label against the window's tabs. The bar, the settings view, a tab number
// that is not open and the bare word "tab" match none, so no record changes and no event goes out.
TEST_F(TabTitles, TitlesOfOtherWebViewsAndClosedTabsChangeNothing) {
  const std::size_t before = events();
  tabs::handle_tab_title(app, "chrome-main", "main", "Bar");
  tabs::handle_tab_title(app, "settings", "settings", "Settings");
  tabs::handle_tab_title(app, "tab-99", "main", "Gone");
  tabs::handle_tab_title(app, "tab", "main", "Short");
  EXPECT_EQ(events(), before);
  EXPECT_EQ(tabs::window_tabs(app, "main")->tabs[0].title, kNew);
}

TEST_F(TabTitles, MarkedTitleIsAPageCommandAndNeverStored) {
  // The mark is eight bytes, colon included. Nothing follows it here, and an empty command is not
  // JSON, hence the one logged error.
  app.fake_webview("tab-2")->change_title(std::string("\x01QELCMD:"));
  app.fake_webview("tab-1")->change_title(std::string("\x01QELCMD"));  // 7 bytes: an ordinary title
  const auto cmd = log_tagged("cmd");
  ASSERT_EQ(cmd.size(), 1u);
  EXPECT_EQ(cmd[0].second, tabs::texts::kBadJson);
  const auto list = tabs::window_tabs(app, "main")->tabs;
  // A command does not count as a title report, so tab-2 is still loading and still has its first
  // title.
  EXPECT_TRUE(list[1].loading);
  EXPECT_EQ(list[1].title, kNew);
  EXPECT_EQ(list[0].title, "\x01QELCMD");
}

TEST_F(TabTitles, LookupsStayWithinTheirWindow) {
  // Tab numbers run on across windows, so the first tab here is tab-3, at index 0 of its own
  // window.
  make_window("win-2");  // tab-3
  EXPECT_EQ(tabs::tab_index_of(app, "main", "tab-3"), std::nullopt);
  EXPECT_EQ(tabs::tab_index_of(app, "win-2", "tab-3"), 0u);
  EXPECT_EQ(tabs::active_tab_webview(app, "main")->label(), "tab-2");
  EXPECT_EQ(tabs::active_tab_webview(app, "settings"), nullptr);
}

TEST_F(TabTitles, EventWithoutATabBarGoesNowhere) {
  ASSERT_TRUE(app.create_window({.label = "win-9"}));
  // Indexing the registry creates an entry without tabs, so win-9 is a known window that merely
  // has no bar; "nowhere" has neither window nor entry.
  tabs::with_tab_registry(app, [](tabs::TabRegistry& r) { r["win-9"]; });
  const std::size_t lines = log().size();
  const std::size_t heard = events();
  tabs::emit_tabs_changed(app, "win-9");  // no chrome-win-9: nothing to send, nothing reported
  tabs::emit_tabs_changed(app, "nowhere");
  EXPECT_EQ(log().size(), lines);
  EXPECT_EQ(events(), heard);  // never broadcast to another window's bar
}

// The tabs are the running program's: a second App (a test's next case) starts from nothing, and
// what it does leaves the first one's tabs, closed tabs and numbering as they were.
TEST_F(TabTitles, AnotherAppSharesNoneOfTheTabState) {
  tabs::close_tab(app, "main", 0);  // /odoo/a on the closed stack, tab-2 left
  // Asking for a label uses it up: the first App has now spent win-2 and answers win-3 below,
  // while the other App still begins at win-2.
  EXPECT_EQ(tabs::next_window_label(app), "win-2");
  {
    shell::fake::FakeApp other;
    EXPECT_FALSE(tabs::window_tabs(other, "main"));
    EXPECT_TRUE(tabs::closed_tabs_empty(other));
    EXPECT_EQ(tabs::next_window_label(other), "win-2");
    ASSERT_TRUE(tabs::create_browser_window(other, "main", testsupport::url(kCompany + "/odoo/b")));
    EXPECT_EQ(tabs::window_tabs(other, "main")->tabs, (std::vector<tabs::TabRecord>{{"tab-1", kNew, true}}));
    // Closing the only tab is refused, and its address must not land on the closed stack either.
    tabs::close_tab(other, "main", 0);
    EXPECT_EQ(tabs::pop_closed_tab(other), std::nullopt) << "its last tab stays";
  }
  EXPECT_EQ(tabs::window_tabs(app, "main")->tabs.size(), 1u);
  EXPECT_EQ(tabs::window_tabs(app, "main")->tabs[0].label, "tab-2");
  // The other App's tab-1 did not move this counter: two tabs were opened here, so the next is
  // tab-3.
  EXPECT_EQ(tabs::next_tab_label(app), "tab-3");
  EXPECT_EQ(tabs::next_window_label(app), "win-3");
  EXPECT_EQ(tabs::pop_closed_tab(app), kCompany + "/odoo/a");
  EXPECT_TRUE(tabs::closed_tabs_empty(app));
}

}  // namespace
