// Shared pieces of the shot pipeline tests: a status record that applies the pipeline's writes,
// and pictures with content.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agent/agent_status_update.h"
#include "core/agent_status.h"
#include "support/rgba_image.h"

namespace shot_test {

// Applies the writes to a record of its own, as the process-wide one would.
struct StatusRecorder {
  core::AgentStatus status;
  std::vector<agent::StatusUpdate> writes;
  agent::StatusWriter writer() {
    return [this](const agent::StatusUpdate& u) {
      writes.push_back(u);
      agent::apply_status_update(u, status);
    };
  }
};

// A busy picture: nothing like an empty frame.
inline support::RgbaImage busy_image(std::uint32_t w, std::uint32_t h) {
  support::RgbaImage img(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = 255;
    }
  return img;
}

struct JpegInfo {
  bool ok = false;
  int width = 0, height = 0;
};

inline JpegInfo decode_jpeg(const std::string& bytes) {
  JpegInfo info;
  tjhandle d = tjInitDecompress();
  int sub = 0, space = 0;
  if (tjDecompressHeader3(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &info.width,
                          &info.height, &sub, &space) == 0) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(info.width) * info.height * 3);
    info.ok = tjDecompress2(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), rgb.data(),
                            info.width, 0, info.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(d);
  return info;
}

}  // namespace shot_test
