/*
 * Checks the tab context menu, from its item list and number formatting up to what a choice does
 * in a fake shell. The fixture opens the window main with four tabs and routes the shell's menu
 * events to on_tab_menu_event. Opening a menu stores its target, a window and a tab label, in a
 * slot that the next menu event empties, so a second choice needs the menu opened again. Results
 * are read back from tab labels, addresses, evals, the clipboard, notifications and log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/dispatcher.h"
#include "support/tabs_world.h"
#include "tabs/tab_menu.h"

namespace {

using testsupport::kCompany;
using testsupport::kStartPage;
using testsupport::TabsWorld;
using testsupport::url;
using Labels = std::vector<std::string>;

TEST(TabMenuModel, ItemsLabelsOrderAndWhichAreEnabled) {
  struct Item {
    std::string id, label;
    bool separator;
  };
  const std::vector<Item> want = {
      {"hm_new", "تبويب جديد", false},
      {"hm_dup", "تكرار هذا التبويب", false},
      {"hm_reload", "إعادة تحميل", false},
      {"hm_copy", "نسخ رابط التبويب", false},
      {"", "", true},
      {"hm_close", "إغلاق التبويب", false},
      {"hm_others", "إغلاق التبويبات الأخرى", false},
      {"hm_reopen", "إعادة فتح تبويب مغلق (Ctrl+Shift+T)", false},
      {"", "", true},
      {"hm_window", "نافذة جديدة", false},
      {"hm_move", "نقل التبويب إلى نافذة جديدة", false},
  };
  const auto items = tabs::tab_menu_items(3, false);
  ASSERT_EQ(items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].id, want[i].id) << i;
    EXPECT_EQ(items[i].label, want[i].label) << i;
    EXPECT_EQ(items[i].separator, want[i].separator) << i;
  }

  // Closing, closing the others and moving need a second tab, while reopening depends only on the
  // stack of closed tabs. One tab with an empty stack therefore disables four items, and five tabs
  // with something to reopen disable none.
  struct Case {
    std::size_t tabs;
    bool closed_empty;
    Labels disabled;
  } cases[] = {
      {1, true, {"hm_close", "hm_others", "hm_reopen", "hm_move"}},
      {1, false, {"hm_close", "hm_others", "hm_move"}},
      {2, true, {"hm_reopen"}},
      {5, false, {}},
  };
  for (const auto& c : cases) {
    Labels disabled;
    // Separators are passed over, as they have no id to compare and cannot be chosen.
    for (const auto& item : tabs::tab_menu_items(c.tabs, c.closed_empty))
      if (!item.separator && !item.enabled) disabled.push_back(item.id);
    EXPECT_EQ(disabled, c.disabled) << c.tabs << " tabs, closed empty " << c.closed_empty;
  }
}

TEST(TabMenuModel, NumbersInTheLogAndPixelsOfThePopup) {
  struct Number {
    double value;
    const char* text;
  } numbers[] = {
      {10.5, "10.5"},
      {3, "3"},
      {-0.25, "-0.25"},
      {101, "101"},
      // written out in full, as the page sent them, never with an exponent
      {1e20, "100000000000000000000"},
      {1e-7, "0.0000001"},
      {-1e21, "-1000000000000000000000"},
  };
  for (const auto& n : numbers) EXPECT_EQ(tabs::menu_number_text(n.value), n.text) << n.text;
  // The lowest double written in full: a minus sign and 309 digits make 310 characters.
  EXPECT_EQ(tabs::menu_number_text(-1.7976931348623157e308).size(), 310u);
  // Halves round away from zero on both sides. Values beyond the range of int stop at its ends and
  // NaN becomes 0, since converting either straight to int is undefined behaviour in C++.
  EXPECT_EQ(tabs::menu_pixel(151.5), 152);
  EXPECT_EQ(tabs::menu_pixel(-151.5), -152);
  EXPECT_EQ(tabs::menu_pixel(1e12), INT_MAX);
  EXPECT_EQ(tabs::menu_pixel(-1e12), INT_MIN);
  EXPECT_EQ(tabs::menu_pixel(std::nan("")), 0);
}

class TabMenu : public TabsWorld {
 protected:
  // The base set-up comes first, as it puts the layout and update hooks in place before a window
  // is made. Tab numbers follow the order of opening, and the tests rely on them: index 1 is
  // tab-2, on /odoo/p0.
  void SetUp() override {
    TabsWorld::SetUp();
    app.set_menu_listener([this](const std::string& id) { tabs::on_tab_menu_event(app, id); });
    make_window("main");  // tab-1 on the start page
    add_tabs("main", 3);  // tab-2 .. tab-4 on /odoo/p0 .. /odoo/p2, tab-4 active
  }
  void open_menu(std::size_t index, double x = 40, double y = 12) {
    tabs::show_tab_menu(app, {"chrome-main", "main"}, index, x, y);
  }
  std::string url_of(const std::string& label) { return *app.fake_webview(label)->url(); }
  Labels closed_in_order() {
    Labels out;
    // The label is taken as the five bytes after the prefix, which fits tab-1 to tab-9; a
    // two-digit number would be cut short.
    for (const auto& [tag, message] : log_tagged("tab"))
      if (message.starts_with("أُغلق ")) out.push_back(message.substr(std::string("أُغلق ").size(), 5));
    return out;
  }
};

TEST_F(TabMenu, TheBarsCommandShowsTheMenuAtThePointerOnTheScaledWindow) {
  app.set_invoke_handler(app::command_handler(app));
  app.fake_window("main")->set_scale(1.5);
  auto r = app.invoke(
      {"tab_context_menu", {{"index", 1}, {"x", 101}, {"y", 20}}, "chrome-main", "main", "qel://localhost"});
  ASSERT_TRUE(r && *r);
  // The popup is waited for with pumping, because the command's return does not promise that the
  // menu has been shown yet.
  ASSERT_TRUE(pump_until([&] { return !app.popups().empty(); }));
  const auto popup = app.popups().back();
  EXPECT_EQ(popup.window_label, "main");
  ASSERT_TRUE(popup.at);
  EXPECT_EQ(*popup.at, (shell::Position{152, 30}));  // 151.5 rounds up
  EXPECT_EQ(popup.items.size(), 11u);
  EXPECT_EQ(log_tagged("menu").back().second, "قائمة تبويب: main#1 عند 101,20");
  EXPECT_EQ(tabs::pending_tab_menu(app), (tabs::TabMenuTarget{"main", "tab-2"}));
}

// A request is logged before its target is looked up, so even one that shows no menu leaves its
// line. With four tabs the valid indexes are 0 to 3, which makes 4 the first one out of range.
TEST_F(TabMenu, RequestsThatShowNoMenu) {
  open_menu(1, 10.5, 3);
  ASSERT_EQ(app.popups().size(), 1u);
  // An index equal to the number of tabs: the line, no menu, and the slot keeps the last target.
  open_menu(4, 10.5, 3);
  EXPECT_EQ(app.popups().size(), 1u);
  EXPECT_EQ(log_tagged("menu").back().second, "قائمة تبويب: main#4 عند 10.5,3");
  EXPECT_EQ(tabs::pending_tab_menu(app), (tabs::TabMenuTarget{"main", "tab-2"}));
  // A window that does not exist.
  tabs::show_tab_menu(app, {"chrome-win-9", "win-9"}, 0, 1, 2);
  // The missing window leaves two lines, the request and then the reason, so the request is the
  // last but one.
  const auto menu = log_tagged("menu");
  ASSERT_GE(menu.size(), 2u);
  EXPECT_EQ(menu[menu.size() - 2].second, "قائمة تبويب: win-9#0 عند 1,2");
  EXPECT_EQ(menu.back().second, "لا نافذة للقائمة");
  EXPECT_EQ(app.popups().size(), 1u);
}

TEST_F(TabMenu, AFailedPopupIsLoggedAndAFailedCopyIsSilent) {
  app.fail_popups("the window is not shown");
  open_menu(1, 7, 8);
  EXPECT_TRUE(app.popups().empty());
  EXPECT_EQ(log_tagged("menu").back().second, "فشل عرض القائمة: the window is not shown");
  EXPECT_EQ(tabs::pending_tab_menu(app), (tabs::TabMenuTarget{"main", "tab-2"}));  // kept for the next event

  app.fail_popups(std::nullopt);
  app.fail_clipboard("no clipboard owner");
  open_menu(1);
  // Counted after the menu has logged its own opening, so that a line added by the failed copy
  // would show in the comparison below.
  const auto lines = log().size();
  app.choose_menu_item("hm_copy");
  EXPECT_TRUE(app.clipboard().empty());
  // The notice of a copy that works arrives through the pump, so its absence means something only
  // after pumping.
  app.pump();
  EXPECT_TRUE(app.notifications().empty());
  EXPECT_EQ(log().size(), lines);
}

// One run through the items, each step building on the tabs the last one left. Labels are not used
// again: the copy is tab-5, the new tab is tab-6, and the reopened address gets tab-7 although
// tab-2 is gone.
TEST_F(TabMenu, ActionsOnTheTabTheMenuWasOpenedFor) {
  open_menu(1);  // tab-2, on /odoo/p0
  app.choose_menu_item("hm_reload");
  EXPECT_EQ(app.fake_webview("tab-2")->evals().back(), "location.reload()");

  open_menu(1);
  app.choose_menu_item("hm_copy");
  EXPECT_EQ(app.clipboard(), (Labels{kCompany + "/odoo/p0"}));
  app.pump();
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].title, "QEL");
  EXPECT_EQ(app.notifications()[0].body, "نُسخ رابط التبويب إلى الحافظة.");

  open_menu(1);
  app.choose_menu_item("hm_dup");
  EXPECT_EQ(tab_labels("main"), (Labels{"tab-1", "tab-2", "tab-3", "tab-4", "tab-5"}));
  // The duplicate goes to the end and becomes active: index 4 is tab-5, with the address of tab-2.
  EXPECT_EQ(active("main"), 4u);
  EXPECT_EQ(url_of("tab-5"), kCompany + "/odoo/p0");

  open_menu(1);
  app.choose_menu_item("hm_new");
  // The tab the menu was opened for lends a new tab nothing; it starts on the start page, not on
  // /odoo/p0.
  EXPECT_EQ(url_of("tab-6"), kStartPage);

  open_menu(1);
  app.choose_menu_item("hm_close");
  EXPECT_EQ(tab_labels("main"), (Labels{"tab-1", "tab-3", "tab-4", "tab-5", "tab-6"}));

  // The address it had comes back in the menu's window.
  open_menu(0);
  app.choose_menu_item("hm_reopen");
  EXPECT_EQ(url_of("tab-7"), kCompany + "/odoo/p0");

  open_menu(0);
  app.choose_menu_item("hm_window");
  ASSERT_TRUE(app.fake_window("win-2"));
  EXPECT_EQ(tab_labels("win-2"), (Labels{"tab-8"}));
  EXPECT_EQ(url_of("tab-8"), kStartPage);
  // The last choice emptied the slot, although it acted on no particular tab.
  EXPECT_FALSE(tabs::pending_tab_menu(app));
}

TEST_F(TabMenu, DuplicateAndMoveCarryOnlyCompanyAddresses) {
  // Index 4 is the tab on a foreign host; its duplicate opens on the start page instead of the
  // foreign address.
  ASSERT_TRUE(tabs::open_tab(app, "main", url("https://other.test/x"), true));  // tab-5
  open_menu(4);
  app.choose_menu_item("hm_dup");
  EXPECT_EQ(url_of("tab-6"), kStartPage);

  open_menu(2);  // tab-3, on /odoo/p1
  app.choose_menu_item("hm_move");
  // A move makes a new tab with the old address in the new window: tab-3 leaves main, and tab-7
  // carries /odoo/p1.
  EXPECT_EQ(tab_labels("win-2"), (Labels{"tab-7"}));
  EXPECT_EQ(url_of("tab-7"), kCompany + "/odoo/p1");
  EXPECT_EQ(tab_labels("main"), (Labels{"tab-1", "tab-2", "tab-4", "tab-5", "tab-6"}));

  // When the new window cannot be made, the tab stays where it is.
  app.fail_window_creation("no display");
  open_menu(1);
  app.choose_menu_item("hm_move");
  EXPECT_EQ(tab_labels("main"), (Labels{"tab-1", "tab-2", "tab-4", "tab-5", "tab-6"}));
}

// Each close shifts the tabs behind it. With tab-3 kept, closing tab-1 puts tab-2 at index 0, so
// indexes worked out beforehand (0, 1, 3) would soon name the wrong tabs; the log shows that
// exactly tab-1, tab-2 and tab-4 were closed.
TEST_F(TabMenu, CloseOthersClosesEachByItsCurrentIndex) {
  open_menu(2);  // tab-3 of tab-1 .. tab-4
  app.choose_menu_item("hm_others");
  EXPECT_EQ(closed_in_order(), (Labels{"tab-1", "tab-2", "tab-4"}));
  EXPECT_EQ(tab_labels("main"), (Labels{"tab-3"}));
}

TEST_F(TabMenu, ATabClosedWhileItsMenuWasOpenIsNotReplacedByItsNeighbour) {
  for (const char* item : {"hm_close", "hm_reload", "hm_move", "hm_others", "hm_dup", "hm_new"}) {
    SCOPED_TRACE(item);
    const Labels before = tab_labels("main");
    // Three tabs leave two after the close below, so after[1], the neighbour that slid into the
    // target's place, exists.
    ASSERT_GE(before.size(), 3u);
    open_menu(1);
    // The target goes while its menu is open. Index 1 now names the next tab, but the slot holds a
    // label, which no longer matches any tab.
    tabs::close_tab(app, "main", 1);
    const Labels after = tab_labels("main");
    const auto evals = app.fake_webview(after[1])->evals().size();
    app.choose_menu_item(item);
    EXPECT_EQ(tab_labels("main"), after) << "the tab now at that position is left alone";
    EXPECT_EQ(app.fake_webview(after[1])->evals().size(), evals);
    EXPECT_FALSE(app.fake_window("win-2"));
    EXPECT_FALSE(tabs::pending_tab_menu(app));
    // Makes up for the tab closed in this round, so the next item starts with four tabs again.
    add_tabs("main", 1);
  }
}

TEST_F(TabMenu, AChoiceFindsItsTabAfterTheTabsBeforeItClosed) {
  // Keeps counting across the rounds, so addresses do not repeat from one item to the next.
  int opened = 0;
  for (const char* item : {"hm_close", "hm_reload", "hm_copy", "hm_dup"}) {
    SCOPED_TRACE(item);
    // Every tab on an address of its own, so that acting on a neighbour shows.
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(tabs::open_tab(app, "main", url(kCompany + "/odoo/q" + std::to_string(opened++)), true));
    open_menu(2);
    const std::string target = tab_labels("main")[2];
    const std::string address = url_of(target);
    tabs::close_tab(app, "main", 0);  // the target moves to position 1
    // The tab that was at index 3 now sits at index 2, where the menu was opened. A choice that
    // went by position would hit this one, so its evals and its presence are watched.
    const std::string now_at_two = tab_labels("main")[2];
    const auto neighbour_evals = app.fake_webview(now_at_two)->evals().size();
    const auto tabs_before = tab_labels("main").size();
    app.choose_menu_item(item);
    const Labels after = tab_labels("main");
    if (std::string(item) == "hm_close") {
      EXPECT_EQ(std::count(after.begin(), after.end(), target), 0);
      EXPECT_EQ(std::count(after.begin(), after.end(), now_at_two), 1);
    } else if (std::string(item) == "hm_reload") {
      EXPECT_EQ(app.fake_webview(target)->evals().back(), "location.reload()");
    } else if (std::string(item) == "hm_copy") {
      EXPECT_EQ(app.clipboard().back(), address);
    } else {
      ASSERT_EQ(after.size(), tabs_before + 1);
      EXPECT_EQ(url_of(after.back()), address);
    }
    EXPECT_EQ(app.fake_webview(now_at_two)->evals().size(), neighbour_evals);
  }
}

// An event that belongs to another menu clears the target too, so the hm_close after it finds
// nothing to act on and the four tabs stay.
TEST_F(TabMenu, EveryMenuEventEmptiesTheSlot) {
  open_menu(1);
  app.choose_menu_item("tray-open");  // another menu's item: nothing runs, the target is gone
  EXPECT_FALSE(tabs::pending_tab_menu(app));
  app.choose_menu_item("hm_close");
  EXPECT_EQ(tab_labels("main").size(), 4u);
}

}  // namespace
