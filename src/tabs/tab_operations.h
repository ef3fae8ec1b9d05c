// Opening, closing and activating tabs, and the main-thread work of the tab and window commands.
// Everything here runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "support/url.h"

namespace tabs {

inline constexpr shell::Rgba TAB_BG{244, 249, 246, 255};

namespace texts {
inline constexpr const char* kNoWindow = "النافذة غير موجودة";
inline constexpr const char* kTabRefused = "تعذّر فتح تبويب: ";
inline constexpr const char* kTabOpened = "تبويب جديد {} في {} — طُلب {}x{} · {}";
inline constexpr const char* kTabClosed = "أُغلق {} — بقي {}، النشط {}";
inline constexpr const char* kLastTabHides = "إغلاق آخر تبويب → إخفاء النافذة للشريط";
inline constexpr const char* kLastTabMinimises =
    "إغلاق آخر تبويب → تصغير النافذة: لا يظهر رمز البرنامج في شريط المهام ليعيدها";
inline constexpr const char* kOpenUrlRefused = "رُفض فتح تبويب لعنوان خارج نطاق الشركة";
inline constexpr const char* kOpenUrlFailed = "tab_open_url فشل: {}";
inline constexpr const char* kDuplicateFailed = "tab_duplicate فشل: {}";
inline constexpr const char* kNewTabFailed = "tab_new فشل: {}";
inline constexpr const char* kNewWindowFailed = "window_new فشل: {}";
inline constexpr const char* kNoActiveTab = "{}: لا تبويب نشط في {}";
inline constexpr const char* kUnknownNavigation = "أمر تنقّل غير معروف: {}";
inline constexpr const char* kNavigated = "{} في {}";
inline constexpr const char* kNavigationFailed = "{} في {}: {}";
inline constexpr const char* kNavigationToast = "تعذّر التنقّل — {}";
inline constexpr const char* kNoWebView = "webview غير موجود";
inline constexpr const char* kBackScript =
    "if(history.length>1){history.back()}else{window.__QEL&&window.__QEL.toast&&window.__QEL.toast('لا صفحة "
    "سابقة في هذا التبويب.','busy')}";
inline constexpr const char* kForwardScript = "history.forward()";
inline constexpr const char* kReloadScript = "location.reload()";
// The body of a script call: url.
inline constexpr const char* kHomeScript = "location.assign(url)";
}  // namespace texts

// The web view that called a command: its label and the window that holds it.
struct Caller {
  std::string webview_label;
  std::string window_label;
};

// The new tab's label, or an error text.
support::Result<std::string> open_tab(shell::App& app, const std::string& window_label, const support::Url& url,
                                      bool activate);
void close_tab(shell::App& app, const std::string& window_label, std::size_t index);
void activate_tab(shell::App& app, const std::string& window_label, std::size_t index);
void open_checkin_page(shell::App& app);

// Digit 9 is the last tab; d is the d-th tab when it exists; 0 is none.
// The company URL that a text names, normalised; none for any other text. The one check of a
// URL to open in a tab, whichever road asked.
std::optional<support::Url> company_url(std::string_view text);
std::optional<std::size_t> digit_target(std::size_t count, std::uint64_t digit);
// Wraps around both ways; 0 for a window without tabs.
std::size_t cycle_target(std::size_t count, std::size_t active, bool forward);

void ui_new_tab(shell::App& app, const Caller& caller);
void ui_close_tab_at(shell::App& app, const Caller& caller, std::uint64_t index);
void ui_close_current_tab(shell::App& app, const Caller& caller);
void ui_activate_tab(shell::App& app, const Caller& caller, std::uint64_t index);
void ui_activate_tab_digit(shell::App& app, const Caller& caller, std::uint64_t digit);
void ui_cycle_tab(shell::App& app, const Caller& caller, bool forward);
void ui_duplicate_tab(shell::App& app, const Caller& caller);
void ui_open_url_in_tab(shell::App& app, const Caller& caller, const std::string& url);
void ui_navigate_tab(shell::App& app, const std::string& window_label, const std::string& action);
void ui_new_window(shell::App& app);
void ui_show_main_window(shell::App& app);

}  // namespace tabs
