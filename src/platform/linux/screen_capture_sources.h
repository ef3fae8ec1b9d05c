// The ways of capturing the screen; make_system_screen_capture picks one by the session.
#pragma once

#include <memory>

#include "platform/screen_capture.h"

namespace platform {

std::unique_ptr<ScreenCapture> make_x11_screen_capture();     // RandR and the root window
std::unique_ptr<ScreenCapture> make_portal_screen_capture();  // xdg-desktop-portal's Screenshot

// The monitor's part of a picture of the whole desktop (positions in the picture's pixels).
support::Result<support::RgbaImage> cut_monitor(const support::RgbaImage& desktop, const Monitor& monitor);

}  // namespace platform
