#include "app/command_table.h"

#include <cstddef>
#include <iterator>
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

using enum ArgType;
using shell::Json;
using support::fill;

constexpr ArgSpec kIndex[] = {{"index", Unsigned}};
constexpr ArgSpec kDigit[] = {{"digit", Unsigned}};
constexpr ArgSpec kForward[] = {{"forward", Boolean}};
constexpr ArgSpec kAction[] = {{"action", Text}};
constexpr ArgSpec kUrl[] = {{"url", Text}};
constexpr ArgSpec kMenu[] = {{"index", Unsigned}, {"x", Number}, {"y", Number}};
constexpr ArgSpec kTitle[] = {{"title", Text}};
constexpr ArgSpec kCommandData[] = {{"d", Text}};
constexpr ArgSpec kIpcError[] = {{"source", Text}, {"message", Text}};
constexpr ArgSpec kSave[] = {
    {"serverUrl", Text}, {"deviceKey", Text}, {"agentEnabled", Boolean}, {"autostart", Boolean}};
constexpr ArgSpec kDeviceName[] = {{"deviceName", Text}};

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

const std::string& text_arg(const Args& a, std::size_t i) { return std::get<std::string>(a[i]); }
std::uint64_t unsigned_arg(const Args& a, std::size_t i) { return std::get<std::uint64_t>(a[i]); }
bool bool_arg(const Args& a, std::size_t i) { return std::get<bool>(a[i]); }
double number_arg(const Args& a, std::size_t i) { return std::get<double>(a[i]); }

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

void tab_list(App& app, const Request& req, const Args&, const Reply& reply) {
  const auto entry = tabs::window_tabs(req.window_label).value_or(tabs::WindowTabs{});
  const Json list = tabs::tab_list_json(entry);
  core::append_log("tab", fill(dispatch_texts::kTabListLog, {req.window_label, std::to_string(entry.tabs.size()),
                                                             core::describe_layout(app, req.window_label)}));
  reply(list);
}

void tab_report_title(App& app, const Request& req, const Args& args, const Reply& reply) {
  tabs::handle_tab_title(app, req.webview_label, req.window_label, text_arg(args, 0));
  reply(nullptr);
}

// The page layer's commands by the bridge: the payload of the navigation channel, read by the same
// decoder with the same bounds, without a navigation that would stop the page's own loading.
void page_command(App& app, const Request& req, const Args& args, const Reply& reply) {
  // Only a tab has a page layer; a command of another view has no tab to act on.
  if (req.webview_label.starts_with("tab-"))
    tabs::decode_page_command(app, req.window_label, req.webview_label, text_arg(args, 0));
  reply(nullptr);
}

void ai_capture_window(App& app, const Request&, const Args&, const Reply& reply) {
  // A page sees only this program's own windows; the picture comes back through the page layer.
  (void)start_page_capture(app, agent::CaptureMode::Window, agent::CaptureAsker::Page);
  reply(nullptr);
}

void open_external(App& app, const Request&, const Args& args, const Reply& reply) {
  const std::string& url = text_arg(args, 0);
  if (!core::is_web_url(url)) {
    core::append_log("window", dispatch_texts::kExternalRefusedLog);
    reply(support::Err(dispatch_texts::kExternalRefused));
    return;
  }
  answer(reply, app.open_uri(std::string(support::trim_white_space(url))));
}

void report_ipc_error(App&, const Request& req, const Args& args, const Reply& reply) {
  const char* tag = req.webview_label.starts_with("chrome-") ? "strip" : "IPC";
  core::append_log(tag, fill(dispatch_texts::kIpcErrorLog, {req.webview_label, text_arg(args, 0), text_arg(args, 1)}));
  reply(nullptr);
}

void get_settings(App&, const Request&, const Args&, const Reply& reply) { reply(settings_summary()); }

void save_settings(App&, const Request&, const Args& args, const Reply& reply) {
  answer(reply, core::apply_settings(text_arg(args, 0), text_arg(args, 1), bool_arg(args, 2), bool_arg(args, 3)));
}

