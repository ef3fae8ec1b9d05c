// Every command a page may give, on either road: the invoke bridge (a page asks and is answered,
// app/dispatcher.cpp) and page commands (a company page's script tells, fire and forget, by the
// bridge's page_command, a command navigation or a marked title; tabs/page_commands.cpp). One
// entry says the command's name, its argument struct, who may call it, how the invoke road answers
// it and which roads it takes. Each road binds a handler to every entry of its own, typed by the
// entry's argument struct; a missing, extra or mistyped one does not build. The asset packer
// writes the page script's table of page commands (scripts/page_commands.json) from here.
//
// Header only and of the standard library alone: the asset packer compiles it too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace manifest::commands {

enum class ArgType { Text, Boolean, Unsigned, Number };

// Where an argument travels in a page command's wire form {c, a, n}: text in `a`, a whole number
// in `n`, a boolean in `a` as the word `off` for false and nothing for true. None: invoke road only.
enum class Slot { None, A, N };

struct ArgSpec {
  std::string_view name;
  ArgType type;
  Slot slot = Slot::None;
  std::string_view off = {};
};

// A field of an argument struct: its spec and where it is kept.
template <class S, class T>
struct Field {
  ArgSpec spec;
  T S::* member;
};

template <class S>
constexpr Field<S, std::string> text(std::string_view name, std::string S::* m, Slot slot = Slot::None) {
  return {{name, ArgType::Text, slot}, m};
}
template <class S>
constexpr Field<S, bool> boolean(std::string_view name, bool S::* m, std::string_view off = {}) {
  return {{name, ArgType::Boolean, off.empty() ? Slot::None : Slot::A, off}, m};
}
template <class S>
constexpr Field<S, std::uint64_t> whole(std::string_view name, std::uint64_t S::* m, Slot slot = Slot::None) {
  return {{name, ArgType::Unsigned, slot}, m};
}
template <class S>
constexpr Field<S, double> number(std::string_view name, double S::* m) {
  return {{name, ArgType::Number}, m};
}

// --- the argument structs: fields() lists them in the order they are read --------------------

struct NoArgs {
  static constexpr auto fields() { return std::tuple<>{}; }
};
struct IndexArgs {
  std::uint64_t index = 0;
  static constexpr auto fields() { return std::tuple{whole("index", &IndexArgs::index)}; }
};
struct DigitArgs {
  std::uint64_t digit = 0;
  static constexpr auto fields() { return std::tuple{whole("digit", &DigitArgs::digit, Slot::N)}; }
};
struct ForwardArgs {
  bool forward = true;
  static constexpr auto fields() { return std::tuple{boolean("forward", &ForwardArgs::forward, "prev")}; }
};
struct ActionArgs {
  std::string action;
  static constexpr auto fields() { return std::tuple{text("action", &ActionArgs::action)}; }
};
struct UrlArgs {
  std::string url;
  static constexpr auto fields() { return std::tuple{text("url", &UrlArgs::url, Slot::A)}; }
};
struct MenuArgs {
  std::uint64_t index = 0;
  double x = 0;
  double y = 0;
  static constexpr auto fields() {
    return std::tuple{whole("index", &MenuArgs::index), number("x", &MenuArgs::x), number("y", &MenuArgs::y)};
  }
};
struct TitleArgs {
  std::string title;
  static constexpr auto fields() { return std::tuple{text("title", &TitleArgs::title)}; }
};
struct CommandDataArgs {
  std::string d;
  static constexpr auto fields() { return std::tuple{text("d", &CommandDataArgs::d)}; }
};
struct IpcErrorArgs {
  std::string source;
  std::string message;
  static constexpr auto fields() {
    return std::tuple{text("source", &IpcErrorArgs::source), text("message", &IpcErrorArgs::message)};
  }
};
struct SaveArgs {
  std::string server_url;
  std::string device_key;
  bool agent_enabled = false;
  bool autostart = false;
  static constexpr auto fields() {
    return std::tuple{text("serverUrl", &SaveArgs::server_url), text("deviceKey", &SaveArgs::device_key),
                      boolean("agentEnabled", &SaveArgs::agent_enabled), boolean("autostart", &SaveArgs::autostart)};
  }
};
struct DeviceNameArgs {
  std::string device_name;
  static constexpr auto fields() { return std::tuple{text("deviceName", &DeviceNameArgs::device_name)}; }
};
struct ZoomArgs {
  std::string dir;  // "in", "out"; anything else resets
  static constexpr auto fields() { return std::tuple{text("dir", &ZoomArgs::dir, Slot::A)}; }
};
struct DiagArgs {
  std::string msg;
  static constexpr auto fields() { return std::tuple{text("msg", &DiagArgs::msg, Slot::A)}; }
};
struct ProbeArgs {
  std::string bridge;  // whether the page has the bridge, in the page's words
  static constexpr auto fields() { return std::tuple{text("bridge", &ProbeArgs::bridge, Slot::A)}; }
};
struct DownloadArgs {
  std::string what;  // "folder" opens the folder that holds it
  std::uint64_t id = 0;
  static constexpr auto fields() {
    return std::tuple{text("what", &DownloadArgs::what, Slot::A), whole("id", &DownloadArgs::id, Slot::N)};
  }
};

