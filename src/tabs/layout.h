// Laying out a browser window's child web views: the tab bar across the top, the active tab
// below it, every other tab at full size far above the window (never hidden, so its page keeps
// running). Passes run at creation, on resize and scale changes, after tab changes and on timers.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "shell/shell.h"

namespace tabs {

inline constexpr double TAB_BAR_HEIGHT = 38;       // logical
inline constexpr double OFFSCREEN_TAB_Y = -20000;  // logical
inline constexpr int LAYOUT_TOLERANCE = 3;         // physical
inline constexpr unsigned kFirstPassMs = 250;
inline constexpr unsigned kSecondPassMs = 1200;
inline constexpr unsigned kRetryPassMs = 300;

namespace texts {
inline constexpr const char* kLayoutMismatch = "تخطيط غير مطابق في {}: نافذة {}x{} شريط {} تبويب {}x{}";
inline constexpr const char* kLayoutRetry = "{} نداء ترتيب فشل في {} — إعادة محاولة";
}  // namespace texts

// Halves away from zero; a position is clamped to the signed 32-bit range (not a number: 0), a
// size to 0 and up (the framework's sizes are ints, so at most INT_MAX).
int round_position(double v);
int round_size(double v);

// Where everything goes in a window of this inner size (physical) and scale factor.
struct LayoutPlan {
  double width = 0;   // W, logical, at least 0
  double height = 0;  // H, logical: below the bar, at least 0
  shell::Size bar;
  shell::Size tab;
  int active_y = 0;
  int hidden_y = 0;
};
LayoutPlan plan_layout(shell::Size inner, double scale);

// True when the active tab's real size is off by LAYOUT_TOLERANCE or more.
bool layout_mismatch(shell::Size inner, int bar_height, shell::Size tab);

void relayout_window(shell::App& app, const std::string& window_label);

// A pass `ms` from now, handed to the event loop; any thread.
void schedule_relayout(shell::App& app, const std::string& window_label, unsigned ms);

// Tests replace the loop's timer to see the timed passes themselves; an empty function restores it.
using RelayoutScheduler = std::function<void(shell::App&, const std::string& window_label, unsigned ms)>;
void set_relayout_scheduler(RelayoutScheduler scheduler);

}  // namespace tabs