void clear_key(App&, const Request&, const Args&, const Reply& reply) {
  answer(reply, core::update_config([](core::AgentConfig& c) -> support::Result<> {
    c.device_key.clear();
    c.unopened_key.clear();
    c.agent_enabled = false;
    return {};
  }));
}

void get_status(App&, const Request&, const Args&, const Reply& reply) {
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

void open_diagnostics_folder(App& app, const Request&, const Args&, const Reply& reply) {
  answer(reply, core::open_diagnostics_folder(app));
}

// Deferred

Step tab_new(const Request& req, const Args&) {
  return [caller = caller_of(req)](App& a) { tabs::ui_new_tab(a, caller); };
}
Step tab_close_at(const Request& req, const Args& args) {
  return [caller = caller_of(req), i = unsigned_arg(args, 0)](App& a) { tabs::ui_close_tab_at(a, caller, i); };
}
Step tab_close_current(const Request& req, const Args&) {
  return [caller = caller_of(req)](App& a) { tabs::ui_close_current_tab(a, caller); };
}
Step tab_activate(const Request& req, const Args& args) {
  return [caller = caller_of(req), i = unsigned_arg(args, 0)](App& a) { tabs::ui_activate_tab(a, caller, i); };
}
Step tab_activate_digit(const Request& req, const Args& args) {
  return [caller = caller_of(req), d = unsigned_arg(args, 0)](App& a) { tabs::ui_activate_tab_digit(a, caller, d); };
}
Step tab_cycle(const Request& req, const Args& args) {
  return [caller = caller_of(req), f = bool_arg(args, 0)](App& a) { tabs::ui_cycle_tab(a, caller, f); };
}
Step tab_navigate(const Request& req, const Args& args) {
  return [w = req.window_label, action = text_arg(args, 0)](App& a) { tabs::ui_navigate_tab(a, w, action); };
}
Step tab_duplicate(const Request& req, const Args&) {
  return [caller = caller_of(req)](App& a) { tabs::ui_duplicate_tab(a, caller); };
}
Step tab_open_url(const Request& req, const Args& args) {
  return [caller = caller_of(req), url = text_arg(args, 0)](App& a) { tabs::ui_open_url_in_tab(a, caller, url); };
}
Step tab_context_menu(const Request& req, const Args& args) {
  return [caller = caller_of(req), i = unsigned_arg(args, 0), x = number_arg(args, 1), y = number_arg(args, 2)](
             App& a) { tabs::show_tab_menu(a, caller, i, x, y); };
}
Step window_new(const Request&, const Args&) {
  return [](App& a) { tabs::ui_new_window(a); };
}
Step focus_main_window(const Request&, const Args&) {
  return [](App& a) { tabs::ui_show_main_window(a); };
}
Step open_settings_now(const Request&, const Args&) {
  return [](App& a) { tabs::open_settings_window(a); };
}
// open_register_now and enroll_now alike.
Step open_register_now(const Request&, const Args&) {
  return [](App& a) { tabs::open_register_window(a); };
}

// Asynchronous

Task read_log_tail(App&, const Request&, const Args&, const Reply& reply) {
  return [reply] { reply(Json(core::read_log_tail())); };
}
Task check_update(App& app, const Request&, const Args&, const Reply& reply) {
  return [handle = &app, reply] { update::check_update(*handle, reply); };
}
Task test_connection(App&, const Request&, const Args&, const Reply& reply) {
  return [reply] { reply(Json(agent::test_connection())); };
}
Task enrollment_info(App& app, const Request&, const Args&, const Reply& reply) {
  return [handle = &app, reply] { reply(agent::to_json(agent::enrollment_info(*handle))); };
}
Task enroll_device(App& app, const Request&, const Args& args, const Reply& reply) {
  return [handle = &app, reply, device_name = text_arg(args, 0)] {
    auto enrolled = agent::enroll_with_session(*handle, device_name);
    reply(enrolled ? support::Result<Json>(agent::to_json(*enrolled)) : support::Result<Json>(support::Err(enrolled.error())));
  };
}
Task ask_screenshot_again(App&, const Request&, const Args&, const Reply& reply) {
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
Task check_enrollment_status(App&, const Request&, const Args&, const Reply& reply) {
  return [reply] { reply(agent::to_json(agent::check_enrollment_status())); };
}

// --- the table ------------------------------------------------------------------------------

constexpr CommandSpec kCommands[] = {
    {"tab_list", tab_list},
    {"tab_new", tab_new},
    {"tab_close_at", tab_close_at, kIndex},
    {"tab_close_current", tab_close_current},
    {"tab_activate", tab_activate, kIndex},
    {"tab_activate_digit", tab_activate_digit, kDigit},
    {"tab_cycle", tab_cycle, kForward},
    {"tab_navigate", tab_navigate, kAction},
    {"tab_duplicate", tab_duplicate},
    {"tab_open_url", tab_open_url, kUrl},
    {"tab_context_menu", tab_context_menu, kMenu},
    {"tab_report_title", tab_report_title, kTitle, true},
    {"page_command", page_command, kCommandData, true},
    {"window_new", window_new},
    {"focus_main_window", focus_main_window},
    {"open_settings_now", open_settings_now},
    {"open_register_now", open_register_now},
    {"enroll_now", open_register_now},
    {"ai_capture_window", ai_capture_window, {}, true},
    {"open_external", open_external, kUrl},
    {"report_ipc_error", report_ipc_error, kIpcError},
    {"get_settings", get_settings},
    {"save_settings", save_settings, kSave},
    {"clear_key", clear_key},
    {"get_status", get_status},
    {"read_log_tail", read_log_tail},
    {"open_diagnostics_folder", open_diagnostics_folder},
    {"check_update", check_update},
    {"test_connection", test_connection},
    {"enrollment_info", enrollment_info},
    {"enroll_device", enroll_device, kDeviceName},
    {"check_enrollment_status", check_enrollment_status},
    {"ask_screenshot_again", ask_screenshot_again},
};

constexpr bool every_handler_set() {
  for (const auto& c : kCommands)
    if (std::visit([](auto h) { return h == nullptr; }, c.handler)) return false;
  return true;
}
static_assert(every_handler_set(), "a command without a handler");

constexpr bool names_unique() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i)
    for (std::size_t j = i + 1; j < std::size(kCommands); ++j)
      if (kCommands[i].name == kCommands[j].name) return false;
  return true;
}
static_assert(names_unique(), "two commands of one name");

