#include <X11/extensions/scrnsaver.h>

#include "platform/idle_time.h"
#include "platform/linux/x_connection.h"

namespace platform {
namespace {

class X11IdleTime final : public IdleTime {
 public:
  support::Result<std::uint64_t> idle_milliseconds() override {
    // A fresh connection each time: the display may come and go over the life of the agent.
    auto conn = x11::XConnection::open();
    if (!conn) return support::Err(conn.error());
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(conn->display(), &event_base, &error_base))
      return support::Err("the X server has no screen-saver extension");
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return support::Err("out of memory");
    const Status ok = XScreenSaverQueryInfo(conn->display(), conn->root(), info);
    const std::uint64_t idle = info->idle;
    XFree(info);
    if (!ok) return support::Err("the X server did not report the idle time");
    if (auto sync = conn->sync_errors(); !sync) return support::Err(sync.error());
    return idle;
  }
};

}  // namespace

std::unique_ptr<IdleTime> make_system_idle_time() { return std::make_unique<X11IdleTime>(); }

}  // namespace platform
