#include <gtest/gtest.h>

#include <regex>

#include "agent/agent_basics.h"
#include "platform/fake/fake_idle_time.h"

namespace {

using namespace agent;

TEST(IdleSeconds, WholeSecondsOrZero) {
  platform::fake::FakeIdleTime idle;
  struct Case {
    std::optional<std::uint64_t> ms;
    std::uint32_t seconds;
  } cases[] = {
      {0, 0},
      {999, 0},
      {1000, 1},
      {299999, 299},
      {300000, 300},
      {std::nullopt, 0},
      {std::uint64_t{1} << 60, 4294967295u},  // clamped, not wrapped
  };
  for (const auto& c : cases) {
    idle.milliseconds = c.ms;
    EXPECT_EQ(idle_seconds(idle), c.seconds) << (c.ms ? std::to_string(*c.ms) : "failure");
  }
}

TEST(UtcTimestamp, HasTheLogLinesForm) {
  EXPECT_TRUE(std::regex_match(utc_timestamp_text(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

}  // namespace
