#include "app/dispatcher.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "core/address_rules.h"
#include "core/agent_status.h"
#include "agent/enrollment.h"
#include "app/command_table.h"
#include "app/page_calls.h"
#include "app/page_capture.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/shortcut_note.h"
#include "update/update_flow.h"
#include "build_settings.h"
#include "manifest/identity.h"
#include "support/bound.h"
#include "support/fill.h"
#include "support/panic.h"
#include "support/trim.h"
#include "tabs/tab_menu.h"
#include "tabs/tab_model.h"
#include "tabs/tab_operations.h"
#include "tabs/tool_windows.h"

namespace app {
namespace {

using shell::Json;
using support::fill;

support::Bound g_running_tasks(kMaxRunningTasks);

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The last `count` code points of valid UTF-8 text.
std::string_view last_code_points(std::string_view s, std::size_t count) {
  std::size_t i = s.size();
  while (i > 0 && count > 0) {
    --i;
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) --count;
  }
  return s.substr(i);
}

Json settings_summary() {
  const core::AgentConfig config = core::load_config();
  const std::string_view key = support::trim_white_space(config.device_key);
  std::string hint;
  if (code_points(key) >= 4) hint = std::string(dispatch_texts::kKeyHintMark) + std::string(last_code_points(key, 4));
  return {{"server_url", config.server_url}, {"agent_enabled", config.agent_enabled}, {"has_key", !key.empty()},
          {"key_hint", hint},           {"autostart", config.autostart},         {"version", manifest::kVersion}};
}

const std::string& text_arg(const std::vector<ArgValue>& a, std::size_t i) { return std::get<std::string>(a[i]); }
std::uint64_t unsigned_arg(const std::vector<ArgValue>& a, std::size_t i) { return std::get<std::uint64_t>(a[i]); }
bool bool_arg(const std::vector<ArgValue>& a, std::size_t i) { return std::get<bool>(a[i]); }

void run_direct(shell::App& app, const shell::InvokeRequest& req, const std::vector<ArgValue>& args,
                const shell::InvokeReply& reply) {
  const std::string& name = req.command;
  if (name == "tab_list") {
    const auto entry = tabs::window_tabs(req.window_label).value_or(tabs::WindowTabs{});
    const Json list = tabs::tab_list_json(entry);
    core::append_log("tab", fill(dispatch_texts::kTabListLog, {req.window_label, std::to_string(entry.tabs.size()),
                                                         core::describe_layout(app, req.window_label)}));
    reply(list);
  } else if (name == "tab_report_title") {
    tabs::handle_tab_title(app, req.webview_label, req.window_label, text_arg(args, 0));
    reply(nullptr);
  } else if (name == "open_external") {
    const std::string& url = text_arg(args, 0);
    if (!core::is_web_url(url)) {
      core::append_log("window", dispatch_texts::kExternalRefusedLog);
      reply(support::Err(dispatch_texts::kExternalRefused));
      return;
    }
    auto opened = app.open_uri(std::string(support::trim_white_space(url)));
    reply(opened ? Json(nullptr) : support::Result<Json>(support::Err(opened.error())));
  } else if (name == "report_ipc_error") {
    const char* tag = req.webview_label.starts_with("chrome-") ? "strip" : "IPC";
    core::append_log(tag, fill(dispatch_texts::kIpcErrorLog, {req.webview_label, text_arg(args, 0), text_arg(args, 1)}));
    reply(nullptr);
  } else if (name == "ai_capture_window") {
    // A page sees only this program's own windows; the picture comes back through the page layer.
    (void)start_page_capture(app, agent::CaptureMode::Window, agent::CaptureAsker::Page);
    reply(nullptr);
  } else if (name == "get_settings") {
    reply(settings_summary());
  } else if (name == "save_settings") {
    auto saved = core::apply_settings(text_arg(args, 0), text_arg(args, 1), bool_arg(args, 2), bool_arg(args, 3));
    reply(saved ? Json(nullptr) : support::Result<Json>(support::Err(saved.error())));
  } else if (name == "clear_key") {
    auto saved = core::update_config([](core::AgentConfig& c) -> support::Result<> {
      c.device_key.clear();
      c.unopened_key.clear();
      c.agent_enabled = false;
      return {};
    });
    reply(saved ? Json(nullptr) : support::Result<Json>(support::Err(saved.error())));
  } else if (name == "get_status") {
    Json status = core::to_json(core::agent_status());
    // Not the agent's: which keyboard shortcuts the desktop kept from the session.
    status["shortcuts_note"] = core::shortcut_note();
    reply(std::move(status));
  } else if (name == "open_diagnostics_folder") {
    auto opened = core::open_diagnostics_folder(app);
    reply(opened ? Json(nullptr) : support::Result<Json>(support::Err(opened.error())));
  }
}

void run_deferred(shell::App& app, const shell::InvokeRequest& req, const std::vector<ArgValue>& args) {
  const std::string& name = req.command;
  const tabs::Caller caller{req.webview_label, req.window_label};
  std::function<void(shell::App&)> step;
  if (name == "tab_new") {
    step = [caller](shell::App& a) { tabs::ui_new_tab(a, caller); };
  } else if (name == "tab_close_at") {
    step = [caller, i = unsigned_arg(args, 0)](shell::App& a) { tabs::ui_close_tab_at(a, caller, i); };
  } else if (name == "tab_close_current") {
    step = [caller](shell::App& a) { tabs::ui_close_current_tab(a, caller); };
  } else if (name == "tab_activate") {
    step = [caller, i = unsigned_arg(args, 0)](shell::App& a) { tabs::ui_activate_tab(a, caller, i); };
  } else if (name == "tab_activate_digit") {
    step = [caller, d = unsigned_arg(args, 0)](shell::App& a) { tabs::ui_activate_tab_digit(a, caller, d); };
  } else if (name == "tab_cycle") {
    step = [caller, f = bool_arg(args, 0)](shell::App& a) { tabs::ui_cycle_tab(a, caller, f); };
  } else if (name == "tab_navigate") {
    step = [w = req.window_label, action = text_arg(args, 0)](shell::App& a) { tabs::ui_navigate_tab(a, w, action); };
  } else if (name == "tab_duplicate") {
    step = [caller](shell::App& a) { tabs::ui_duplicate_tab(a, caller); };
  } else if (name == "tab_open_url") {
    step = [caller, url = text_arg(args, 0)](shell::App& a) { tabs::ui_open_url_in_tab(a, caller, url); };
  } else if (name == "tab_context_menu") {
    step = [caller, i = unsigned_arg(args, 0), x = std::get<double>(args[1]), y = std::get<double>(args[2])](
               shell::App& a) { tabs::show_tab_menu(a, caller, i, x, y); };
  } else if (name == "window_new") {
    step = [](shell::App& a) { tabs::ui_new_window(a); };
  } else if (name == "focus_main_window") {
    step = [](shell::App& a) { tabs::ui_show_main_window(a); };
  } else if (name == "open_settings_now") {
    step = [](shell::App& a) { tabs::open_settings_window(a); };
  } else if (name == "open_register_now" || name == "enroll_now") {
    step = [](shell::App& a) { tabs::open_register_window(a); };
  }
  if (step) defer_to_main(app, std::move(step));
}

// Each runs on a thread of its own and answers when it is done.
void run_asynchronous(shell::App& app, const shell::InvokeRequest& req, const std::vector<ArgValue>& args,
                      const shell::InvokeReply& reply) {
  shell::App* handle = &app;
  const std::string& name = req.command;
  std::function<void()> task;
  if (name == "read_log_tail") {
    task = [reply] { reply(Json(core::read_log_tail())); };
  } else if (name == "check_update") {
    task = [handle, reply] { update::check_update(*handle, reply); };
  } else if (name == "test_connection") {
    task = [reply] { reply(Json(agent::test_connection())); };
  } else if (name == "enrollment_info") {
    task = [handle, reply] { reply(agent::to_json(agent::enrollment_info(*handle))); };
  } else if (name == "enroll_device") {
    task = [handle, reply, device_name = text_arg(args, 0)] {
      auto enrolled = agent::enroll_with_session(*handle, device_name);
      reply(enrolled ? support::Result<Json>(agent::to_json(*enrolled)) : support::Result<Json>(support::Err(enrolled.error())));
    };
  } else if (name == "check_enrollment_status") {
    task = [reply] { reply(agent::to_json(agent::check_enrollment_status())); };
  }
  if (!task) return;
  // A page that calls in a loop gets refusals, not a thread per call.
  auto slot = g_running_tasks.take();
  if (!slot) {
    reply(support::Err(fill(dispatch_texts::kTooManyTasks, {name})));
    return;
  }
  // Thread names are the command's, with hyphens.
  std::string thread = name;
  std::replace(thread.begin(), thread.end(), '_', '-');
  // The slot is held by the thread until its task has run.
  if (!support::spawn(thread, [task = std::move(task), slot] { task(); }))
    reply(support::Err(fill(dispatch_texts::kTaskNotStarted, {name})));
}

}  // namespace


