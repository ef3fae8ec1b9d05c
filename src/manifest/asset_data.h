// The constant data that the build packs from dist/ and icons/.
#pragma once

#include <cstddef>

namespace manifest::generated {

struct AssetEntry {
  const char* key;
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

extern const AssetEntry kAssets[];
extern const std::size_t kAssetCount;
extern const unsigned char* const kDefaultIconRgba;
extern const int kDefaultIconWidth;
extern const int kDefaultIconHeight;

// The same icon drawn at larger sizes (RGBA), smallest first.
struct IconImage {
  int width;
  int height;
  const unsigned char* rgba;
};
extern const IconImage kLargerIcons[];
extern const std::size_t kLargerIconCount;

}  // namespace manifest::generated
