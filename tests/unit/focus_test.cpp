// The keyboard focus follows what the user sees: every road that changes a window's active tab or
// brings a window forward leaves the keys with the page on screen, never with the tab bar or a
// tab out of sight. The fake shell keeps one focus per window and, as GTK does here, refuses it
// to a web view out of sight.
#include <gtest/gtest.h>

#include <functional>

#include "app/startup.h"
#include "app/tray.h"
#include "support/tabs_world.h"
#include "tabs/tab_menu.h"
#include "tabs/tool_windows.h"

namespace {

using testsupport::kCompany;
using testsupport::TabsWorld;
using testsupport::url;

class Focus : public TabsWorld {
 protected:
  void SetUp() override {
    TabsWorld::SetUp();
    app.set_menu_listener([this](const std::string& id) { tabs::on_tab_menu_event(app, id); });
    make_window("main", kCompany + "/odoo/a");
  }
  std::string keys_go_to(const std::string& window) { return app.fake_window(window)->focused_webview(); }
  std::string active_label(const std::string& window) {
    auto entry = tabs::window_tabs(app, window);
    if (!entry || entry->tabs.empty()) return "(no tab)";
    return entry->tabs[entry->active].label;
  }
  void page_command(const std::string& c, const std::string& a = "", std::uint64_t n = 0) {
    tabs::run_page_command(app, {c, a, n, "main", active_label("main")});
  }
  tabs::Caller from_bar() { return {"chrome-main", "main"}; }
};

TEST_F(Focus, AtStartThePageHasTheKeys) { EXPECT_EQ(keys_go_to("main"), "tab-1"); }

TEST_F(Focus, EveryRoadThatChangesTheActiveTabOrShowsTheWindowEndsInThePageOnScreen) {
  add_tabs("main", 2);  // tab-1 .. tab-3
  const app::TrayActions none{};
  struct Road {
    const char* name;
    std::function<void()> go;
  };
  const Road roads[] = {
      {"Ctrl+T in the page", [&] { page_command("tab_new"); }},
      {"the bar's new-tab button", [&] { tabs::ui_new_tab(app, from_bar()); }},
      {"a background tab", [&] { page_command("tab_open_url_bg", kCompany + "/odoo/bg"); }},
      {"a chip clicked", [&] { tabs::ui_activate_tab(app, from_bar(), 0); }},
      {"Ctrl+Tab in the bar", [&] { tabs::ui_cycle_tab(app, from_bar(), true); }},
      {"Ctrl+Shift+Tab in the page", [&] { page_command("tab_cycle", "prev"); }},
      {"Ctrl+digit in the page", [&] { page_command("tab_digit", "", 1); }},
      {"a digit from the bar", [&] { tabs::ui_activate_tab_digit(app, from_bar(), 9); }},
      {"the active tab closed", [&] { tabs::ui_close_current_tab(app, from_bar()); }},
      {"Ctrl+W in the page", [&] { page_command("tab_close_current"); }},
      {"a tab out of sight closed", [&] { tabs::ui_close_tab_at(app, from_bar(), 0); }},
      {"Ctrl+Shift+T in the page", [&] { page_command("tab_reopen"); }},
      {"Ctrl+Shift+N in the page", [&] { page_command("tab_duplicate"); }},
      {"a link opened in a tab", [&] { page_command("tab_open_url", kCompany + "/odoo/link"); }},
      {"the tab menu's new tab",
       [&] {
         tabs::show_tab_menu(app, from_bar(), 0, 10, 10);
         app.choose_menu_item("hm_new");
       }},
      {"the tab menu's duplicate",
       [&] {
         tabs::show_tab_menu(app, from_bar(), 1, 10, 10);
         app.choose_menu_item("hm_dup");
       }},
      {"the tray's new tab", [&] { app::on_tray_menu(app, "newtab", none); }},
      {"the tray's open", [&] { app::on_tray_menu(app, "open", none); }},
      {"a second launch while shown", [&] { app::on_second_instance(app, {}, "/"); }},
      {"focus_main_window", [&] { tabs::ui_show_main_window(app); }},
      {"the assistant's shortcut", [&] { tabs::toggle_ai_panel(app); }},
      {"the attendance page", [&] { tabs::open_checkin_page(app); }},
      {"re-activated by the window manager",
       [&] { app.fake_window("main")->fire(shell::WindowEvent(shell::WindowEventKind::Focused)); }},
      {"closed to the tray, back by a second launch",
       [&] {
         app.fake_window("main")->request_close();
         app::on_second_instance(app, {}, "/");
       }},
      {"minimised, back through the tray",
       [&] {
         app.fake_window("main")->set_minimized(true);
         app::on_tray_menu(app, "open", none);
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    // A click into the tab bar took the keys last.
    ASSERT_TRUE(app.fake_webview("chrome-main")->focus());
    road.go();
    ASSERT_GT(tab_labels("main").size(), 1u);
    EXPECT_EQ(keys_go_to("main"), active_label("main"));
    EXPECT_TRUE(*app.fake_window("main")->is_visible());
  }
}

TEST_F(Focus, AMovedTabHasTheKeysInItsNewWindowAndTheOldWindowKeepsItsActivePage) {
  add_tabs("main", 2);
  tabs::show_tab_menu(app, {"chrome-main", "main"}, 2, 10, 10);  // the active tab-3
  app.choose_menu_item("hm_move");
  ASSERT_EQ(tab_labels("win-2"), (std::vector<std::string>{"tab-4"}));
  EXPECT_EQ(keys_go_to("win-2"), "tab-4");
  EXPECT_EQ(keys_go_to("main"), active_label("main"));
  EXPECT_EQ(active_label("main"), "tab-2");
}

TEST_F(Focus, ATabOutOfSightNeverKeepsTheKeys) {
  add_tabs("main", 1);  // tab-2 active, tab-1 far above the window
  EXPECT_FALSE(app.fake_webview("tab-1")->focus());
  EXPECT_EQ(keys_go_to("main"), "tab-2");
  // Moved out of sight while it has the keys, the page gives them up.
  ASSERT_TRUE(app.fake_webview("tab-2")->set_position({0, -20000}));
  EXPECT_EQ(keys_go_to("main"), "");
}

TEST_F(Focus, AToolWindowsPageHasTheKeysWhenBuiltBroughtForwardOrActivatedAgain) {
  for (const auto& [label, open] : {std::pair{tabs::kSettingsWindow, &tabs::open_settings_window},
                                    std::pair{tabs::kRegisterWindow, &tabs::open_register_window}}) {
    SCOPED_TRACE(label);
    open(app);
    auto window = app.fake_window(label);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->focused_webview(), label);
    window->drop_focus();
    window->fire(shell::WindowEvent(shell::WindowEventKind::Focused));
    EXPECT_EQ(window->focused_webview(), label);
    window->drop_focus();
    window->set_minimized(true);
    open(app);
    EXPECT_EQ(window->focused_webview(), label);
  }
}

TEST_F(Focus, F5ReloadsTheTabItWasPressedInAndNothingElse) {
  add_tabs("main", 1);
  ASSERT_TRUE(app.fake_webview("tab-2")->press_reload_key());
  EXPECT_EQ(app.fake_webview("tab-2")->evals().back(), tabs::texts::kReloadScript);
  EXPECT_TRUE(app.fake_webview("tab-1")->evals().empty());
  tabs::open_settings_window(app);
  EXPECT_FALSE(app.fake_webview("chrome-main")->press_reload_key());
  EXPECT_FALSE(app.fake_webview(tabs::kSettingsWindow)->press_reload_key());
}

}  // namespace
