/*
 * Lists the monitors of an X11 desktop and reads one monitor's pixels from the root window as
 * RGBA. A caller takes a Monitor from list_monitors and hands it to capture, which clips it to the
 * root window, fetches the image and passes it to to_rgba. That step finds the server's pixel
 * format and visual, then converts row by row with one Channel per colour. The class keeps no
 * state between calls, so a Monitor may be out of date when it is captured. Wayland sessions get
 * the portal's capture instead.
 */
#include <xcb/randr.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/linux/screen_capture_sources.h"
#include "platform/linux/x_connection.h"
#include "platform/screen_capture.h"
#include "platform/session.h"

namespace platform {
namespace {

// Where a colour channel sits in a pixel value, scaled to 8 bits.
struct Channel {
  // With mask 0xF800, shift is 11 and bits is 5.
  int shift = 0;  // position of the lowest bit of the mask
  int bits = 0;   // width of the mask
  std::uint32_t mask = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    // An empty mask leaves bits at 0, and value() then gives 0 for that colour.
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  std::uint8_t value(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t v = (pixel & mask) >> shift;
    // Channels of 8 bits or more keep their top 8: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    // Narrow channels are stretched so that full scale is 255, rounding to nearest: 5-bit 16 gives
    // (4080 + 15) / 31 = 132, and 31 gives 255.
    const std::uint32_t max = (1U << bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// Searches the visuals of every depth. The result points into the connection's own setup data:
// don't free it or keep it longer than the connection.
const xcb_visualtype_t* find_visual(const xcb_screen_t& screen, xcb_visualid_t id) {
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == id) return v.data;
  return nullptr;
}

// The depth alone does not tell the storage size: pixels of depth 24 commonly take 32 bits. Like
// find_visual, this returns a pointer into the setup data.
const xcb_format_t* find_format(const xcb_setup_t& setup, std::uint8_t depth) {
  for (auto f = xcb_setup_pixmap_formats_iterator(&setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) return f.data;
  return nullptr;
}

// A Z-format image of the root window, in the server's pixel layout, as RGBA.
support::Result<support::RgbaImage> to_rgba(const x11::XConnection& conn, const xcb_get_image_reply_t& img,
                                            std::uint32_t width, std::uint32_t height) {
  const xcb_setup_t& setup = *xcb_get_setup(conn.get());
  const xcb_format_t* format = find_format(setup, img.depth);
  // An image reply without a visual is read with the root window's visual, whose masks say where
  // the colours sit.
  const xcb_visualtype_t* visual = find_visual(conn.screen(), img.visual ? img.visual : conn.screen().root_visual);
  if (!format || !visual) return support::Err("the X server gave an image in an unknown format");
  const unsigned bpp = format->bits_per_pixel;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return support::Err("the screen's pixel size is not supported");
  const std::size_t pad = format->scanline_pad ? format->scanline_pad : 32;
  // Rows are padded up to a multiple of pad bits: 5 pixels of 24 bits are 120 bits, rounded up to
  // 128, so 16 bytes.
  const std::size_t stride = (static_cast<std::size_t>(width) * bpp + pad - 1) / pad * pad / 8;
  const std::uint8_t* data = xcb_get_image_data(&img);
  // Clamped before the cast, as a negative length would turn into a huge size and pass the check
  // below.
  const auto length = static_cast<std::size_t>(std::max(xcb_get_image_data_length(&img), 0));
  if (length < stride * height) return support::Err("the X server gave a short image");

  support::RgbaImage out(width, height);
  const Channel r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
  const bool lsb = setup.image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  // Decided once for the whole image; in this layout the bytes can be copied without masks or
  // shifts.
  const bool common_layout = bpp == 32 && lsb && r.shift == 16 && r.bits == 8 && g.shift == 8 && g.bits == 8 &&
                             b.shift == 0 && b.bits == 8;
  const unsigned bytes = bpp / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = data + static_cast<std::size_t>(y) * stride;
    std::uint8_t* dst = out.row(y);
    for (std::uint32_t x = 0; x < width; ++x, src += bytes, dst += 4) {
      if (common_layout) {
        // Memory order blue, green, red, pad: the usual 24-bit TrueColor screen.
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      } else {
        std::uint32_t p = 0;
        // Builds the pixel value from its lowest byte up, whatever the host's own byte order. With
        // most significant byte first, the lowest byte is the last one of the pixel.
        for (unsigned i = 0; i < bytes; ++i) p |= static_cast<std::uint32_t>(src[lsb ? i : bytes - 1 - i]) << (8 * i);
        dst[0] = r.value(p);
        dst[1] = g.value(p);
        dst[2] = b.value(p);
      }
      // The alpha is set to opaque, as the image's spare byte carries no transparency.
      dst[3] = 255;
    }
  }
  return out;
}

class X11ScreenCapture final : public ScreenCapture {
 public:
  support::Result<std::vector<Monitor>> list_monitors() override {
    auto conn = x11::XConnection::open();
    if (!conn) return support::Err(conn.error());
    xcb_connection_t* c = conn->get();
    const char* no_randr = "the X server has no RandR 1.5";
    // A request of an extension the server lacks would close the connection.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
    if (!ext || !ext->present) return support::Err(no_randr);
    auto version = conn->reply<xcb_randr_query_version_reply_t>(xcb_randr_query_version(c, 1, 5),
                                                                xcb_randr_query_version_reply);
    // GetMonitors came with RandR 1.5, so an older server must be turned away before the request
    // below.
    if (!version || ((*version)->major_version == 1 && (*version)->minor_version < 5)) return support::Err(no_randr);
    // The final 1 asks for active monitors only.
    auto list = conn->reply<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(c, conn->root(), 1),
                                                            xcb_randr_get_monitors_reply);
    if (!list) return support::Err(list.error());
    std::vector<Monitor> monitors;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(list->get()); it.rem; xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t& m = *it.data;
      Monitor mon;
      if (m.name != XCB_ATOM_NONE) {
        auto name = conn->reply<xcb_get_atom_name_reply_t>(xcb_get_atom_name(c, m.name), xcb_get_atom_name_reply);
        // A failed name look-up only leaves the name empty; the monitor is still listed.
        if (name)
          mon.name.assign(xcb_get_atom_name_name(name->get()),
                          static_cast<std::size_t>(std::max(xcb_get_atom_name_name_length(name->get()), 0)));
      }
      mon.x = m.x;
      mon.y = m.y;
      mon.width = m.width;
      mon.height = m.height;
      mon.primary = m.primary != 0;
      monitors.push_back(std::move(mon));
    }
    return monitors;
  }

