/*
 * Answers from the environment on each call and keeps nothing; an empty variable counts the same
 * as an unset one.
 */
#include "platform/session.h"

#include <cstdlib>
#include <string_view>

namespace platform {

bool wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (display && *display) return true;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type && std::string_view(type) == "wayland";
}

bool toolkit_on_wayland() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  if (!display || !*display) return false;
  const char* backend = std::getenv("GDK_BACKEND");
  if (!backend || !*backend) return true;
  // "wayland,x11" gives true, "x11,wayland" gives false: GDK tries the list in order.
  const std::string_view b(backend);
  return !b.starts_with("x11") && b.find("wayland") != std::string_view::npos;
}

}  // namespace platform
