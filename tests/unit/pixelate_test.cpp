/*
 * Checks the agent's picture shrinking on made-up images whose results can be worked out by hand.
 * Tables cover the arithmetic of size caps and blur factors; flat, striped and split pictures
 * cover the two resizers, and a fine pattern covers pixelate as a whole. Pixels are four bytes in
 * RGBA order.
 */
#include <gtest/gtest.h>

#include "agent/pixelate.h"

namespace {

using namespace agent;
using support::RgbaImage;

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  RgbaImage img(w, h);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = r;
    img.pixels[i + 1] = g;
    img.pixels[i + 2] = b;
    img.pixels[i + 3] = 255;
  }
  return img;
}

// Points into the image's own bytes, so the image must outlive the pointer; x is not checked
// against the width.
const std::uint8_t* px(const RgbaImage& img, std::uint32_t x, std::uint32_t y) { return img.row(y) + x * 4; }

TEST(LongSideCap, Arithmetic) {
  // nullopt means that the long side is already within the cap, a side equal to it included.
  // Otherwise the long side becomes the cap and the other is scaled with it: for 2560 x 1440 at
  // 1280, 1440 * 1280 / 2560 = 720.
  struct Case {
    std::uint32_t w, h, cap;
    std::optional<ImageSize> fitted;
  } cases[] = {
      {2560, 1440, LONG_SIDE_CAP_NATIVE, ImageSize{1920, 1080}},
      {2560, 1440, LONG_SIDE_CAP, ImageSize{1280, 720}},
      {1366, 768, LONG_SIDE_CAP, ImageSize{1280, 719}},  // 719.6 cut towards zero
      {1000, 800, LONG_SIDE_CAP, std::nullopt},
      {1280, 1280, LONG_SIDE_CAP, std::nullopt},
      {1920, 1080, LONG_SIDE_CAP_NATIVE, std::nullopt},
      {3840, 2160, LONG_SIDE_CAP, ImageSize{1280, 720}},
      {1080, 1920, LONG_SIDE_CAP, ImageSize{720, 1280}},  // portrait
      {100000, 3, LONG_SIDE_CAP, ImageSize{1280, 1}},     // raised to at least 1
      {1281, 0, LONG_SIDE_CAP, ImageSize{1280, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capped_size(c.w, c.h, c.cap), c.fitted) << c.w << "x" << c.h << " cap " << c.cap;
}

TEST(BlurLevel, FactorAndSmallSize) {
  // The words are matched with their case, and a text that is not known, even an empty one, gets
  // the strong factor rather than no blur.
  struct Case {
    const char* level;
    std::optional<std::uint32_t> factor;
  } cases[] = {{"none", std::nullopt}, {"light", 8u},  {"strong", 20u}, {"medium", 20u},
               {"None", 20u},          {"LIGHT", 20u}, {"", 20u}};
  for (const auto& c : cases) EXPECT_EQ(blur_factor(c.level), c.factor) << c.level;
  EXPECT_EQ(pixelation_size(1280, 720, BLUR_FACTOR_LIGHT), (ImageSize{160, 90}));
  EXPECT_EQ(pixelation_size(1280, 720, BLUR_FACTOR_STRONG), (ImageSize{64, 36}));
  // 10 / 20 is 0 and is raised to 1; 30 / 20 is cut to 1.
  EXPECT_EQ(pixelation_size(10, 30, BLUR_FACTOR_STRONG), (ImageSize{1, 1}));
}

TEST(Resize, FlatColourStaysFlat) {
  const RgbaImage src = filled(97, 61, 200, 13, 77);
  for (auto [w, h] : {std::pair{31u, 17u}, {5u, 3u}, {1u, 1u}, {200u, 150u}, {97u, 20u}}) {
    const RgbaImage out = resize_triangle(src, w, h);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4)
      ASSERT_EQ((std::array{out.pixels[i], out.pixels[i + 1], out.pixels[i + 2], out.pixels[i + 3]}),
                (std::array<std::uint8_t, 4>{200, 13, 77, 255}))
          << w << "x" << h << " at " << i / 4;
  }
}

TEST(Resize, ShrinkingAveragesEverySourcePixel) {
  // Every fourth column white: a filter that only looked at the pixels next to each target's
  // centre would see black there; the widened triangle sees the quarter of white.
  RgbaImage src = filled(400, 4, 0, 0, 0);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 400; x += 4) std::fill_n(src.row(y) + x * 4, 3, 255);
  const RgbaImage out = resize_triangle(src, 20, 2);
  // A target column covers 400 / 20 = 20 source columns, five of them white, so the mean is 255 /
  // 4, about 64. The end columns are left out, as the picture's edge cuts the filter short there.
  for (std::uint32_t x = 1; x + 1 < 20; ++x) EXPECT_NEAR(px(out, x, 1)[0], 64, 8) << x;
}