template <class A>
inline constexpr auto kArgSpecs = std::apply([](auto... f) { return std::array<ArgSpec, sizeof...(f)>{f.spec...}; },
                                             A::fields());

// --- the table ---------------------------------------------------------------------------------

// Invoke: the invoke bridge only. Page: a page command, which the page script sends by its name
// (its invoke() turns name and arguments into the wire form). Both: the two, each with its own
// handler and one guard. PageWire: a page command that the page script writes in the wire form
// itself.
enum class Road { Invoke, Page, Both, PageWire };
constexpr bool on_invoke_road(Road r) { return r == Road::Invoke || r == Road::Both; }
constexpr bool on_page_road(Road r) { return r != Road::Invoke; }
// A page command that the page script sends by its name (through its table of page commands).
constexpr bool sent_by_name(Road r) { return r == Road::Page || r == Road::Both; }

// Who may call it by the invoke bridge: the program's own pages always; company pages only the
// few their page script uses. Page commands come from company pages of a tab by their nature.
enum class Callers { OwnPages, CompanyPagesToo };

// How the invoke road answers. Direct: inside the call. Deferred: at once, the work runs later on
// the main thread. Asynchronous: when its task ends. A page command always runs later on the main
// thread, after a hand-over.
enum class CommandKind { Direct, Deferred, Asynchronous };

struct CommandInfo {
  std::string_view name;
  Road road;
  Callers callers;
  CommandKind kind;
  std::span<const ArgSpec> args;
  std::string_view wire;  // the page road's `c`
};

// A command with the argument struct A. The type keeps A, so a handler bound to the entry must
// take an A.
template <class A>
struct Command : CommandInfo {
  using Args = A;
};

template <class A>
constexpr Command<A> command(std::string_view name, Road road, CommandKind kind = CommandKind::Deferred,
                             Callers callers = Callers::OwnPages, std::string_view wire = {}) {
  return {{name, road, callers, kind, kArgSpecs<A>, wire.empty() ? name : wire}};
}