  // Answers from the flag list_monitors stored, without asking the server again.
  support::Result<bool> is_primary(const Monitor& monitor) override { return monitor.primary; }

  support::Result<support::RgbaImage> capture(const Monitor& monitor) override {
    auto conn = x11::XConnection::open();
    if (!conn) return support::Err(conn.error());
    xcb_connection_t* c = conn->get();
    auto root = conn->reply<xcb_get_geometry_reply_t>(xcb_get_geometry(c, conn->root()), xcb_get_geometry_reply);
    if (!root) return support::Err("cannot read the root window: " + root.error());
    // Only the part of the monitor that lies on the root window can be read.
    const long x0 = std::max<long>(monitor.x, 0);
    const long y0 = std::max<long>(monitor.y, 0);
    // A monitor at x = 1800, 400 wide, on a root 1920 wide ends at 1920, so the picture is 120
    // wide, smaller than the monitor. The server refuses a rectangle that reaches past the root
    // window.
    const long x1 = std::min<long>(static_cast<long>(monitor.x) + monitor.width, (*root)->width);
    const long y1 = std::min<long>(static_cast<long>(monitor.y) + monitor.height, (*root)->height);
    if (x1 <= x0 || y1 <= y0) return support::Err("the monitor lies outside the screen");
    const auto width = static_cast<std::uint32_t>(x1 - x0), height = static_cast<std::uint32_t>(y1 - y0);
    auto img = conn->reply<xcb_get_image_reply_t>(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, conn->root(),
                                                                static_cast<std::int16_t>(x0),
                                                                static_cast<std::int16_t>(y0),
                                                                static_cast<std::uint16_t>(width),
                                                                static_cast<std::uint16_t>(height), ~0u),
                                                  xcb_get_image_reply);
    // A rootless server (XWayland under a Wayland desktop) has no picture of the desktop to give.
    if (!img) return support::Err("the display server does not give the screen's picture (" + img.error() + ")");
    // The reply does not carry the image's size, so the clipped width and height go along.
    return to_rgba(*conn, **img, width, height);
  }
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture() { return std::make_unique<X11ScreenCapture>(); }

std::unique_ptr<ScreenCapture> make_system_screen_capture() {
  if (wayland_session()) return make_portal_screen_capture();
  return make_x11_screen_capture();
}

}  // namespace platform
