// The settings and registration windows: one web view each on a page of the program's own,
// never more than one of each. Main thread only.
#pragma once

#include <string>

#include "shell/shell.h"

namespace tabs {

inline constexpr const char* kSettingsWindow = "settings";
inline constexpr const char* kRegisterWindow = "register";

namespace texts {
inline constexpr const char* kSettingsTitle = "إعدادات QEL Desktop";
inline constexpr const char* kRegisterTitle = "تسجيل الجهاز — QEL Desktop";
inline constexpr const char* kSettingsFailed = "تعذّر فتح الإعدادات: {}";
inline constexpr const char* kRegisterFailed = "تعذّر فتح معالج التسجيل: {}";
inline constexpr const char* kRegisterOpened = "فُتح معالج التسجيل";
inline constexpr const char* kToolNavigationRefused = "{}: رُفض تنقّل إلى صفحة خارج التطبيق";
}  // namespace texts

// Brings the window forward when it exists, else builds it; failures are logged.
void open_settings_window(shell::App& app);
void open_register_window(shell::App& app);

// A tool window's pages stay on the program's own origin.
bool is_local_page_url(const std::string& url);

}  // namespace tabs
