// The invoke road of the command table (manifest/commands.h): a handler for every command that
// pages may call through the invoke bridge, typed by the command's argument struct. The handler's
// type is the command's kind, and must be the kind the table gives; an entry of the road without a
// handler, or a handler for a command of another road, does not build.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "manifest/commands.h"
#include "shell/shell.h"

namespace app {

using manifest::commands::ArgSpec;
using manifest::commands::ArgType;
using manifest::commands::CommandKind;

// Reads the arguments once, into the command's struct, and answers an argument error; else hands
// them to the handler by its kind.
using RunCommand = void (*)(shell::App& app, const shell::InvokeRequest& request, const shell::InvokeReply& reply);
// Only reads the arguments.
using CheckArgs = support::Result<> (*)(const shell::Json& args);

struct CommandSpec {
  std::string_view name;
  std::span<const ArgSpec> args;
  bool company_pages;  // callable from a company page in a tab
  CommandKind kind_;
  RunCommand run;
  CheckArgs check;

  constexpr CommandKind kind() const { return kind_; }
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive; null for a name that is no command of the invoke road.
const CommandSpec* find_command(std::string_view name);

// Reads the arguments in the order of the command's struct; the first missing or ill-typed one is
// the error, which names the argument and the command.
support::Result<> read_args(const CommandSpec& spec, const shell::Json& args);

}  // namespace app