namespace cmd {
using enum Road;
using enum CommandKind;
constexpr auto Company = Callers::CompanyPagesToo;
constexpr auto Own = Callers::OwnPages;

// Tabs and windows (the tab bar calls them; the page script sends the tab-level ones).
inline constexpr auto tab_list = command<NoArgs>("tab_list", Invoke, Direct);
inline constexpr auto tab_new = command<NoArgs>("tab_new", Both);
inline constexpr auto tab_close_at = command<IndexArgs>("tab_close_at", Invoke);
inline constexpr auto tab_close_current = command<NoArgs>("tab_close_current", Both);
inline constexpr auto tab_activate = command<IndexArgs>("tab_activate", Invoke);
inline constexpr auto tab_activate_digit = command<DigitArgs>("tab_activate_digit", Both, Deferred, Own, "tab_digit");
inline constexpr auto tab_cycle = command<ForwardArgs>("tab_cycle", Both);
inline constexpr auto tab_navigate = command<ActionArgs>("tab_navigate", Invoke);
inline constexpr auto tab_duplicate = command<NoArgs>("tab_duplicate", Both);
inline constexpr auto tab_reopen = command<NoArgs>("tab_reopen", Page);
inline constexpr auto tab_open_url = command<UrlArgs>("tab_open_url", Both);
inline constexpr auto tab_open_url_bg = command<UrlArgs>("tab_open_url_bg", Page);
inline constexpr auto window_open_url = command<UrlArgs>("window_open_url", Page);
inline constexpr auto tab_context_menu = command<MenuArgs>("tab_context_menu", Invoke);
inline constexpr auto tab_report_title = command<TitleArgs>("tab_report_title", Invoke, Direct, Company);
inline constexpr auto page_command = command<CommandDataArgs>("page_command", Invoke, Direct, Company);
inline constexpr auto window_new = command<NoArgs>("window_new", Both);
inline constexpr auto focus_main_window = command<NoArgs>("focus_main_window", Invoke);
inline constexpr auto open_settings_now = command<NoArgs>("open_settings_now", Invoke);
inline constexpr auto open_register_now = command<NoArgs>("open_register_now", Invoke);
inline constexpr auto enroll_now = command<NoArgs>("enroll_now", Invoke);
inline constexpr auto zoom = command<ZoomArgs>("zoom", Page);
inline constexpr auto diag = command<DiagArgs>("diag", Page);
inline constexpr auto probe = command<ProbeArgs>("probe", PageWire);
inline constexpr auto download_open = command<DownloadArgs>("download_open", PageWire);
inline constexpr auto ai_capture_window = command<NoArgs>("ai_capture_window", Invoke, Direct, Company);
inline constexpr auto open_external = command<UrlArgs>("open_external", Both, Direct);
inline constexpr auto report_ipc_error = command<IpcErrorArgs>("report_ipc_error", Invoke, Direct);
// Settings, status and enrolment (the settings and registration pages).
inline constexpr auto get_settings = command<NoArgs>("get_settings", Invoke, Direct);
inline constexpr auto save_settings = command<SaveArgs>("save_settings", Invoke, Direct);
inline constexpr auto clear_key = command<NoArgs>("clear_key", Invoke, Direct);
inline constexpr auto get_status = command<NoArgs>("get_status", Invoke, Direct);
inline constexpr auto read_log_tail = command<NoArgs>("read_log_tail", Invoke, Asynchronous);
inline constexpr auto open_diagnostics_folder = command<NoArgs>("open_diagnostics_folder", Invoke, Direct);
inline constexpr auto check_update = command<NoArgs>("check_update", Invoke, Asynchronous);
inline constexpr auto test_connection = command<NoArgs>("test_connection", Invoke, Asynchronous);
inline constexpr auto enrollment_info = command<NoArgs>("enrollment_info", Invoke, Asynchronous);
inline constexpr auto enroll_device = command<DeviceNameArgs>("enroll_device", Invoke, Asynchronous);
inline constexpr auto check_enrollment_status = command<NoArgs>("check_enrollment_status", Invoke, Asynchronous);
inline constexpr auto ask_screenshot_again = command<NoArgs>("ask_screenshot_again", Invoke, Asynchronous);
}  // namespace cmd

// In this order the invoke road lists them (and the page script's table its page commands).
inline constexpr CommandInfo kCommands[] = {
    cmd::tab_list,
    cmd::tab_new,
    cmd::tab_close_at,
    cmd::tab_close_current,
    cmd::tab_activate,
    cmd::tab_activate_digit,
    cmd::tab_cycle,
    cmd::tab_navigate,
    cmd::tab_duplicate,
    cmd::tab_reopen,
    cmd::tab_open_url,
    cmd::tab_open_url_bg,
    cmd::window_open_url,
    cmd::tab_context_menu,
    cmd::tab_report_title,
    cmd::page_command,
    cmd::window_new,
    cmd::focus_main_window,
    cmd::open_settings_now,
    cmd::open_register_now,
    cmd::enroll_now,
    cmd::zoom,
    cmd::diag,
    cmd::probe,
    cmd::download_open,
    cmd::ai_capture_window,
    cmd::open_external,
    cmd::report_ipc_error,
    cmd::get_settings,
    cmd::save_settings,
    cmd::clear_key,
    cmd::get_status,
    cmd::read_log_tail,
    cmd::open_diagnostics_folder,
    cmd::check_update,
    cmd::test_connection,
    cmd::enrollment_info,
    cmd::enroll_device,
    cmd::check_enrollment_status,
    cmd::ask_screenshot_again,
};