bool is_local_page(const shell::InvokeRequest& request) {
  return !request.webview_label.starts_with("tab-") && request.origin == build_settings::kLocalOrigin;
}

bool is_company_page(const shell::InvokeRequest& request) {
  for (auto host : core::COMPANY_HOSTS)
    if (request.origin == "https://" + std::string(host)) return true;
  return false;
}

bool dispatch_command(shell::App& app, const shell::InvokeRequest& request, const shell::InvokeReply& reply) {
  const CommandSpec* spec = find_command(request.command);
  if (!spec) return false;
  // Local pages call every command; company pages over https only the two that their page script uses.
  if (!is_local_page(request) && !(spec->company_pages && is_company_page(request))) {
    log_refused_call(request.command, request.webview_label, request.window_label, request.origin);
    reply(support::Err(fill(dispatch_texts::kCallerRefused, {request.command})));
    return true;
  }
  auto args = read_args(*spec, request.args);
  if (!args) {
    reply(support::Err(args.error()));
    return true;
  }
  switch (spec->kind) {
    case CommandKind::Direct:
      run_direct(app, request, *args, reply);
      break;
    case CommandKind::Deferred:
      run_deferred(app, request, *args);
      reply(nullptr);
      break;
    case CommandKind::Asynchronous:
      run_asynchronous(app, request, *args, reply);
      break;
  }
  return true;
}

shell::InvokeHandler command_handler(shell::App& app) {
  shell::App* handle = &app;
  return [handle](const shell::InvokeRequest& request, shell::InvokeReply reply) {
    if (!dispatch_command(*handle, request, reply))
      reply(support::Err(fill(dispatch_texts::kNoSuchCommand, {request.command})));
  };
}

void defer_to_main(shell::App& app, std::function<void(shell::App&)> step) {
  shell::App* handle = &app;
  // Straight to the loop from the call's own callback: the step runs after the answer, and a
  // page that calls in a loop starts no thread.
  if (!app.post([handle, step = std::move(step)] { step(*handle); })) core::append_log("ui", dispatch_texts::kDeferFailed);
}

}  // namespace app
