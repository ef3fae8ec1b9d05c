// The native popup menu of a tab: a right click on a chip of the tab bar asks for it, and the
// application-wide menu listener runs the chosen item on the tab the menu was opened for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "tabs/tab_operations.h"

namespace tabs {

namespace texts {
inline constexpr const char* kMenuRequest = "قائمة تبويب: {}#{} عند {},{}";
inline constexpr const char* kMenuNoWindow = "لا نافذة للقائمة";
inline constexpr const char* kMenuPopupFailed = "فشل عرض القائمة: {}";
inline constexpr const char* kMenuNew = "تبويب جديد";
inline constexpr const char* kMenuDuplicate = "تكرار هذا التبويب";
inline constexpr const char* kMenuReload = "إعادة تحميل";
inline constexpr const char* kMenuCopy = "نسخ رابط التبويب";
inline constexpr const char* kMenuClose = "إغلاق التبويب";
inline constexpr const char* kMenuCloseOthers = "إغلاق التبويبات الأخرى";
inline constexpr const char* kMenuReopen = "إعادة فتح تبويب مغلق (Ctrl+Shift+T)";
inline constexpr const char* kMenuNewWindow = "نافذة جديدة";
inline constexpr const char* kMenuMove = "نقل التبويب إلى نافذة جديدة";
inline constexpr const char* kCopiedTitle = "QEL";
inline constexpr const char* kCopiedBody = "نُسخ رابط التبويب إلى الحافظة.";
}  // namespace texts

// The tab a menu was opened for: by its label, which is never reused, not by its position.
struct TabMenuTarget {
  std::string window_label;
  std::string tab_label;
  bool operator==(const TabMenuTarget&) const = default;
};

// The nine items and two separators for a window of `tab_count` tabs.
std::vector<shell::MenuItem> tab_menu_items(std::size_t tab_count, bool closed_tabs_empty);

// Main thread. x and y are the pointer in the tab bar's CSS pixels.
void show_tab_menu(shell::App& app, const Caller& caller, std::uint64_t index, double x, double y);
// The application-wide menu listener: every menu event empties the pending target.
void on_tab_menu_event(shell::App& app, const std::string& item_id);

// Shortest decimal form, without an exponent: 10.5, 3, 100000000000000000000.
std::string menu_number_text(double v);
// Halves away from zero, saturating at the 32-bit limits; not a number gives 0.
int menu_pixel(double v);

std::optional<TabMenuTarget> pending_tab_menu(const shell::App& app);

}  // namespace tabs
