#include "platform/linux/x_display.h"

#include "platform/linux/x_connection.h"

#include <map>
#include <mutex>

namespace platform::x11 {
namespace {

std::mutex g_lock;
std::map<Display*, int> g_errors;  // our connections and their first unreported error code
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  XErrorHandler previous;
  {
    std::lock_guard lock(g_lock);
    auto it = g_errors.find(d);
    if (it != g_errors.end()) {
      if (it->second == 0) it->second = e->error_code;
      return 0;
    }
    previous = g_previous;
  }
  return previous ? previous(d, e) : 0;
}

void install_handler_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XErrorHandler previous = XSetErrorHandler(on_x_error);
    std::lock_guard lock(g_lock);
    g_previous = previous;
  });
}

}  // namespace

support::Result<XDisplay> XDisplay::open() {
  install_handler_once();
  Display* d;
  {
    std::lock_guard lock(connect_lock());
    d = XOpenDisplay(nullptr);
  }
  if (!d) return support::Err("cannot open the X display");
  {
    std::lock_guard lock(g_lock);
    g_errors[d] = 0;
  }
  return XDisplay(d);
}

XDisplay::XDisplay(XDisplay&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }

XDisplay::~XDisplay() {
  if (!display_) return;
  XCloseDisplay(display_);
  std::lock_guard lock(g_lock);
  g_errors.erase(display_);
}

support::Result<> XDisplay::sync_errors() {
  XSync(display_, False);
  int code;
  {
    std::lock_guard lock(g_lock);
    code = g_errors[display_];
    g_errors[display_] = 0;
  }
  if (code == 0) return {};
  char text[128] = {};
  XGetErrorText(display_, code, text, sizeof text);
  return support::Err(std::string("X error: ") + text);
}

}  // namespace platform::x11
