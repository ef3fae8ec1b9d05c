#include "app/command_table.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "agent/enrollment.h"
#include "app/dispatcher.h"
#include "app/page_capture.h"
#include "core/address_rules.h"
#include "core/agent_status.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/shortcut_note.h"
#include "manifest/identity.h"
#include "platform/screen_capture.h"
#include "support/fill.h"
#include "support/trim.h"
#include "support/utf8.h"
#include "tabs/page_commands.h"
#include "tabs/tab_menu.h"
#include "tabs/tab_model.h"
#include "tabs/tab_operations.h"
#include "tabs/tool_windows.h"
#include "update/update_flow.h"

namespace app {
namespace {

using shell::Json;
using support::fill;
namespace cmd = manifest::commands::cmd;
namespace mc = manifest::commands;

// --- the handlers ----------------------------------------------------------------------------

Json settings_summary() {
  const core::AgentConfig config = core::load_config();
  const std::string_view key = support::trim_white_space(config.device_key);
  std::string hint;
  if (support::code_point_count(key) >= 4)
    hint = std::string(dispatch_texts::kKeyHintMark) + std::string(support::last_code_points(key, 4));
  // A refused address is shown as it stands in the file, with why, so that it can be put right.
  const std::string& url = config.server_url.empty() ? config.refused_server_url : config.server_url;
  return {{"server_url", url},
          {"server_url_error", core::server_url_refusal_text(config)},
          {"agent_enabled", config.agent_enabled},
          {"has_key", !key.empty()},
          {"key_hint", hint},
          {"autostart", config.autostart},
          {"version", manifest::kVersion}};
}

void answer(const shell::InvokeReply& reply, const support::Result<>& done) {
  reply(done ? Json(nullptr) : support::Result<Json>(support::Err(done.error())));
}

using App = shell::App;
using Request = shell::InvokeRequest;
using Reply = shell::InvokeReply;
using Step = std::function<void(App&)>;
using Task = std::function<void()>;

tabs::Caller caller_of(const Request& req) { return {req.webview_label, req.window_label}; }

// Direct

void tab_list(App& app, const Request& req, const mc::NoArgs&, const Reply& reply) {
  const auto entry = tabs::window_tabs(app, req.window_label).value_or(tabs::WindowTabs{});
  const Json list = tabs::tab_list_json(entry);
  core::append_log("tab", fill(dispatch_texts::kTabListLog, {req.window_label, std::to_string(entry.tabs.size()),
                                                             core::describe_layout(app, req.window_label)}));
  reply(list);
}

void tab_report_title(App& app, const Request& req, const mc::TitleArgs& args, const Reply& reply) {
  tabs::handle_tab_title(app, req.webview_label, req.window_label, args.title);
  reply(nullptr);
}

// The page layer's commands by the bridge: the payload of the navigation channel, read by the same
// decoder with the same bounds, without a navigation that would stop the page's own loading.
void page_command(App& app, const Request& req, const mc::CommandDataArgs& args, const Reply& reply) {
  // Only a tab has a page layer; a command of another view has no tab to act on.
  if (req.webview_label.starts_with("tab-"))
    tabs::decode_page_command(app, req.window_label, req.webview_label, args.d);
  reply(nullptr);
}

void ai_capture_window(App& app, const Request&, const mc::NoArgs&, const Reply& reply) {
  // A page sees only this program's own windows; the picture comes back through the page layer.
  (void)start_page_capture(app, agent::CaptureMode::Window, agent::CaptureAsker::Page);
  reply(nullptr);
}

void open_external(App& app, const Request&, const mc::UrlArgs& args, const Reply& reply) {
  const auto url = core::external_web_url(args.url);
  if (!url) {
    core::append_log("window", dispatch_texts::kExternalRefusedLog);
    reply(support::Err(dispatch_texts::kExternalRefused));
    return;
  }
  answer(reply, app.open_uri(*url));
}

void report_ipc_error(App&, const Request& req, const mc::IpcErrorArgs& args, const Reply& reply) {
  const char* tag = req.webview_label.starts_with("chrome-") ? "strip" : "IPC";
  core::append_log(tag, fill(dispatch_texts::kIpcErrorLog, {req.webview_label, args.source, args.message}));
  reply(nullptr);
}

void get_settings(App&, const Request&, const mc::NoArgs&, const Reply& reply) { reply(settings_summary()); }

void save_settings(App&, const Request&, const mc::SaveArgs& args, const Reply& reply) {
  answer(reply, core::apply_settings(args.server_url, args.device_key, args.agent_enabled, args.autostart));
}

void clear_key(App&, const Request&, const mc::NoArgs&, const Reply& reply) {
  answer(reply, core::update_config([](core::AgentConfig& c) -> support::Result<> {
           c.device_key.clear();
           c.unopened_key.clear();
           c.agent_enabled = false;
           return {};
         }));
}

void get_status(App&, const Request&, const mc::NoArgs&, const Reply& reply) {
  const core::AgentStatus agent = core::agent_status();
  Json status = core::to_json(agent);
  // Whether the desktop's permission is why no shots are taken: the page shows no "running" then.
  switch (platform::capture_block_of(agent.last_error)) {
    case platform::CaptureBlock::PermissionRefused: status["capture_permission"] = "refused"; break;
    case platform::CaptureBlock::WaitingForPermission: status["capture_permission"] = "waiting"; break;
    case platform::CaptureBlock::NoBlock: status["capture_permission"] = ""; break;
  }
  // Not the agent's: which keyboard shortcuts the desktop kept from the session.
  status["shortcuts_note"] = core::shortcut_note();
  reply(std::move(status));
}

void open_diagnostics_folder(App& app, const Request&, const mc::NoArgs&, const Reply& reply) {
  answer(reply, core::open_diagnostics_folder(app));
}

// Deferred

Step tab_new(const Request& req, const mc::NoArgs&) {
  return [caller = caller_of(req)](App& a) { tabs::ui_new_tab(a, caller); };
}
Step tab_close_at(const Request& req, const mc::IndexArgs& args) {
  return [caller = caller_of(req), i = args.index](App& a) { tabs::ui_close_tab_at(a, caller, i); };
}
Step tab_close_current(const Request& req, const mc::NoArgs&) {
  return [caller = caller_of(req)](App& a) { tabs::ui_close_current_tab(a, caller); };
}
Step tab_activate(const Request& req, const mc::IndexArgs& args) {
  return [caller = caller_of(req), i = args.index](App& a) { tabs::ui_activate_tab(a, caller, i); };
}
Step tab_activate_digit(const Request& req, const mc::DigitArgs& args) {
  return [caller = caller_of(req), d = args.digit](App& a) { tabs::ui_activate_tab_digit(a, caller, d); };
}
Step tab_cycle(const Request& req, const mc::ForwardArgs& args) {
  return [caller = caller_of(req), f = args.forward](App& a) { tabs::ui_cycle_tab(a, caller, f); };
}
Step tab_navigate(const Request& req, const mc::ActionArgs& args) {
  return [w = req.window_label, action = args.action](App& a) { tabs::ui_navigate_tab(a, w, action); };
}
Step tab_duplicate(const Request& req, const mc::NoArgs&) {
  return [caller = caller_of(req)](App& a) { tabs::ui_duplicate_tab(a, caller); };
}
Step tab_open_url(const Request& req, const mc::UrlArgs& args) {
  return [caller = caller_of(req), url = args.url](App& a) { tabs::ui_open_url_in_tab(a, caller, url); };
}
Step tab_context_menu(const Request& req, const mc::MenuArgs& args) {
  return [caller = caller_of(req), i = args.index, x = args.x, y = args.y](App& a) {
    tabs::show_tab_menu(a, caller, i, x, y);
  };
}
Step window_new(const Request&, const mc::NoArgs&) {
  return [](App& a) { tabs::ui_new_window(a); };
}
Step focus_main_window(const Request&, const mc::NoArgs&) {
  return [](App& a) { tabs::ui_show_main_window(a); };
}
Step open_settings_now(const Request&, const mc::NoArgs&) {
  return [](App& a) { tabs::open_settings_window(a); };
}
// open_register_now and enroll_now alike.
Step open_register_now(const Request&, const mc::NoArgs&) {
  return [](App& a) { tabs::open_register_window(a); };
}

// Asynchronous

Task read_log_tail(App&, const Request&, const mc::NoArgs&, const Reply& reply) {
  return [reply] { reply(Json(core::read_log_tail())); };
}
Task check_update(App& app, const Request&, const mc::NoArgs&, const Reply& reply) {
  return [handle = &app, reply] { update::check_update(*handle, reply); };
}
Task test_connection(App&, const Request&, const mc::NoArgs&, const Reply& reply) {
  return [reply] { reply(Json(agent::test_connection())); };
}
Task enrollment_info(App& app, const Request&, const mc::NoArgs&, const Reply& reply) {
  return [handle = &app, reply] { reply(agent::to_json(agent::enrollment_info(*handle))); };
}
Task enroll_device(App& app, const Request&, const mc::DeviceNameArgs& args, const Reply& reply) {
  return [handle = &app, reply, device_name = args.device_name] {
    auto enrolled = agent::enroll_with_session(*handle, device_name);
    reply(enrolled ? support::Result<Json>(agent::to_json(*enrolled))
                   : support::Result<Json>(support::Err(enrolled.error())));
  };
}
Task ask_screenshot_again(App&, const Request&, const mc::NoArgs&, const Reply& reply) {
  return [reply] {
    auto asked = platform::ask_screenshot_permission_again();
    if (!asked) {
      reply(support::Err(support::fill(dispatch_texts::kAskAgainFailed, {asked.error()})));
      return;
    }
    switch (*asked) {
      case platform::AskAgain::Allowed: reply(Json(dispatch_texts::kAskAgainAllowed)); return;
      case platform::AskAgain::Asking: reply(Json(dispatch_texts::kAskAgainAsking)); return;
      case platform::AskAgain::NotNeeded: reply(Json(dispatch_texts::kAskAgainNotNeeded)); return;
    }
  };
}
Task check_enrollment_status(App&, const Request&, const mc::NoArgs&, const Reply& reply) {
  return [reply] { reply(agent::to_json(agent::check_enrollment_status())); };
}

// --- reading the arguments ----------------------------------------------------------------

const char* type_text(ArgType t) {
  switch (t) {
    case ArgType::Text: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Unsigned: return "an unsigned integer";
    case ArgType::Number: return "a number";
  }
  return "?";
}

bool convert(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}
bool convert(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}
bool convert(const Json& v, std::uint64_t& out) {
  // The parser keeps 1.0 and 1e2 as floating point, so only plainly written integers pass.
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    return true;
  }
  return false;
}
bool convert(const Json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

// The struct A from the call's arguments, field by field in A's order; the first missing or
// ill-typed one is the error.
template <class A>
support::Result<A> read_struct(std::string_view command, const Json& args) {
  A out{};
  std::string error;
  const auto read = [&](const auto& field) {
    if (!error.empty()) return;
    const std::string prefix = "invalid args `" + std::string(field.spec.name) + "` for command `" +
                               std::string(command) + "`: ";
    if (!args.is_object()) {
      error = prefix + "the arguments are not an object";
      return;
    }
    auto it = args.find(field.spec.name);
    if (it == args.end()) {
      error = prefix + "command " + std::string(command) + " missing required key " + std::string(field.spec.name);
      return;
    }
    if (!convert(*it, out.*field.member))
      error = prefix + "expected " + type_text(field.spec.type) + ", got " + it->dump();
  };
  std::apply([&](const auto&... field) { (read(field), ...); }, A::fields());
  if (!error.empty()) return support::Err(std::move(error));
  return out;
}

// --- binding the handlers to the table ---------------------------------------------------------

// A handler's type says its kind and its argument struct.
template <class H>
struct HandlerOf;
template <class A>
struct HandlerOf<void (*)(App&, const Request&, const A&, const Reply&)> {
  using Args = A;
  static constexpr CommandKind kKind = CommandKind::Direct;
};
template <class A>
struct HandlerOf<Step (*)(const Request&, const A&)> {
  using Args = A;
  static constexpr CommandKind kKind = CommandKind::Deferred;
};
template <class A>
struct HandlerOf<Task (*)(App&, const Request&, const A&, const Reply&)> {
  using Args = A;
  static constexpr CommandKind kKind = CommandKind::Asynchronous;
};

template <auto H, const auto& C>
void run(App& app, const Request& req, const Reply& reply) {
  using Of = HandlerOf<decltype(H)>;
  auto args = read_struct<typename Of::Args>(C.name, req.args);
  if (!args) {
    reply(support::Err(args.error()));
    return;
  }
  if constexpr (Of::kKind == CommandKind::Direct) {
    H(app, req, *args, reply);
  } else if constexpr (Of::kKind == CommandKind::Deferred) {
    if (auto step = H(req, *args)) defer_to_main(app, std::move(step));
    reply(nullptr);
  } else {
    run_task(req.command, [&] { return H(app, req, *args, reply); }, reply);
  }
}

template <auto H, const auto& C>
support::Result<> check(const Json& args) {
  auto read = read_struct<typename HandlerOf<decltype(H)>::Args>(C.name, args);
  if (!read) return support::Err(read.error());
  return {};
}

// The entry C with its handler H, which must take C's argument struct and be of C's kind.
template <auto H, const auto& C>
constexpr CommandSpec bind() {
  using Of = HandlerOf<decltype(H)>;
  static_assert(std::is_same_v<typename Of::Args, typename std::remove_cvref_t<decltype(C)>::Args>,
                "the handler takes another argument struct than its command");
  static_assert(Of::kKind == C.kind, "the handler is not of its command's kind");
  return {C.name, C.args, C.callers == mc::Callers::CompanyPagesToo, C.kind, &run<H, C>, &check<H, C>};
}

// In the order of the command table. Open_register_now serves enroll_now alike.
constexpr CommandSpec kCommands[] = {
    bind<tab_list, cmd::tab_list>(),
    bind<tab_new, cmd::tab_new>(),
    bind<tab_close_at, cmd::tab_close_at>(),
    bind<tab_close_current, cmd::tab_close_current>(),
    bind<tab_activate, cmd::tab_activate>(),
    bind<tab_activate_digit, cmd::tab_activate_digit>(),
    bind<tab_cycle, cmd::tab_cycle>(),
    bind<tab_navigate, cmd::tab_navigate>(),
    bind<tab_duplicate, cmd::tab_duplicate>(),
    bind<tab_open_url, cmd::tab_open_url>(),
    bind<tab_context_menu, cmd::tab_context_menu>(),
    bind<tab_report_title, cmd::tab_report_title>(),
    bind<page_command, cmd::page_command>(),
    bind<window_new, cmd::window_new>(),
    bind<focus_main_window, cmd::focus_main_window>(),
    bind<open_settings_now, cmd::open_settings_now>(),
    bind<open_register_now, cmd::open_register_now>(),
    bind<open_register_now, cmd::enroll_now>(),
    bind<ai_capture_window, cmd::ai_capture_window>(),
    bind<open_external, cmd::open_external>(),
    bind<report_ipc_error, cmd::report_ipc_error>(),
    bind<get_settings, cmd::get_settings>(),
    bind<save_settings, cmd::save_settings>(),
    bind<clear_key, cmd::clear_key>(),
    bind<get_status, cmd::get_status>(),
    bind<read_log_tail, cmd::read_log_tail>(),
    bind<open_diagnostics_folder, cmd::open_diagnostics_folder>(),
    bind<check_update, cmd::check_update>(),
    bind<test_connection, cmd::test_connection>(),
    bind<enrollment_info, cmd::enrollment_info>(),
    bind<enroll_device, cmd::enroll_device>(),
    bind<check_enrollment_status, cmd::check_enrollment_status>(),
    bind<ask_screenshot_again, cmd::ask_screenshot_again>(),
};
static_assert(mc::binds_road_exactly(kCommands, mc::on_invoke_road),
              "a command of the invoke road without its handler, or a handler of another road's command");

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

support::Result<> read_args(const CommandSpec& spec, const shell::Json& args) { return spec.check(args); }

}  // namespace app
