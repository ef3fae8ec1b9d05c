#include "app/tray.h"

#include <array>
#include <atomic>
#include <cstdio>

#include "agent/enrollment.h"
#include "app/page_capture.h"
#include "app/startup.h"
#include "core/log.h"
#include "core/services.h"
#include "core/shortcut_note.h"
#include "platform/session.h"
#include "support/fill.h"
#include "support/panic.h"
#include "tabs/browser_windows.h"
#include "tabs/page_commands.h"
#include "tabs/tab_operations.h"
#include "tabs/tool_windows.h"
#include "update/update_flow.h"

namespace app {
namespace {

using shell::ShortcutState;

const std::array<shell::MenuItem, 12> kMenu = {{
    {"open", "فتح QEL"},
    {"checkin", "صفحة الحضور (Ctrl+Shift+H)"},
    {"newtab", "تبويب جديد (Ctrl+T)"},
    {"newwin", "نافذة جديدة (Ctrl+N)"},
    {"ai", "المساعد الذكي (Ctrl+Shift+A)"},
    {"capture", "التقط الآن (النافذة)"},
    {"", "", true, true},
    {"enroll", "تسجيل هذا الجهاز\xE2\x80\xA6"},  // ends with U+2026
    {"settings", "الإعدادات ومفتاح الجهاز"},
    {"update", "التحقق من التحديثات"},
    {"", "", true, true},
    {"quit", "إنهاء"},
}};

constexpr shell::ShortcutKeys ctrl_shift(const char* code) { return {.ctrl = true, .shift = true, .code = code}; }

const std::array<GlobalShortcut, 5> kShortcuts = {{
    {"Ctrl+Shift+S", ctrl_shift("KeyS"), "تعذّر تسجيل Ctrl+Shift+S (مستخدم من تطبيق آخر): {}",
     "تعذّر تسجيل Ctrl+Shift+S (الجلسة لا توفّر اختصارات عامة): {}", &shortcut_capture_window},
    {"Ctrl+Shift+D", ctrl_shift("KeyD"), "تعذّر تسجيل Ctrl+Shift+D: {}",
     "تعذّر تسجيل Ctrl+Shift+D (الجلسة لا توفّر اختصارات عامة): {}", &shortcut_capture_screen},
    {"Ctrl+Shift+E", ctrl_shift("KeyE"), "تعذّر تسجيل Ctrl+Shift+E: {}",
     "تعذّر تسجيل Ctrl+Shift+E (الجلسة لا توفّر اختصارات عامة): {}", &shortcut_enroll},
    {"Ctrl+Shift+A", ctrl_shift("KeyA"), "تعذّر تسجيل Ctrl+Shift+A: {}",
     "تعذّر تسجيل Ctrl+Shift+A (الجلسة لا توفّر اختصارات عامة): {}", &shortcut_ai_panel},
    {"Ctrl+Shift+H", ctrl_shift("KeyH"), "تعذّر تسجيل Ctrl+Shift+H: {}",
     "تعذّر تسجيل Ctrl+Shift+H (الجلسة لا توفّر اختصارات عامة): {}", &shortcut_checkin},
}};

// Set while a tray update task runs: pressing the item again must not download and install twice.
std::atomic<bool> g_tray_update_running{false};

void start_tray_update(shell::App& app, const TrayActions& actions) {
  if (g_tray_update_running.exchange(true)) return;
  shell::App* handle = &app;
  auto task = actions.update_task;
  if (!support::spawn("tray-update", [handle, task] {
        struct Done {
          ~Done() { g_tray_update_running.store(false); }
        } done;
        if (task) task(*handle);
      })) {
    g_tray_update_running.store(false);
  }
}

void new_tab(shell::App& app) {
  tabs::show_main_window(app);
  auto window = tabs::find_browser_window(app);
  if (!window) return;
  if (auto opened = tabs::open_tab(app, window->label(), core::start_url(), true); !opened)
    core::notify(app, tray_texts::kNotifyTitle, opened.error());
}

void new_window(shell::App& app) {
  const std::string label = tabs::next_window_label(app);
  if (auto made = tabs::create_browser_window(app, label, core::start_url()); !made)
    core::notify(app, tray_texts::kNotifyTitle, made.error());
}

}  // namespace

TrayActions default_tray_actions() {
  return {
      [](shell::App& a) { update::tray_update_task(a); },
      [](shell::App& a, agent::CaptureMode mode, std::chrono::milliseconds wait) {
        start_page_capture(a, mode, agent::CaptureAsker::Person, agent::system_capture_services(), wait);
      },
      &tabs::open_register_window,
      &tabs::open_settings_window,
      &agent::background_enroll,
      [](shell::App& a) { quit_application(a); },
      [](shell::App& a) { quit_application(a, texts::kQuitByLaunch); },
  };
}

std::vector<shell::MenuItem> tray_menu_items() { return {kMenu.begin(), kMenu.end()}; }

shell::TraySpec tray_spec(shell::App& app, std::optional<shell::Image> icon, const TrayActions& actions) {
  shell::App* handle = &app;
  return {
      .id = kTrayId,
      .tooltip = tray_texts::kTooltip,
      .menu = tray_menu_items(),
      .icon = icon,
      .menu_on_left_click = false,
      .on_menu = [handle, actions](const std::string& id) { on_tray_menu(*handle, id, actions); },
  };
}

void on_tray_menu(shell::App& app, const std::string& id, const TrayActions& actions) {
  if (id == "open") {
    tabs::show_main_window(app);
  } else if (id == "checkin") {
    tabs::open_checkin_page(app);
  } else if (id == "newtab") {
    new_tab(app);
  } else if (id == "newwin") {
    new_window(app);
  } else if (id == "ai") {
    tabs::toggle_ai_panel(app);
  } else if (id == "capture") {
    tabs::show_main_window(app);
    // The window alone cannot be had there; the screen through the portal can, and says so.
    if (platform::wayland_session()) {
      core::append_log("capture", tray_texts::kWindowCaptureIsScreen);
      if (auto view = tabs::primary_active_tab_webview(app))
        tabs::page_toast(app, view->label(), tray_texts::kWindowCaptureIsScreen);
      if (actions.capture) actions.capture(app, agent::CaptureMode::Screen, kShownWindowWait);
      return;
    }
    if (actions.capture) actions.capture(app, agent::CaptureMode::Window, kShownWindowWait);
  } else if (id == "enroll") {
    if (actions.open_register_window) actions.open_register_window(app);
  } else if (id == "settings") {
    if (actions.open_settings_window) actions.open_settings_window(app);
  } else if (id == "update") {
    start_tray_update(app, actions);
  } else if (id == "quit") {
    if (actions.quit) actions.quit(app);
  }
}

std::string tray_tooltip_text(const core::AgentStatus& status) {
  if (!status.enabled) return tray_texts::kTooltipStopped;
  std::string text = support::fill(tray_texts::kTooltipRunning,
                                   {std::to_string(status.uploaded_count), std::to_string(status.queued_count)});
  if (!status.last_error.empty()) text += tray_texts::kTooltipWarning;
  return text;
}

void tray_status_pass(shell::App& app) {
  if (!app.has_tray(kTrayId)) return;  // gone after quit
  (void)app.set_tray_tooltip(kTrayId, tray_tooltip_text(core::agent_status()));
}

void start_tray_status(shell::App& app) {
  shell::App* handle = &app;
  (void)app.post_after(kTrayStatusInterval, [handle] {
    tray_status_pass(*handle);
    start_tray_status(*handle);
  });
}

// ---- global shortcuts ---------------------------------------------------------------------------

std::span<const GlobalShortcut> global_shortcuts() { return kShortcuts; }

void shortcut_capture_window(shell::App& app, ShortcutState state, const TrayActions& actions) {
  if (state != ShortcutState::Pressed) return;
  if (actions.capture) actions.capture(app, agent::CaptureMode::Window, std::chrono::milliseconds(0));
}

void shortcut_capture_screen(shell::App& app, ShortcutState state, const TrayActions& actions) {
  if (state != ShortcutState::Pressed) return;
  if (actions.capture) actions.capture(app, agent::CaptureMode::Screen, std::chrono::milliseconds(0));
}

void shortcut_enroll(shell::App& app, ShortcutState state, const TrayActions& actions) {
  if (state != ShortcutState::Pressed) return;
  tabs::show_main_window(app);
  if (!actions.background_enroll) return;
  shell::App* handle = &app;
  if (!support::spawn("", [handle, enroll = actions.background_enroll] { enroll(*handle); }))
    support::panic("failed to spawn thread");
}

void shortcut_ai_panel(shell::App& app, ShortcutState state, const TrayActions&) {
  if (state == ShortcutState::Pressed) tabs::toggle_ai_panel(app);
}

void shortcut_checkin(shell::App& app, ShortcutState state, const TrayActions&) {
  if (state == ShortcutState::Pressed) tabs::open_checkin_page(app);
}

void register_global_shortcuts(shell::App& app, const std::function<void(const std::string&)>& write_error,
                               const TrayActions& actions) {
  shell::App* handle = &app;
  const auto offered = app.global_shortcuts_offered();
  std::string in_windows;
  for (const auto& s : kShortcuts) {
    auto handler = s.handler;
    auto run = [handle, handler, actions](ShortcutState state) { handler(*handle, state, actions); };
    if (!offered) {
      // Not "taken by another program": nothing could take them here.
      if (write_error) write_error(support::fill(s.unoffered_line, {offered.error()}));
    } else if (auto done = app.register_shortcut(s.keys, run); done) {
      continue;
    } else if (write_error) {
      write_error(support::fill(s.failure_line, {done.error()}));
    }
    // The desktop keeps the combination; inside our own windows it is still ours.
    if (app.register_window_shortcut(s.keys, run)) {
      if (!in_windows.empty()) in_windows += "، ";
      in_windows += s.text;
    }
  }
  core::set_shortcut_note(in_windows.empty() ? std::string()
                                             : support::fill(tray_texts::kShortcutsInWindowsOnly, {in_windows}));
}

void write_standard_error_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace app
