/*
 * Turns the drawings of one icon into square four-channel pixbufs, and picks or unpacks one of
 * them on request. icon_sizes builds its list in the rising order of kIconSizes, and icon_for_size
 * relies on that order when it takes the first one wide enough. rgba_of needs the four channels
 * that with_alpha ensures.
 */
#include "shell/gtk/icons.h"

#include <algorithm>
#include <cstring>

#include "shell/gtk/tray.h"

namespace shell::gtk {
namespace {

GRef<GdkPixbuf> with_alpha(GdkPixbuf* p) {
  if (gdk_pixbuf_get_has_alpha(p) && gdk_pixbuf_get_n_channels(p) == 4) return GRef<GdkPixbuf>::retain(p);
  // FALSE turns no colour transparent: the added channel is fully opaque.
  return GRef<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0));
}

}  // namespace

std::vector<GRef<GdkPixbuf>> icon_sizes(const std::vector<Image>& sources) {
  std::vector<GRef<GdkPixbuf>> drawings;
  for (const auto& s : sources)
    if (auto p = pixbuf_from(s)) drawings.push_back(std::move(p));
  if (drawings.empty()) return {};
  // Rising width makes the first hit below the nearest drawing: with 32 and 128 px sources, size
  // 24 comes from 32 and size 48 from 128. Past the widest, back() is scaled up.
  std::sort(drawings.begin(), drawings.end(),
            [](const auto& a, const auto& b) { return gdk_pixbuf_get_width(a.get()) < gdk_pixbuf_get_width(b.get()); });
  std::vector<GRef<GdkPixbuf>> out;
  for (int size : kIconSizes) {
    GdkPixbuf* from = drawings.back().get();
    for (const auto& d : drawings) {
      if (gdk_pixbuf_get_width(d.get()) >= size) {
        from = d.get();
        break;
      }
    }
    GdkPixbuf* made = gdk_pixbuf_get_width(from) == size && gdk_pixbuf_get_height(from) == size
                          ? gdk_pixbuf_copy(from)
                          : gdk_pixbuf_scale_simple(from, size, size, GDK_INTERP_HYPER);
    // A size that cannot be allocated is left out, so the result can be shorter than kIconSizes.
    if (!made) continue;
    auto owned = GRef<GdkPixbuf>::adopt(made);
    out.push_back(with_alpha(owned.get()));
  }
  return out;
}

GRef<GdkPixbuf> icon_for_size(const std::vector<GRef<GdkPixbuf>>& sizes, int size) {
  for (const auto& p : sizes)
    if (gdk_pixbuf_get_width(p.get()) >= size) return p;
  return sizes.empty() ? GRef<GdkPixbuf>() : sizes.back();
}

std::vector<std::uint8_t> rgba_of(GdkPixbuf* pixbuf) {
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  // Rows go one by one because the rowstride may include padding, which the packed result must not
  // have.
  for (int y = 0; y < h; ++y) std::memcpy(out.data() + static_cast<std::size_t>(y) * w * 4, pixels + y * stride, w * 4);
  return out;
}

}  // namespace shell::gtk
