// The commands that pages may call through the invoke bridge: name, handler, arguments in the
// order they are read, and whether company pages may call them. The handler's type is the
// command's kind, and an entry cannot be written without one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/shell.h"

namespace app {

// Direct: answered inside the call. Deferred: answers at once, the work runs later on the main
// thread. Asynchronous: answered when its task ends.
enum class CommandKind { Direct, Deferred, Asynchronous };
enum class ArgType { Text, Boolean, Unsigned, Number };

struct ArgSpec {
  std::string_view name;
  ArgType type;
};

using ArgValue = std::variant<std::string, bool, std::uint64_t, double>;
using Args = std::vector<ArgValue>;  // as read_args gives them: the table's types, in its order

// Answers through `reply` before it returns.
using DirectHandler = void (*)(shell::App&, const shell::InvokeRequest&, const Args&, const shell::InvokeReply&);
// The step to run on the main thread after the call has been answered.
using DeferredHandler = std::function<void(shell::App&)> (*)(const shell::InvokeRequest&, const Args&);
// The task to run on a thread of its own; it answers through `reply` when it is done.
using AsyncHandler = std::function<void()> (*)(shell::App&, const shell::InvokeRequest&, const Args&,
                                               const shell::InvokeReply&);

struct CommandSpec {
  // No default: every entry names its handler.
  constexpr CommandSpec(std::string_view n, DirectHandler h, std::span<const ArgSpec> a = {}, bool company = false)
      : name(n), handler(h), args(a), company_pages(company) {}
  constexpr CommandSpec(std::string_view n, DeferredHandler h, std::span<const ArgSpec> a = {}, bool company = false)
      : name(n), handler(h), args(a), company_pages(company) {}
  constexpr CommandSpec(std::string_view n, AsyncHandler h, std::span<const ArgSpec> a = {}, bool company = false)
      : name(n), handler(h), args(a), company_pages(company) {}

  // In the order of CommandKind.
  using Handler = std::variant<DirectHandler, DeferredHandler, AsyncHandler>;

  std::string_view name;
  Handler handler;
  std::span<const ArgSpec> args;
  bool company_pages;  // callable from a company page in a tab

  constexpr CommandKind kind() const { return static_cast<CommandKind>(handler.index()); }
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive; null for a name that is no command.
const CommandSpec* find_command(std::string_view name);

// Reads the arguments in table order; the first missing or ill-typed one is the error, which
// names the argument and the command.
support::Result<Args> read_args(const CommandSpec& spec, const shell::Json& args);

}  // namespace app
