/*
 * Sizes and places a window's tab bar and tab views, and repeats the pass when a call fails. A
 * pass reads the window's physical size and scale, copies the tab labels from the registry,
 * computes a plan and applies it view by view. Timed passes go through a replaceable scheduler,
 * the only state kept here, behind its own mutex; the default one posts back to the app's loop.
 */
#include "tabs/layout.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "support/fill.h"
#include "tabs/browser_windows.h"
#include "tabs/tab_model.h"

namespace tabs {
namespace {

std::mutex g_scheduler_mu;
RelayoutScheduler g_scheduler;

void timed_scheduler(shell::App& app, const std::string& label, unsigned ms) {
  // The label is captured by value because the caller's string may be gone when the timer fires;
  // the app is held by pointer and must outlive it.
  shell::App* handle = &app;
  (void)app.post_after(std::chrono::milliseconds(ms), [handle, label] { relayout_window(*handle, label); });
}

}  // namespace

int round_position(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Compared before the cast: converting a double outside int's range is undefined behaviour.
  if (r <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(r);
}

int round_size(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(r);
}

// At scale 1.5 a 1200x900 window is 800 wide with 562 below the bar, giving a 1200x57 bar, a
// 1200x843 tab, active_y 57 and hidden_y -30000.
LayoutPlan plan_layout(shell::Size inner, double s) {
  LayoutPlan p;
  p.width = std::max(inner.width / s, 0.0);
  p.height = std::max(inner.height / s - TAB_BAR_HEIGHT, 0.0);
  p.bar = {round_size(p.width * s), round_size(TAB_BAR_HEIGHT * s)};
  p.tab = {round_size(p.width * s), round_size(p.height * s)};
  p.active_y = round_position(TAB_BAR_HEIGHT * s);
  p.hidden_y = round_position(OFFSCREEN_TAB_Y * s);
  return p;
}

bool layout_mismatch(shell::Size inner, int bar, shell::Size tab) {
  // Bar and tab are rounded separately, so they can miss the window by a pixel: at scale 1.25 a
  // height of 800 gives 48 + 753 = 801, within tolerance. Widened to long long so the sums cannot
  // overflow.
  return std::abs(static_cast<long long>(tab.width) - inner.width) >= LAYOUT_TOLERANCE ||
         std::abs(static_cast<long long>(inner.height) - (static_cast<long long>(bar) + tab.height)) >=
             LAYOUT_TOLERANCE;
}

void relayout_window(shell::App& app, const std::string& label) {
  auto window = app.window(label);
  if (!window) return;
  const auto inner = window->inner_size();
  if (!inner) return;
  const double s = window->scale_factor().value_or(1.0);

  struct Slot {
    std::string label;
    bool active;
  };
  auto slots = with_tab_registry(app, [&](TabRegistry& r) -> std::optional<std::vector<Slot>> {
    auto it = r.find(label);
    if (it == r.end()) return std::nullopt;
    std::vector<Slot> out;
    for (std::size_t i = 0; i < it->second.tabs.size(); ++i)
      out.push_back({it->second.tabs[i].label, i == it->second.active});
    return out;
  });
  if (!slots) return;

  const LayoutPlan plan = plan_layout(*inner, s);
  int failures = 0;
  if (auto bar = app.webview(tab_bar_label(label))) {
    if (!bar->set_position({0, 0})) ++failures;
    if (!bar->set_size(plan.bar)) ++failures;
  }
  std::shared_ptr<shell::WebView> active;
  for (const auto& slot : *slots) {
    auto view = app.webview(slot.label);
    if (!view) continue;
    if (!view->set_size(plan.tab)) ++failures;
    if (!view->set_position({0, slot.active ? plan.active_y : plan.hidden_y})) ++failures;
    if (slot.active) active = view;
  }
  if (active) {
    // A mismatch is only logged; failed calls alone bring a retry.
    if (auto got = active->size(); got && layout_mismatch(*inner, plan.bar.height, *got)) {
      core::append_log("layout", support::fill(texts::kLayoutMismatch,
                                               {label, std::to_string(inner->width), std::to_string(inner->height),
                                                std::to_string(plan.bar.height), std::to_string(got->width),
                                                std::to_string(got->height)}));
    }
  }
  if (failures > 0) {
    core::append_log("layout", support::fill(texts::kLayoutRetry, {std::to_string(failures), label}));
    // Each failing pass queues the next, until one succeeds or the window or its registry entry is
    // gone.
    schedule_relayout(app, label, kRetryPassMs);
  }
}

void schedule_relayout(shell::App& app, const std::string& label, unsigned ms) {
  RelayoutScheduler custom;
  {
    std::lock_guard lock(g_scheduler_mu);
    // Copied so the scheduler runs unlocked; one that schedules again would otherwise deadlock.
    custom = g_scheduler;
  }
  if (custom) custom(app, label, ms);
  else timed_scheduler(app, label, ms);
}

void set_relayout_scheduler(RelayoutScheduler scheduler) {
  std::lock_guard lock(g_scheduler_mu);
  g_scheduler = std::move(scheduler);
}

}  // namespace tabs
