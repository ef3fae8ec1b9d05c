#include "agent/pixelate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace agent {
namespace {

using support::RgbaImage;

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

// The source span and fixed-point weights that make one target pixel.
struct Taps {
  std::uint32_t first = 0;
  std::vector<std::int16_t> weights;  // 16 bits: byte x weight multiplies vectorise well
};

std::vector<Taps> triangle_taps(std::uint32_t src_len, std::uint32_t dst_len) {
  const float ratio = static_cast<float>(src_len) / static_cast<float>(dst_len);
  const float spread = std::max(ratio, 1.0f);  // the kernel widens by the reduction
  const float support = spread;                // a triangle reaches one unit either side
  std::vector<Taps> out(dst_len);
  std::vector<float> w;
  for (std::uint32_t i = 0; i < dst_len; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(centre - support));
    left = std::clamp<std::int64_t>(left, 0, src_len - 1);
    auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    right = std::clamp<std::int64_t>(right, left + 1, src_len);
    const float at = centre - 0.5f;
    w.clear();
    float sum = 0;
    for (std::int64_t j = left; j < right; ++j) {
      const float d = std::fabs((static_cast<float>(j) - at) / spread);
      const float v = d < 1.0f ? 1.0f - d : 0.0f;
      w.push_back(v);
      sum += v;
    }
    Taps& t = out[i];
    t.first = static_cast<std::uint32_t>(left);
    t.weights.resize(w.size());
    if (sum <= 0) {  // cannot happen with a centred kernel; keep the nearest pixel all the same
      std::fill(t.weights.begin(), t.weights.end(), 0);
      t.weights[0] = kWeightOne;
      continue;
    }
    // Fixed point whose weights add up to exactly one, so flat areas stay flat.
    std::int32_t total = 0;
    std::size_t biggest = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
      t.weights[k] = static_cast<std::int16_t>(std::lround(w[k] / sum * kWeightOne));
      total += t.weights[k];
      if (t.weights[k] > t.weights[biggest]) biggest = k;
    }
    t.weights[biggest] = static_cast<std::int16_t>(t.weights[biggest] + kWeightOne - total);
    // Trim zero weights at both ends: less work per pixel.
    std::size_t lo = 0, hi = t.weights.size();
    while (hi - lo > 1 && t.weights[lo] == 0) ++lo;
    while (hi - lo > 1 && t.weights[hi - 1] == 0) --hi;
    t.first += static_cast<std::uint32_t>(lo);
    t.weights = std::vector<std::int16_t>(t.weights.begin() + static_cast<std::ptrdiff_t>(lo),
                                          t.weights.begin() + static_cast<std::ptrdiff_t>(hi));
  }
  return out;
}

// The weights are never negative and add up to exactly one, so a sum stays within 0..255 and
// needs no clamp (which keeps the loops below vectorisable).
inline std::uint8_t to_byte(std::int32_t acc) {
  return static_cast<std::uint8_t>((acc + (kWeightOne >> 1)) >> kWeightBits);
}

// Rows to a new height, every row kept at its width.
RgbaImage resize_rows(const RgbaImage& src, std::uint32_t height) {
  RgbaImage out(src.width, height);
  const std::size_t n = static_cast<std::size_t>(src.width) * 4;
  const auto taps = triangle_taps(src.height, height);
  std::vector<std::int32_t> acc(n);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& t = taps[y];
    std::int32_t* a = acc.data();
    {
      const std::uint8_t* s = src.row(t.first);
      const std::int16_t w = t.weights[0];
      for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<std::int16_t>(s[i]) * w;
    }
    for (std::size_t k = 1; k < t.weights.size(); ++k) {
      const std::uint8_t* s = src.row(t.first + static_cast<std::uint32_t>(k));
      const std::int16_t w = t.weights[k];
      for (std::size_t i = 0; i < n; ++i) a[i] += static_cast<std::int16_t>(s[i]) * w;
    }
    std::uint8_t* d = out.row(y);
    for (std::size_t i = 0; i < n; ++i) d[i] = to_byte(acc[i]);
  }
  return out;
}

