// How long the user has left keyboard and mouse alone.
#pragma once

#include <cstdint>
#include <memory>

#include "support/result.h"

namespace platform {

class IdleTime {
 public:
  virtual ~IdleTime() = default;
  // Milliseconds since the user's last keyboard or mouse input, or why the system cannot tell.
  virtual support::Result<std::uint64_t> idle_milliseconds() = 0;
};

// The desktop session's idle time (X11: the XScreenSaver extension; Wayland: what the desktop
// answers on the session bus). Use it from one thread.
std::unique_ptr<IdleTime> make_system_idle_time();

}  // namespace platform
