// The program's life in the notification area: the tray icon with its menu and status tooltip,
// and the five global shortcuts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/page_capture.h"
#include "core/agent_status.h"
#include "shell/shell.h"

namespace app {

namespace tray_texts {
inline constexpr const char* kTooltip = "QEL Desktop";
inline constexpr const char* kTooltipRunning = "QEL Desktop — يعمل · مرفوع {} · في الطابور {}";
inline constexpr const char* kTooltipWarning = " · ⚠ خطأ أخير مسجَّل";
inline constexpr const char* kTooltipStopped = "QEL Desktop — الوكيل متوقف (لا مفتاح أو معطَّل)";
inline constexpr const char* kNotifyTitle = "QEL";
// "Capture now (the window)" where no program knows where its window is (Wayland).
inline constexpr const char* kWindowCaptureIsScreen =
    "في جلسة Wayland لا يعرف البرنامج موضع نافذته، فتُلتقط الشاشة كلها عبر بوابة سطح المكتب بدل النافذة وحدها";
// The settings window's line when some combinations work inside the program's windows only.
inline constexpr const char* kShortcutsInWindowsOnly =
    "لم يعطِ سطح المكتب هذه الاختصارات للجلسة كلها، فهي تعمل داخل نوافذ البرنامج فقط: {}";
}  // namespace tray_texts

inline constexpr std::chrono::seconds kTrayStatusInterval{45};
// How long the capture item waits for the main window it shows to come on the screen.
inline constexpr std::chrono::milliseconds kShownWindowWait{3000};

// What the menu items and the shortcuts start beyond the windows and tabs; tests put recorders
// in their place.
struct TrayActions {
  std::function<void(shell::App&)> update_task;
  // The wait is for the window the tray item has just shown (zero for the shortcuts).
  std::function<void(shell::App&, agent::CaptureMode, std::chrono::milliseconds window_wait)> capture;
  std::function<void(shell::App&)> open_register_window;
  std::function<void(shell::App&)> open_settings_window;
  std::function<void(shell::App&)> background_enroll;  // runs on a thread of its own
  std::function<void(shell::App&)> quit;
  // The same sequence when a launch with the action "quit" asks for it (its own log line).
  std::function<void(shell::App&)> quit_from_launch;
};
TrayActions default_tray_actions();

// The ten items and two separators, in display order.
std::vector<shell::MenuItem> tray_menu_items();
// The icon `qel-tray`: the menu, the first tooltip, the right button only; the handler is
// on_tray_menu with these actions.
shell::TraySpec tray_spec(shell::App& app, std::optional<shell::Image> icon,
                          const TrayActions& actions = default_tray_actions());

// Main thread. Ids other than the menu's are ignored. The update task runs at most once at a time.
void on_tray_menu(shell::App& app, const std::string& item_id, const TrayActions& actions = default_tray_actions());

// The tooltip for the agent's state.
std::string tray_tooltip_text(const core::AgentStatus& status);
// One pass of the status timer: the tooltip from the agent's state, while the icon exists.
void tray_status_pass(shell::App& app);
// A pass every 45 s on the loop's timer, the first 45 s from now, until exit begins.
void start_tray_status(shell::App& app);

// ---- global shortcuts ---------------------------------------------------------------------------

struct GlobalShortcut {
  std::string_view text;  // "Ctrl+Shift+S"
  shell::ShortcutKeys keys;
  // The line written to standard error when the combination cannot be had; "{}" takes the reason.
  std::string_view failure_line;
  // The line when the session offers no global shortcuts at all; "{}" takes why.
  std::string_view unoffered_line;
  void (*handler)(shell::App&, shell::ShortcutState, const TrayActions&);
};

// In the order they are registered.
std::span<const GlobalShortcut> global_shortcuts();

void shortcut_capture_window(shell::App& app, shell::ShortcutState state, const TrayActions& actions);
void shortcut_capture_screen(shell::App& app, shell::ShortcutState state, const TrayActions& actions);
void shortcut_enroll(shell::App& app, shell::ShortcutState state, const TrayActions& actions);
void shortcut_ai_panel(shell::App& app, shell::ShortcutState state, const TrayActions& actions);
void shortcut_checkin(shell::App& app, shell::ShortcutState state, const TrayActions& actions);

// Registers the five in order; each refusal writes its line and the next one is tried. Where the
// session offers no global shortcuts, each writes that line instead and none is tried. Every
// combination the desktop did not give is taken inside the program's windows instead, and the
// settings window's status names them.
void register_global_shortcuts(shell::App& app, const std::function<void(const std::string& line)>& write_error,
                               const TrayActions& actions = default_tray_actions());
// Standard error, one line each.
void write_standard_error_line(const std::string& line);

}  // namespace app
