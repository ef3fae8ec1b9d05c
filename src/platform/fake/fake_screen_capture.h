// Monitors that a test lays out, each with the picture it shows and the failures it answers with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace platform::fake {

struct FakeMonitor {
  Monitor monitor;
  support::RgbaImage image;  // what a capture returns
  bool primary_fails = false;
  bool capture_fails = false;
  std::string capture_error;  // when set, the capture fails with this text
};

class FakeScreenCapture final : public ScreenCapture {
 public:
  std::vector<FakeMonitor> monitors;
  bool list_fails = false;
  std::size_t list_calls = 0;
  std::vector<std::string> captured;  // names of the monitors captured, in order

  support::Result<std::vector<Monitor>> list_monitors() override;
  support::Result<bool> is_primary(const Monitor& monitor) override;
  support::Result<support::RgbaImage> capture(const Monitor& monitor) override;

 private:
  const FakeMonitor* find(const Monitor& monitor) const;
};

}  // namespace platform::fake
