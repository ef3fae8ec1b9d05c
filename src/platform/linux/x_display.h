// A private Xlib connection to the X server (for the services that run on the main thread).
//
// Xlib reports protocol errors through one process-wide handler whose default ends the process.
// Our connections register here; their errors are recorded on the connection instead, while
// errors of every other connection (the toolkit's) still go to the handler that was there before.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "support/result.h"

namespace platform::x11 {

class XDisplay {
 public:
  // Opens the display named by DISPLAY.
  static support::Result<XDisplay> open();

  XDisplay(XDisplay&& other) noexcept;
  XDisplay& operator=(XDisplay&&) = delete;
  XDisplay(const XDisplay&) = delete;
  ~XDisplay();

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // Waits for the server to handle every request so far; the first protocol error since the
  // last call, described, or success.
  support::Result<> sync_errors();

 private:
  explicit XDisplay(Display* d) : display_(d) {}
  Display* display_;
};

}  // namespace platform::x11
