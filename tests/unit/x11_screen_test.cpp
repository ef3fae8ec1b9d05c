// The X11 services against a real display; skipped when there is none.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/agent_basics.h"
#include "agent/shot_jpeg.h"
#include "platform/idle_time.h"
#include "platform/screen_capture.h"
#include "shot_test_support.h"

namespace {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

TEST(X11Screen, MonitorsCaptureAtTheirSize) {
  if (!have_display()) GTEST_FAIL() << "needs an X display: DISPLAY is not set (run under Xvfb, as tools/test does)";
  auto screen = platform::make_system_screen_capture();
  auto monitors = screen->list_monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  for (const auto& m : *monitors) {
    auto image = screen->capture(m);
    ASSERT_TRUE(image) << m.name << ": " << image.error();
    EXPECT_EQ(image->width, m.width);
    EXPECT_EQ(image->height, m.height);
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) ASSERT_EQ(image->pixels[i], 255);
    auto jpeg = agent::encode_jpeg(*image);
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto info = shot_test::decode_jpeg(*jpeg);
    EXPECT_TRUE(info.ok);
    EXPECT_EQ(info.width, static_cast<int>(m.width));
    EXPECT_EQ(info.height, static_cast<int>(m.height));
  }
}

TEST(X11Screen, IdleTimeIsReported) {
  if (!have_display()) GTEST_FAIL() << "needs an X display: DISPLAY is not set (run under Xvfb, as tools/test does)";
  auto idle = platform::make_system_idle_time();
  auto ms = idle->idle_milliseconds();
  ASSERT_TRUE(ms) << ms.error();
  const std::uint32_t seconds = agent::idle_seconds(*idle);  // asked a moment later
  // No lower bound: other clients of the shared test display may reset the idle counter in between.
  EXPECT_LE(seconds, *ms / 1000 + 5);
}

}  // namespace
