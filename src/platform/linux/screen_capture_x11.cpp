#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "platform/linux/x_connection.h"
#include "platform/linux/x_image.h"
#include "platform/screen_capture.h"

namespace platform {
namespace {

class X11ScreenCapture final : public ScreenCapture {
 public:
  support::Result<std::vector<Monitor>> list_monitors() override {
    auto conn = x11::XConnection::open();
    if (!conn) return support::Err(conn.error());
    Display* d = conn->display();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
        (major == 1 && minor < 5))
      return support::Err("the X server has no RandR 1.5");
    int count = 0;
    XRRMonitorInfo* infos = XRRGetMonitors(d, conn->root(), True, &count);
    if (auto sync = conn->sync_errors(); !sync) {
      if (infos) XRRFreeMonitors(infos);
      return support::Err(sync.error());
    }
    if (!infos) return support::Err("the X server gave no monitor list");
    std::vector<Monitor> monitors;
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = infos[i];
      Monitor mon;
      if (char* name = m.name ? XGetAtomName(d, m.name) : nullptr) {
        mon.name = name;
        XFree(name);
      }
      mon.x = m.x;
      mon.y = m.y;
      mon.width = static_cast<std::uint32_t>(std::max(m.width, 0));
      mon.height = static_cast<std::uint32_t>(std::max(m.height, 0));
      mon.primary = m.primary != 0;
      monitors.push_back(std::move(mon));
    }
    XRRFreeMonitors(infos);
    return monitors;
  }

  support::Result<bool> is_primary(const Monitor& monitor) override { return monitor.primary; }

  support::Result<support::RgbaImage> capture(const Monitor& monitor) override {
    auto conn = x11::XConnection::open();
    if (!conn) return support::Err(conn.error());
    Display* d = conn->display();
    XWindowAttributes root{};
    if (!XGetWindowAttributes(d, conn->root(), &root)) return support::Err("cannot read the root window");
    // Only the part of the monitor that lies on the root window can be read.
    const long x0 = std::max<long>(monitor.x, 0);
    const long y0 = std::max<long>(monitor.y, 0);
    const long x1 = std::min<long>(static_cast<long>(monitor.x) + monitor.width, root.width);
    const long y1 = std::min<long>(static_cast<long>(monitor.y) + monitor.height, root.height);
    if (x1 <= x0 || y1 <= y0) return support::Err("the monitor lies outside the screen");
    XImage* img = XGetImage(d, conn->root(), static_cast<int>(x0), static_cast<int>(y0),
                            static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    auto sync = conn->sync_errors();
    if (!img) return support::Err(sync ? std::string("the X server gave no image") : sync.error());
    support::RgbaImage out = x11::rgba_from(img);
    XDestroyImage(img);
    return out;
  }
};

}  // namespace

std::unique_ptr<ScreenCapture> make_system_screen_capture() { return std::make_unique<X11ScreenCapture>(); }

}  // namespace platform