// Columns to a new width, every column kept at its height.
RgbaImage resize_columns(const RgbaImage& src, std::uint32_t width) {
  RgbaImage out(width, src.height);
  const auto taps = triangle_taps(src.width, width);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* s = src.row(y);
    std::uint8_t* d = out.row(y);
    for (std::uint32_t x = 0; x < width; ++x, d += 4) {
      const Taps& t = taps[x];
      const std::uint8_t* p = s + static_cast<std::size_t>(t.first) * 4;
      std::int32_t r = 0, g = 0, b = 0, a = 0;
      for (std::size_t k = 0; k < t.weights.size(); ++k, p += 4) {
        const std::int32_t w = t.weights[k];
        r += p[0] * w;
        g += p[1] * w;
        b += p[2] * w;
        a += p[3] * w;
      }
      d[0] = to_byte(r);
      d[1] = to_byte(g);
      d[2] = to_byte(b);
      d[3] = to_byte(a);
    }
  }
  return out;
}

std::uint32_t saturating_u32(float v) {
  if (!(v > 0)) return 0;  // negative and NaN
  if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

RgbaImage resize_triangle(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return RgbaImage(width, height);
  if (width == src.width && height == src.height) return src;
  // The row pass streams whole rows and vectorises well, so it takes the larger share of the work.
  RgbaImage rows = height == src.height ? src : resize_rows(src, height);
  return width == src.width ? rows : resize_columns(rows, width);
}

RgbaImage resize_nearest(const RgbaImage& src, std::uint32_t width, std::uint32_t height) {
  RgbaImage out(width, height);
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return out;
  const double rx = static_cast<double>(src.width) / width;
  const double ry = static_cast<double>(src.height) / height;
  std::vector<std::uint32_t> column(width);
  for (std::uint32_t x = 0; x < width; ++x)
    column[x] = std::min(static_cast<std::uint32_t>((x + 0.5) * rx), src.width - 1);
  std::uint32_t prev_sy = std::numeric_limits<std::uint32_t>::max();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t sy = std::min(static_cast<std::uint32_t>((y + 0.5) * ry), src.height - 1);
    std::uint8_t* d = out.row(y);
    if (sy == prev_sy) {  // blown-up rows repeat: copy the row just made
      std::copy_n(out.row(y - 1), static_cast<std::size_t>(width) * 4, d);
      continue;
    }
    prev_sy = sy;
    const std::uint8_t* s = src.row(sy);
    for (std::uint32_t x = 0; x < width; ++x) std::copy_n(s + static_cast<std::size_t>(column[x]) * 4, 4, d + x * 4);
  }
  return out;
}

std::optional<ImageSize> capped_size(std::uint32_t width, std::uint32_t height, std::uint32_t cap) {
  const std::uint32_t longer = std::max(width, height);
  if (longer <= cap) return std::nullopt;
  const float scale = static_cast<float>(cap) / static_cast<float>(longer);
  const float w = static_cast<float>(width) * scale;
  const float h = static_cast<float>(height) * scale;
  return ImageSize{std::max<std::uint32_t>(saturating_u32(w), 1), std::max<std::uint32_t>(saturating_u32(h), 1)};
}

std::optional<std::uint32_t> blur_factor(std::string_view blur_level) {
  if (blur_level == "none") return std::nullopt;
  return blur_level == "light" ? BLUR_FACTOR_LIGHT : BLUR_FACTOR_STRONG;
}

ImageSize pixelation_size(std::uint32_t width, std::uint32_t height, std::uint32_t factor) {
  return ImageSize{std::max<std::uint32_t>(width / factor, 1), std::max<std::uint32_t>(height / factor, 1)};
}

RgbaImage pixelate(const RgbaImage& image, std::uint32_t factor) {
  const ImageSize small = pixelation_size(image.width, image.height, factor);
  return resize_nearest(resize_triangle(image, small.width, small.height), image.width, image.height);
}

}  // namespace agent
