// The 31 commands that pages may call through the invoke bridge: name, kind, arguments in the
// order they are read, and whether company pages may call them.
#pragma once

#include <cstdint>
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

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::span<const ArgSpec> args;
  bool company_pages = false;  // callable from a company page in a tab
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive; null for a name that is no command.
const CommandSpec* find_command(std::string_view name);

using ArgValue = std::variant<std::string, bool, std::uint64_t, double>;

// Reads the arguments in table order; the first missing or ill-typed one is the error, which
// names the argument and the command.
support::Result<std::vector<ArgValue>> read_args(const CommandSpec& spec, const shell::Json& args);

}  // namespace app
