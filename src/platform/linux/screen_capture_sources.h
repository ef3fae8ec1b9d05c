// The ways of capturing the screen; make_system_screen_capture picks one by the session.
#pragma once

#include <memory>

#include "platform/screen_capture.h"

namespace platform {

std::unique_ptr<ScreenCapture> make_x11_screen_capture();     // RandR and the root window
std::unique_ptr<ScreenCapture> make_portal_screen_capture();  // xdg-desktop-portal's Screenshot

// The whole desktop as the portal's Screenshot gives it, the file it left removed. Blocks some
// seconds at most: while the desktop asks the user, the error begins with
// texts().waiting_for_permission and the question is followed by the calls that come after;
// after a refusal, with texts().permission_refused.
support::Result<support::RgbaImage> portal_desktop_picture();

// The monitor's part of a picture of the whole desktop (positions in the picture's pixels).
support::Result<support::RgbaImage> cut_monitor(const support::RgbaImage& desktop, const Monitor& monitor);

}  // namespace platform
