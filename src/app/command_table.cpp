#include "app/command_table.h"

#include <array>

namespace app {
namespace {

using enum CommandKind;
using enum ArgType;

constexpr ArgSpec kIndex[] = {{"index", Unsigned}};
constexpr ArgSpec kDigit[] = {{"digit", Unsigned}};
constexpr ArgSpec kForward[] = {{"forward", Boolean}};
constexpr ArgSpec kAction[] = {{"action", Text}};
constexpr ArgSpec kUrl[] = {{"url", Text}};
constexpr ArgSpec kMenu[] = {{"index", Unsigned}, {"x", Number}, {"y", Number}};
constexpr ArgSpec kTitle[] = {{"title", Text}};
constexpr ArgSpec kIpcError[] = {{"source", Text}, {"message", Text}};
constexpr ArgSpec kSave[] = {
    {"serverUrl", Text}, {"deviceKey", Text}, {"agentEnabled", Boolean}, {"autostart", Boolean}};
constexpr ArgSpec kDeviceName[] = {{"deviceName", Text}};

const std::array<CommandSpec, 31> kCommands = {{
    {"tab_list", Direct, {}},
    {"tab_new", Deferred, {}},
    {"tab_close_at", Deferred, kIndex},
    {"tab_close_current", Deferred, {}},
    {"tab_activate", Deferred, kIndex},
    {"tab_activate_digit", Deferred, kDigit},
    {"tab_cycle", Deferred, kForward},
    {"tab_navigate", Deferred, kAction},
    {"tab_duplicate", Deferred, {}},
    {"tab_open_url", Deferred, kUrl},
    {"tab_context_menu", Deferred, kMenu},
    {"tab_report_title", Direct, kTitle, true},
    {"window_new", Deferred, {}},
    {"focus_main_window", Deferred, {}},
    {"open_settings_now", Deferred, {}},
    {"open_register_now", Deferred, {}},
    {"enroll_now", Deferred, {}},
    {"ai_capture_window", Direct, {}, true},
    {"open_external", Direct, kUrl},
    {"report_ipc_error", Direct, kIpcError},
    {"get_settings", Direct, {}},
    {"save_settings", Direct, kSave},
    {"clear_key", Direct, {}},
    {"get_status", Direct, {}},
    {"read_log_tail", Asynchronous, {}},
    {"open_diagnostics_folder", Direct, {}},
    {"check_update", Asynchronous, {}},
    {"test_connection", Asynchronous, {}},
    {"enrollment_info", Asynchronous, {}},
    {"enroll_device", Asynchronous, kDeviceName},
    {"check_enrollment_status", Asynchronous, {}},
}};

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

support::Result<std::vector<ArgValue>> read_args(const CommandSpec& spec, const shell::Json& args) {
  std::vector<ArgValue> out;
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
