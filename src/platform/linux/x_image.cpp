#include "platform/linux/x_image.h"

#include <X11/Xutil.h>

#include <bit>

namespace platform::x11 {
namespace {

// Where a colour channel sits in a pixel value, scaled to 8 bits.
struct Channel {
  int shift = 0;  // position of the lowest bit of the mask
  int bits = 0;   // width of the mask
  unsigned long mask = 0;

  explicit Channel(unsigned long m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  std::uint8_t value(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    const unsigned long max = (1UL << bits) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

}  // namespace

support::RgbaImage rgba_from(XImage* img) {
  support::RgbaImage out(static_cast<std::uint32_t>(img->width), static_cast<std::uint32_t>(img->height));
  const Channel r(img->red_mask), g(img->green_mask), b(img->blue_mask);
  const bool common_layout = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && r.shift == 16 && r.bits == 8 &&
                             g.shift == 8 && g.bits == 8 && b.shift == 0 && b.bits == 8;
  for (std::uint32_t y = 0; y < out.height; ++y) {
    std::uint8_t* dst = out.row(y);
    if (common_layout) {
      // Memory order blue, green, red, pad: the usual 24-bit TrueColor screen.
      const auto* src = reinterpret_cast<const std::uint8_t*>(img->data) +
                        static_cast<std::size_t>(y) * img->bytes_per_line;
      for (std::uint32_t x = 0; x < out.width; ++x, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
      }
    } else {
      for (std::uint32_t x = 0; x < out.width; ++x, dst += 4) {
        const unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
        dst[0] = r.value(p);
        dst[1] = g.value(p);
        dst[2] = b.value(p);
        dst[3] = 255;
      }
    }
  }
  return out;
}

}  // namespace platform::x11
