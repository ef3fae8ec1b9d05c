#include <xcb/screensaver.h>

#include "platform/idle_time.h"
#include "platform/linux/idle_time_sources.h"
#include "platform/linux/x_connection.h"

namespace platform {
namespace {

class X11IdleTime final : public IdleTime {
 public:
  support::Result<std::uint64_t> idle_milliseconds() override {
    // A fresh connection each time: the display may come and go over the life of the agent.
    auto conn = x11::XConnection::open();
    if (!conn) return support::Err(conn.error());
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn->get(), &xcb_screensaver_id);
    if (!ext || !ext->present) return support::Err("the X server has no screen-saver extension");
    auto info = conn->reply<xcb_screensaver_query_info_reply_t>(xcb_screensaver_query_info(conn->get(), conn->root()),
                                                                xcb_screensaver_query_info_reply);
    if (!info) return support::Err(info.error());
    return static_cast<std::uint64_t>((*info)->ms_since_user_input);
  }
};

}  // namespace

std::unique_ptr<IdleTime> make_x11_idle_time() { return std::make_unique<X11IdleTime>(); }

}  // namespace platform