TEST(Resize, LeftHalfStaysLeft) {
  RgbaImage src = filled(64, 8, 0, 0, 0);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 32; x < 64; ++x) std::fill_n(src.row(y) + x * 4, 3, 240);
  const RgbaImage out = resize_triangle(src, 8, 2);
  // Eight source columns go to one target column, so the edge at 32 lies between targets 3 and 4.
  // Those two may mix both sides and are not checked.
  EXPECT_EQ(px(out, 0, 0)[0], 0);
  EXPECT_EQ(px(out, 2, 1)[0], 0);
  EXPECT_EQ(px(out, 5, 0)[0], 240);
  EXPECT_EQ(px(out, 7, 1)[0], 240);
}

TEST(Pixelate, GivesBlocksOfTheFactor) {
  // A fine pattern on a 1280 x 720 picture: after "light" pixelation every 8 x 8 block is one
  // colour, and the picture keeps its size.
  RgbaImage src(1280, 720);
  for (std::uint32_t y = 0; y < 720; ++y)
    for (std::uint32_t x = 0; x < 1280; ++x) {
      std::uint8_t* p = src.row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(x * 7 + y * 3);
      p[1] = static_cast<std::uint8_t>(x ^ y);
      p[2] = static_cast<std::uint8_t>(y * 11);
      p[3] = 255;
    }
  for (std::uint32_t factor : {BLUR_FACTOR_LIGHT, BLUR_FACTOR_STRONG}) {
    const RgbaImage out = pixelate(src, factor);
    ASSERT_EQ(out.width, 1280u);
    ASSERT_EQ(out.height, 720u);
    // Counts colour changes along the rows, so that a picture flattened to one colour cannot pass.
    std::size_t block_changes = 0;
    for (std::uint32_t y = 0; y < 720; ++y)
      for (std::uint32_t x = 1; x < 1280; ++x) {
        if (std::equal(px(out, x, y), px(out, x, y) + 4, px(out, x - 1, y))) continue;
        EXPECT_EQ(x % factor, 0u) << "factor " << factor << " at " << x << "," << y;
        ++block_changes;
      }
    EXPECT_GT(block_changes, 0u);
    // Rows are compared in the first column alone. Both factors divide 720 evenly (720 / 8 = 90,
    // 720 / 20 = 36), so the block edges fall on whole multiples.
    for (std::uint32_t y = 1; y < 720; ++y) {
      if (!std::equal(px(out, 0, y), px(out, 0, y) + 4, px(out, 0, y - 1))) {
        EXPECT_EQ(y % factor, 0u) << y;
      }
    }
  }
}

TEST(Resize, NearestBlowsUpWithoutMixing) {
  RgbaImage src = filled(2, 1, 10, 20, 30);
  std::fill_n(src.row(0) + 4, 3, 250);
  const RgbaImage out = resize_nearest(src, 6, 3);
  // Six columns come from two: targets 0 to 2 take the first source pixel, 3 to 5 the second.
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(px(out, x, y)[0], x < 3 ? 10 : 250) << x << "," << y;
}

}  // namespace
