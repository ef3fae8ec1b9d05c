// The top-level windows of the desktop, any program's, and the picture of one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"
#include "support/rgba_image.h"

namespace platform {

using WindowId = std::uint64_t;

// The outer frame on the screen, in pixels; right and bottom are exclusive.
struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const WindowRect&) const = default;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;
  // The windows a person could see, topmost first: shown (minimised ones included) and with a
  // non-empty frame. Windows hidden by their program are not listed.
  virtual support::Result<std::vector<WindowId>> list() = 0;
  // Each query may fail for a window that has just gone.
  virtual support::Result<std::uint32_t> process_id(WindowId window) = 0;
  virtual support::Result<bool> is_minimized(WindowId window) = 0;
  virtual support::Result<WindowRect> rect(WindowId window) = 0;
  virtual support::Result<std::string> title(WindowId window) = 0;
  // What the window shows now, its frame included, alpha 255. The window is brought on top
  // first so that no other window's pixels are read; a minimised window or one off the screen
  // is an error, not a picture.
  virtual support::Result<support::RgbaImage> capture(WindowId window) = 0;
};

// The X11 desktop (window manager's client list, or the root's children without one). Use it
// from one thread.
std::unique_ptr<DesktopWindows> make_system_desktop_windows();

std::uint32_t current_process_id();

}  // namespace platform
