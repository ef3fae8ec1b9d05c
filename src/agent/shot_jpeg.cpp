#include "agent/shot_jpeg.h"

#include <turbojpeg.h>

#include <memory>

namespace agent {
namespace {

struct TjFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

support::Result<std::string> encode_jpeg(const support::RgbaImage& image, int quality) {
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535)
    return support::Err("jpeg: image size not encodable");
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return support::Err("jpeg: pixel buffer does not match the size");
  std::unique_ptr<void, TjFree> tj(tjInitCompress());
  if (!tj) return support::Err(std::string("jpeg: ") + tjGetErrorStr2(nullptr));
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // RGBX: the encoder reads red, green and blue and skips the fourth byte, so alpha is dropped
  // without a copy.
  const int rc = tjCompress2(tj.get(), image.pixels.data(), static_cast<int>(image.width), 0,
                             static_cast<int>(image.height), TJPF_RGBX, &out, &size, TJSAMP_420, quality, 0);
  if (rc != 0) {
    std::string why = std::string("jpeg: ") + tjGetErrorStr2(tj.get());
    if (out) tjFree(out);
    return support::Err(why);
  }
  std::string bytes(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  return bytes;
}

}  // namespace agent
