// Browser windows: a top-level window whose client area holds a tab-bar web view and one web view
// per tab. Closing one hides it to the tray; it is destroyed only when the program quits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.h"
#include "support/url.h"

namespace tabs {

inline constexpr const char* kMainWindow = "main";
inline constexpr double kWindowWidth = 1440, kWindowHeight = 900;        // logical
inline constexpr double kWindowMinWidth = 1024, kWindowMinHeight = 640;  // logical
inline constexpr std::uint64_t kShowUpdateCheckInterval = 1200;          // seconds
inline constexpr shell::Rgba kTabBarBackground{0, 59, 31, 255};
inline constexpr const char* kTabBarPage = "/tabs.html";
// Company tabs share web processes, a few to a process: a page that runs a long script holds up
// only the tabs in its own process. The tab bar and the program's own pages never join them.
inline constexpr const char* kTabProcessGroup = "company-tabs";
inline constexpr int kTabsPerProcess = 5;

// The WebView2 browser arguments every web view of the program carries (recorded only on WebKitGTK,
// which runs background tabs unthrottled when they are moved rather than hidden).
inline constexpr const char* BROWSER_ARGUMENTS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-background-timer-throttling "
    "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

namespace texts {
inline constexpr const char* kWindowRefused = "تعذّر إنشاء النافذة: ";
inline constexpr const char* kTabBarRefused = "تعذّر إنشاء شريط التبويبات: ";
inline constexpr const char* kCloseHides = "إغلاق النافذة → إخفاء للشريط (العملية باقية)";
inline constexpr const char* kCloseMinimises = "إغلاق النافذة → تصغير: لا يظهر رمز البرنامج في شريط المهام ليعيدها";
// The first close where no tray takes the window: the program goes on, and how to end it. Once.
inline constexpr const char* kStillRunningTitle = "QEL ما زال يعمل";
inline constexpr const char* kStillRunning =
    "أُغلقت النافذة وبقي البرنامج يعمل، ويلتقط الشاشة حين تطلب سياسة الشركة. تعود النافذة بفتح QEL من قائمة "
    "التطبيقات، ولإنهاء البرنامج اختر «إنهاء» من قائمة أيقونته (زر الفأرة الأيمن على الأيقونة).";
inline constexpr const char* kStillRunningLog = "أُعلم المستخدم أن البرنامج باقٍ بعد إغلاق النافذة (مرة واحدة)";
}  // namespace texts

// Puts a browser window away as a close asks: hidden to the tray while its icon is on the screen,
// else minimised, since nothing could bring a hidden window back. Logs which, in one line.
void put_window_away(shell::App& app, shell::Window& window, const char* hide_line, const char* minimise_line);

bool is_browser_window_label(const std::string& label);
std::string tab_bar_label(const std::string& window_label);
// "win-N" with the next number (the first is win-2); a number is used up even when creation fails.
std::string next_window_label(const shell::App& app);

shell::WebViewSpec& set_browser_arguments(shell::WebViewSpec& spec);

support::Result<> create_browser_window(shell::App& app, const std::string& label, const support::Url& url);
void on_browser_window_event(shell::App& app, const std::string& label, shell::WindowEvent& event);

void show_main_window(shell::App& app);
// The same, at a given time (seconds since 1970), for tests of the throttled update check.
void show_main_window_at(shell::App& app, std::uint64_t now);
// Started on its own thread when showing the main window; the self-update flow wires it in.
void set_update_check_on_show(const shell::App& app, std::function<void(shell::App&)> check);

// The keyboard focus follows what the user sees: a browser window's active tab, a tool window's
// page. Every road that changes a window's active tab or brings a window forward ends here, so no
// key is left to a page out of sight. Failures are ignored.
void focus_shown_page(shell::App& app, const std::string& window_label);

std::shared_ptr<shell::Window> find_browser_window(const shell::App& app);
std::shared_ptr<shell::WebView> primary_active_tab_webview(const shell::App& app);

std::string window_title_text(const std::string& title);
void update_window_title(shell::App& app, const std::string& window_label);

}  // namespace tabs
