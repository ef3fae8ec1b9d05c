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
      {0, 0}, {999, 0}, {1000, 1}, {299999, 299}, {300000, 300}, {std::nullopt, 0},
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

TEST(UnauthorizedError, PrefixesCompareByteForByte) {
  struct Case {
    const char* text;
    bool refused;
  } cases[] = {
      {"http 401", true},          {"http 401 reason=x", true},   {"upload http 401", true},
      {"upload http 4011", true},  {"http 40", false},            {"HTTP 401", false},
      {"upload http 40", false},   {"upload http 403", false},    {"network: http 401", false},
      {" http 401", false},        {"", false},                   {"upload http  401", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_unauthorized_error(c.text), c.refused) << '"' << c.text << '"';
}

}  // namespace
