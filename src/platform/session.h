// What kind of desktop session the program runs in: the OS services choose their way by it.
#pragma once

namespace platform {

// A Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE says so), even when GDK talks to its
// XWayland server: XWayland gives no idle time and no picture of the desktop.
bool wayland_session();

// The toolkit draws the program's windows as Wayland surfaces (GDK's choice: Wayland where the
// session has a display for it, unless GDK_BACKEND puts X11 first).
bool toolkit_on_wayland();

}  // namespace platform
