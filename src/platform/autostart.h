// The per-user autostart entry: the program starts, with no arguments, when the user logs on.
#pragma once

#include <memory>
#include <string>

#include "support/result.h"

namespace platform {

// What the user's autostart entry says of this program.
enum class AutostartState {
  Off,    // no entry, or one the desktop switched off
  On,     // an entry that starts this very executable
  Stale,  // an entry that starts another one (the program was moved or installed elsewhere)
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual support::Result<AutostartState> state() = 0;
  virtual support::Result<> enable() = 0;
  virtual support::Result<> disable() = 0;
};

// The facility in use: the system's, unless a test installed another.
std::shared_ptr<Autostart> autostart();
// Installs a facility (nullptr = the system's again) and returns the one it replaced.
std::shared_ptr<Autostart> install_autostart(std::shared_ptr<Autostart> facility);
// The system's facility: an XDG autostart entry for this program's executable.
std::shared_ptr<Autostart> system_autostart();

}  // namespace platform