const char* type_text(ArgType t) {
  switch (t) {
    case Text: return "a string";
    case Boolean: return "a boolean";
    case Unsigned: return "an unsigned integer";
    case Number: return "a number";
  }
  return "?";
}

std::optional<ArgValue> convert(const shell::Json& v, ArgType t) {
  switch (t) {
    case Text:
      if (v.is_string()) return v.get<std::string>();
      break;
    case Boolean:
      if (v.is_boolean()) return v.get<bool>();
      break;
    case Unsigned:
      // The parser keeps 1.0 and 1e2 as floating point, so only plainly written integers pass.
      if (v.is_number_unsigned()) return v.get<std::uint64_t>();
      if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
      break;
    case Number:
      if (v.is_number()) return v.get<double>();
      break;
  }
  return std::nullopt;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

support::Result<Args> read_args(const CommandSpec& spec, const shell::Json& args) {
  Args out;
  for (const auto& a : spec.args) {
    const std::string prefix = "invalid args `" + std::string(a.name) + "` for command `" + std::string(spec.name) + "`: ";
    if (!args.is_object()) return support::Err(prefix + "the arguments are not an object");
    auto it = args.find(a.name);
    if (it == args.end()) return support::Err(prefix + "command " + std::string(spec.name) + " missing required key " + std::string(a.name));
    auto v = convert(*it, a.type);
    if (!v) return support::Err(prefix + "expected " + type_text(a.type) + ", got " + it->dump());
    out.push_back(std::move(*v));
  }
  return out;
}

}  // namespace app