namespace checks {
constexpr bool names_unique() {
  for (std::size_t i = 0; i < std::size(kCommands); ++i)
    for (std::size_t j = i + 1; j < std::size(kCommands); ++j)
      if (kCommands[i].name == kCommands[j].name ||
          (on_page_road(kCommands[i].road) && on_page_road(kCommands[j].road) &&
           kCommands[i].wire == kCommands[j].wire))
        return false;
  return true;
}
static_assert(names_unique(), "two commands of one name, or two page commands of one wire name");

// A page command's arguments all travel in the wire form, in at most one `a` and one `n`.
constexpr bool page_args_fit_the_wire() {
  for (const auto& c : kCommands) {
    if (!on_page_road(c.road)) continue;
    int a = 0, n = 0;
    for (const auto& arg : c.args) {
      // Text and booleans in `a`, whole numbers in `n`; nothing else travels.
      if (arg.slot != (arg.type == ArgType::Unsigned ? Slot::N : Slot::A) || arg.type == ArgType::Number) return false;
      (arg.slot == Slot::A ? a : n) += 1;
    }
    if (a > 1 || n > 1) return false;
  }
  return true;
}
static_assert(page_args_fit_the_wire(), "a page command argument without its place in {c, a, n}");
}  // namespace checks

// The entry named `name`, exactly; null when there is none.
constexpr const CommandInfo* find(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// Handlers of one road, bound to the entries: every entry of the road has exactly one, and none
// is bound to an entry of another road. A binding names its entry by `name`.
template <class Binding, std::size_t N>
constexpr bool binds_road_exactly(const Binding (&bindings)[N], bool (*on_road)(Road)) {
  for (const auto& c : kCommands) {
    std::size_t bound = 0;
    for (const auto& b : bindings)
      if (b.name == c.name) ++bound;
    if (bound != (on_road(c.road) ? 1u : 0u)) return false;
  }
  return true;
}

// --- the tab shortcuts -------------------------------------------------------------------------

// Ctrl and a key, not with Alt, Shift held, not held or either; the key as the page layer names it
// (the character, else the physical key). Each gives a page command, by its name with its argument
// in the wire form (`a`, `n`), or, without one, does what only the page can (reload, copy its
// address, show the keys). The page layer reads the table from its script; the program takes the
// keys with a command itself when they come before the page layer is there.
enum class ShiftRule { Either, Held, NotHeld };
struct TabKey {
  std::string_view key;
  ShiftRule shift;
  std::string_view intent;  // the page layer's name for what the key does
  std::string_view command = {};
  std::string_view a = {};
  std::uint64_t n = 0;
};
namespace keys {
using enum ShiftRule;
inline constexpr TabKey kTabKeys[] = {
    {"t", NotHeld, "new", "tab_new"},
    {"t", Held, "reopen", "tab_reopen"},
    // A page asks its close rule first (unsaved text); with no page yet nothing is unsaved.
    {"w", Either, "close", "tab_close_current"},
    {"n", NotHeld, "window", "window_new"},
    {"n", Held, "duplicate", "tab_duplicate"},
    {"tab", NotHeld, "next", "tab_cycle"},
    {"tab", Held, "prev", "tab_cycle", "prev"},
    {"r", Either, "reload"},
    {"f5", Either, "reload"},
    {"c", Held, "copy_url"},
    {"=", Either, "zoom_in", "zoom", "in"},
    {"+", Either, "zoom_in", "zoom", "in"},
    {"-", Either, "zoom_out", "zoom", "out"},
    {"0", Either, "zoom_reset", "zoom", "reset"},
    {"/", Either, "help"},
    {"?", Either, "help"},
    {"\u061f", Either, "help"},  // the Arabic question mark
    {"1", Either, "digit", "tab_activate_digit", {}, 1},
    {"2", Either, "digit", "tab_activate_digit", {}, 2},
    {"3", Either, "digit", "tab_activate_digit", {}, 3},
    {"4", Either, "digit", "tab_activate_digit", {}, 4},
    {"5", Either, "digit", "tab_activate_digit", {}, 5},
    {"6", Either, "digit", "tab_activate_digit", {}, 6},
    {"7", Either, "digit", "tab_activate_digit", {}, 7},
    {"8", Either, "digit", "tab_activate_digit", {}, 8},
    {"9", Either, "digit", "tab_activate_digit", {}, 9},
};
}  // namespace keys
using keys::kTabKeys;

namespace checks {
constexpr bool shifts_meet(ShiftRule x, ShiftRule y) {
  return x == ShiftRule::Either || y == ShiftRule::Either || x == y;
}
// Every command a key names is a page command the script sends by name, and the key's `a` and `n`
// are what its argument can be; no two keys meet.
constexpr bool tab_keys_hold() {
  for (std::size_t i = 0; i < std::size(kTabKeys); ++i) {
    const auto& k = kTabKeys[i];
    for (std::size_t j = i + 1; j < std::size(kTabKeys); ++j)
      if (kTabKeys[j].key == k.key && shifts_meet(kTabKeys[j].shift, k.shift)) return false;
    if (k.command.empty()) {
      if (!k.a.empty() || k.n != 0) return false;
      continue;
    }
    std::size_t at = 0;
    while (at < std::size(kCommands) && kCommands[at].name != k.command) ++at;
    if (at == std::size(kCommands)) return false;
    const CommandInfo& c = kCommands[at];
    if (!sent_by_name(c.road) || c.args.size() > 1) return false;
    if (c.args.empty()) {
      if (!k.a.empty() || k.n != 0) return false;
      continue;
    }
    const ArgSpec& arg = c.args[0];
    if (arg.slot == Slot::N ? (!k.a.empty() || k.n == 0) : k.n != 0) return false;
    if (arg.type == ArgType::Boolean && !k.a.empty() && k.a != arg.off) return false;
    if (arg.type == ArgType::Text && k.a.empty()) return false;
  }
  return true;
}
static_assert(tab_keys_hold(), "a tab key whose command or argument the command table does not have");
}  // namespace checks

// The page script's table, as JSON text. `commands`: for each page command that the script sends
// by name, its wire name `c` and which of its arguments go to `a` and `n` (with `off`, the word a
// false boolean becomes). `tab_keys`: the tab shortcuts, each with the command's name and its
// arguments as the script passes them. The asset packer checks scripts/page_commands.json against it.
inline std::string page_script_table() {
  const auto quoted = [](std::string_view v) { return "\"" + std::string(v) + "\""; };
  std::string out = "{\n\"commands\": {\n";
  bool first = true;
  for (const auto& c : kCommands) {
    if (!sent_by_name(c.road)) continue;
    out += first ? "  " : ",\n  ";
    first = false;
    out += quoted(c.name) + ": {\"c\": " + quoted(c.wire);
    for (const auto& arg : c.args) {
      out += std::string(arg.slot == Slot::A ? ", \"a\": " : ", \"n\": ") + quoted(arg.name);
      if (!arg.off.empty()) out += ", \"off\": " + quoted(arg.off);
    }
    out += "}";
  }
  out += "\n},\n\"tab_keys\": [\n";
  first = true;
  for (const auto& k : kTabKeys) {
    out += first ? "  " : ",\n  ";
    first = false;
    const char* shift = k.shift == ShiftRule::Held ? "held" : k.shift == ShiftRule::NotHeld ? "not" : "either";
    out += "{\"key\": " + quoted(k.key) + ", \"shift\": " + quoted(shift) + ", \"intent\": " + quoted(k.intent);
    if (const CommandInfo* c = k.command.empty() ? nullptr : find(k.command)) {
      out += ", \"command\": " + quoted(k.command) + ", \"args\": {";
      if (!c->args.empty()) {
        const ArgSpec& arg = c->args[0];
        out += quoted(arg.name) + ": ";
        if (arg.slot == Slot::N) out += std::to_string(k.n);
        else if (arg.type == ArgType::Boolean) out += k.a.empty() ? "true" : "false";
        else out += quoted(k.a);
      }
      out += "}";
    }
    out += "}";
  }
  return out + "\n]\n}\n";
}

}  // namespace manifest::commands
