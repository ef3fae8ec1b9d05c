#include <gtest/gtest.h>

#include "agent/capture_schedule.h"

namespace {

using namespace agent;
using namespace std::chrono_literals;

CapturePolicy capturing(bool pause_on_break = true) {
  CapturePolicy p;
  p.capture_now = true;
  p.pause_on_break = pause_on_break;
  return p;
}

TEST(CaptureSchedule, BreakPauseAndCaptureNow) {
  struct Case {
    bool capture_now;
    bool pause_on_break;
    std::uint32_t idle;
    bool allowed;
  } cases[] = {
      {true, true, 0, true},       {true, true, 299, true},  {true, true, 300, false}, {true, false, 300, true},
      {true, false, 100000, true}, {false, false, 0, false}, {false, true, 0, false},
  };
  for (const auto& c : cases) {
    CapturePolicy p;
    p.capture_now = c.capture_now;
    p.pause_on_break = c.pause_on_break;
    EXPECT_EQ(capture_allowed(p, c.idle), c.allowed) << c.capture_now << c.pause_on_break << " " << c.idle;
  }
}

TEST(CaptureSchedule, FirstAllowedPassCapturesAtOnceAndIntervalsCountFromTheStart) {
  const auto start = MonoClock::time_point{} + 1000s;
  CaptureSchedule s(start);
  CapturePolicy p = capturing();
  p.interval_minutes = 2;
  EXPECT_TRUE(s.due(p, 0, start));
  s.captured(p, start, 0);
  EXPECT_EQ(s.next_capture_due(), start + 120s);
  EXPECT_FALSE(s.due(p, 0, start + 119s));
  EXPECT_TRUE(s.due(p, 0, start + 120s));
  s.captured(p, start + 125s, 37);
  EXPECT_EQ(s.next_capture_due(), start + 125s + 120s + 37s);
}

TEST(CaptureSchedule, PausedCaptureLeavesTheDueTimeAlone) {
  const auto start = MonoClock::time_point{} + 5s;
  CaptureSchedule s(start);
  const CapturePolicy p = capturing();
  EXPECT_FALSE(s.due(p, 300, start + 1h));  // on a break
  EXPECT_EQ(s.next_capture_due(), start);
  EXPECT_TRUE(s.due(p, 10, start + 2h));  // back: captures at once
}

TEST(CaptureSchedule, HugeIntervalsSaturate) {
  const auto start = MonoClock::time_point{} + 5s;
  for (std::uint64_t minutes : {std::uint64_t{1} << 40, std::numeric_limits<std::uint64_t>::max()}) {
    CaptureSchedule s(start);
    CapturePolicy p = capturing();
    p.interval_minutes = minutes;
    s.captured(p, start, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(s.next_capture_due(), MonoClock::time_point::max()) << minutes;
    EXPECT_FALSE(s.due(p, 0, start + 1000h));
  }
}

TEST(CaptureJitter, SubSecondNanosecondsModuloTheJitter) {
  using std::chrono::system_clock;
  const auto at = [](std::int64_t s, std::int64_t ns) {
    return system_clock::time_point{} +
           std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(s) + std::chrono::nanoseconds(ns));
  };
  EXPECT_EQ(capture_jitter(0, at(1700000000, 123456789)), 0u);
  EXPECT_EQ(capture_jitter(90, at(1700000000, 123456789)), 123456789u % 90);
  EXPECT_EQ(capture_jitter(90, at(1700000000, 0)), 0u);
  EXPECT_EQ(capture_jitter(1000000000000, at(1, 999999999)), 999999999u);  // beyond a second: all of it
  EXPECT_EQ(capture_jitter(90, at(-5, 500)), 0u);                          // before 1970
  for (std::int64_t ns = 0; ns < 1000000000; ns += 7777777) EXPECT_LT(capture_jitter(90, at(1700000000, ns)), 90u);
}

TEST(StatusLogTimer, FirstLineAtOnceThenOncePerPeriod) {
  StatusLogTimer timer;
  const auto t0 = MonoClock::time_point{} + 3s;
  EXPECT_TRUE(timer.take(t0));
  EXPECT_FALSE(timer.take(t0 + 20s));
  EXPECT_FALSE(timer.take(t0 + 899s + 999ms));  // whole seconds: still 899
  EXPECT_TRUE(timer.take(t0 + 900s));
  EXPECT_FALSE(timer.take(t0 + 1799s));
  EXPECT_TRUE(timer.take(t0 + 1800s));
}

}  // namespace
