// A private connection to the X server for the services of this folder, through XCB.
//
// The agent uses it on its own thread while GDK uses Xlib on the main thread. Xlib keeps one
// process-wide error handler, which GDK swaps in and out around its error traps; XCB hands each
// request's error back with its reply, so neither side's errors can reach the other. (Opening a
// connection does touch process-wide state, libXau's; open() takes care of that.)
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "support/result.h"

namespace platform::x11 {

// Held around every opening of a connection of ours, Xlib's or XCB's: both find the authority
// file through libXau, whose XauFileName writes its name into one static buffer of the process
// (and may replace it), so two threads connecting at once race on it.
std::mutex& connect_lock();

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

class XConnection {
 public:
  // Opens the display named by DISPLAY.
  static support::Result<XConnection> open();

  XConnection(XConnection&& other) noexcept;
  XConnection& operator=(XConnection&&) = delete;
  XConnection(const XConnection&) = delete;
  ~XConnection();

  xcb_connection_t* get() const { return c_; }
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }

  // The reply to a request, or the description of its error (or of a broken connection).
  template <class T, class Cookie, class Fetch>
  support::Result<Reply<T>> reply(Cookie cookie, Fetch fetch) const {
    xcb_generic_error_t* error = nullptr;
    Reply<T> r(fetch(c_, cookie, &error));
    if (error) {
      const std::string text = describe(*error);
      std::free(error);
      return support::Err(text);
    }
    if (!r) return support::Err("the X server connection broke");
    return r;
  }

  static std::string describe(const xcb_generic_error_t& error);

 private:
  XConnection(xcb_connection_t* c, const xcb_screen_t* screen) : c_(c), screen_(screen) {}
  xcb_connection_t* c_;
  const xcb_screen_t* screen_;
};

}  // namespace platform::x11
