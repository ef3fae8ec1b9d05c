// Image scaling for the shot pipeline: the long-side cap and the pixelation that blurs a shot.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/rgba_image.h"

namespace agent {

inline constexpr std::uint32_t LONG_SIDE_CAP_NATIVE = 1920;
inline constexpr std::uint32_t LONG_SIDE_CAP = 1280;
inline constexpr std::uint32_t BLUR_FACTOR_LIGHT = 8;
inline constexpr std::uint32_t BLUR_FACTOR_STRONG = 20;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Resampling with a triangle (linear) filter whose reach widens with the reduction, so every
// source pixel counts when shrinking.
support::RgbaImage resize_triangle(const support::RgbaImage& src, std::uint32_t width, std::uint32_t height);
// Each target pixel takes the source pixel under its centre.
support::RgbaImage resize_nearest(const support::RgbaImage& src, std::uint32_t width, std::uint32_t height);

// The size an image is cut down to so that its longer side is at most `cap`; nullopt when it
// already fits. Computed in single precision, each side cut towards zero and at least 1.
std::optional<ImageSize> capped_size(std::uint32_t width, std::uint32_t height, std::uint32_t cap);

// The pixelation factor of a blur level; nullopt for "none".
std::optional<std::uint32_t> blur_factor(std::string_view blur_level);
// The size a picture is shrunk to before it is blown up again in blocks.
ImageSize pixelation_size(std::uint32_t width, std::uint32_t height, std::uint32_t factor);
// Blocks of about factor x factor pixels, same size as the input.
support::RgbaImage pixelate(const support::RgbaImage& image, std::uint32_t factor);

}  // namespace agent
