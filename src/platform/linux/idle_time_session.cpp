// Idle time in a Wayland session, from what its desktop offers on the session bus: GNOME's
// Mutter idle monitor, else the ScreenSaver service that KDE answers. XWayland has no
// screen-saver extension, so the X11 way gives nothing there.
#include <gio/gio.h>

#include <string>

#include "glib/gobject_ref.h"
#include "platform/idle_time.h"
#include "platform/linux/idle_time_sources.h"
#include "platform/session.h"

namespace platform {
namespace {

struct Source {
  const char* service;
  const char* path;
  const char* interface;
  const char* method;
  const char* reply_type;
  std::uint64_t unit_ms;  // the reply's unit, in milliseconds
};

constexpr Source kSources[] = {
    {"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
     "GetIdletime", "(t)", 1},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver", "GetSessionIdleTime", "(u)", 1000},
};

support::Result<std::uint64_t> ask(GDBusConnection* bus, const Source& s) {
  GError* raw = nullptr;
  auto reply = glib::GVariantRef::take(
      g_dbus_connection_call_sync(bus, s.service, s.path, s.interface, s.method, nullptr, G_VARIANT_TYPE(s.reply_type),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &raw));
  glib::GErrorPtr error(raw);
  if (!reply) return support::Err(std::string(s.service) + ": " + glib::error_text(error.get(), "no answer"));
  if (g_str_equal(s.reply_type, "(t)")) {
    guint64 v = 0;
    g_variant_get(reply.get(), "(t)", &v);
    return static_cast<std::uint64_t>(v);
  }
  guint32 v = 0;
  g_variant_get(reply.get(), "(u)", &v);
  return static_cast<std::uint64_t>(v) * s.unit_ms;
}

class SessionBusIdleTime final : public IdleTime {
 public:
  support::Result<std::uint64_t> idle_milliseconds() override {
    GError* raw = nullptr;
    auto bus = glib::GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    glib::GErrorPtr error(raw);
    if (!bus)
      return support::Err("this Wayland session offers no idle time (" +
                          glib::error_text(error.get(), "no session bus") + ")");
    std::string tried;
    for (const auto& s : kSources) {
      auto ms = ask(bus.get(), s);
      if (ms) return ms;
      if (!tried.empty()) tried += "; ";
      tried += ms.error();
    }
    return support::Err("this Wayland session offers no idle time (" + tried + ")");
  }
};

}  // namespace

std::unique_ptr<IdleTime> make_session_bus_idle_time() { return std::make_unique<SessionBusIdleTime>(); }

std::unique_ptr<IdleTime> make_system_idle_time() {
  if (wayland_session()) return make_session_bus_idle_time();
  return make_x11_idle_time();
}

}  // namespace platform
