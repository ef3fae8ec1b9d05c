// A picture in memory: rows top to bottom, 4 bytes per pixel (red, green, blue, alpha).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  RgbaImage() = default;
  RgbaImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {}

  std::uint8_t* row(std::uint32_t y) { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + static_cast<std::size_t>(y) * width * 4; }
};

// A picture of one colour (alpha aside): what a window shows before it has drawn anything.
inline bool is_one_colour(const RgbaImage& image) {
  if (image.pixels.size() < 4 || image.pixels.size() % 4 != 0) return false;
  const std::uint8_t* first = image.pixels.data();
  for (std::size_t i = 4; i < image.pixels.size(); i += 4) {
    const std::uint8_t* p = image.pixels.data() + i;
    if (p[0] != first[0] || p[1] != first[1] || p[2] != first[2]) return false;
  }
  return true;
}

}  // namespace support
