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

}  // namespace manifest::generated
