#include "platform/linux/x_connection.h"

#include <mutex>

namespace platform::x11 {
namespace {

const char* error_name(std::uint8_t code) {
  static const char* const names[] = {"Success",   "BadRequest", "BadValue",         "BadWindow", "BadPixmap",
                                      "BadAtom",   "BadCursor",  "BadFont",          "BadMatch",  "BadDrawable",
                                      "BadAccess", "BadAlloc",   "BadColor",         "BadGC",     "BadIDChoice",
                                      "BadName",   "BadLength",  "BadImplementation"};
  return code < sizeof names / sizeof *names ? names[code] : nullptr;
}

}  // namespace

std::mutex& connect_lock() {
  static std::mutex lock;
  return lock;
}

support::Result<XConnection> XConnection::open() {
  int number = 0;
  xcb_connection_t* c;
  {
    std::lock_guard lock(connect_lock());
    c = xcb_connect(nullptr, &number);
  }
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return support::Err("cannot open the X display");
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return support::Err("the X display has no such screen");
  }
  return XConnection(c, it.data);
}

XConnection::XConnection(XConnection&& other) noexcept : c_(other.c_), screen_(other.screen_) { other.c_ = nullptr; }

XConnection::~XConnection() {
  if (c_) xcb_disconnect(c_);
}

std::string XConnection::describe(const xcb_generic_error_t& error) {
  const char* name = error_name(error.error_code);
  return std::string("X error: ") + (name ? name : "code " + std::to_string(error.error_code)) + " (request " +
         std::to_string(error.major_code) + "." + std::to_string(error.minor_code) + ")";
}

}  // namespace platform::x11
