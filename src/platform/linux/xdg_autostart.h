// The autostart entry as an XDG desktop entry in $XDG_CONFIG_HOME/autostart (default ~/.config).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/autostart.h"

namespace platform {

class XdgAutostart : public Autostart {
 public:
  // `executable`: the program to start; empty = this process's own executable.
  explicit XdgAutostart(std::string executable = {});
  support::Result<AutostartState> state() override;
  support::Result<> enable() override;
  support::Result<> disable() override;

  // Where the entry lives, worked out from the environment at each call.
  static support::Result<std::string> entry_path();
  std::string entry_text() const;

 private:
  std::string executable_;
};

// The Exec value that starts `program` with no arguments: the path quoted as freedesktop.org desktop
// entries require ("%" doubled, then the string-value escapes).
std::string desktop_exec_value(std::string_view program);

// The program that an Exec value starts, when it starts one with no arguments and no field codes
// (what desktop_exec_value writes, or a bare path); none otherwise.
std::optional<std::string> desktop_exec_program(std::string_view value);

// What an autostart entry's text says of `program`; the entry is someone's file, read with care.
AutostartState autostart_state_of(std::string_view entry_text, std::string_view program);

}  // namespace platform
