// The ways of reading the idle time; make_system_idle_time picks one by the session.
#pragma once

#include <memory>

#include "platform/idle_time.h"

namespace platform {

std::unique_ptr<IdleTime> make_x11_idle_time();          // the XScreenSaver extension
std::unique_ptr<IdleTime> make_session_bus_idle_time();  // Mutter's idle monitor, the ScreenSaver service

}  // namespace platform
