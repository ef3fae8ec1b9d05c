#include <gtest/gtest.h>

#include "agent/capture_policy.h"

namespace {

using agent::CapturePolicy;
using agent::parse_policy_reply;

CapturePolicy policy_of(const char* body) {
  auto p = parse_policy_reply(body);
  EXPECT_TRUE(p) << body << ": " << (p ? "" : p.error());
  return p ? *p : CapturePolicy{};
}

TEST(CapturePolicy, MissingKeysTakeTheirDefaults) {
  const CapturePolicy p = policy_of(R"({"ok":true})");
  EXPECT_EQ(p.reason, "");
  EXPECT_EQ(p.blur_level, "strong");
  EXPECT_EQ(p.interval_minutes, 10u);
  EXPECT_EQ(p.jitter_seconds, 90u);
  EXPECT_EQ(p.shots_per_interval, 1u);
  EXPECT_FALSE(p.capture_now);
  EXPECT_FALSE(p.capture_all_monitors);
  EXPECT_FALSE(p.resolution_native);
  EXPECT_TRUE(p.pause_on_break);
}

TEST(CapturePolicy, EveryFieldIsRead) {
  const CapturePolicy p = policy_of(
      R"({"ok":true,"reason":"ok","blur_level":"medium","interval_minutes":3,"jitter_seconds":0,)"
      R"("shots_per_interval":2,"capture_now":true,"capture_all_monitors":true,"resolution":"native",)"
      R"("pause_on_break":false,"extra":[1,2]})");
  EXPECT_EQ(p, (CapturePolicy{"ok", "medium", 3, 0, 2, true, true, true, false}));
}

TEST(CapturePolicy, IntervalRules) {
  struct Case {
    const char* value;
    std::uint64_t minutes;
  } cases[] = {
      {"0", 1},
      {"1", 1},
      {"7", 7},
      {"2.5", 10},
      {"-3", 10},
      {"\"5\"", 10},
      {"5.0", 10},
      {"1e2", 10},
      {"null", 10},
      {"true", 10},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 10},  // beyond 64 bits: read as a fraction-bearing number
  };
  for (const auto& c : cases) {
    const std::string body = std::string(R"({"ok":true,"interval_minutes":)") + c.value + "}";
    EXPECT_EQ(policy_of(body.c_str()).interval_minutes, c.minutes) << c.value;
  }
}

TEST(CapturePolicy, CountsAndFlagsOfTheWrongTypeTakeDefaults) {
  const CapturePolicy p = policy_of(
      R"({"ok":true,"reason":7,"blur_level":null,"jitter_seconds":-1,"shots_per_interval":1.5,)"
      R"("capture_now":1,"capture_all_monitors":"true","resolution":true,"pause_on_break":0})");
  EXPECT_EQ(p, CapturePolicy{});
}

TEST(CapturePolicy, SmallValuesAreKeptAsGiven) {
  const CapturePolicy p = policy_of(R"({"ok":true,"jitter_seconds":0,"shots_per_interval":0})");
  EXPECT_EQ(p.jitter_seconds, 0u);      // no jitter
  EXPECT_EQ(p.shots_per_interval, 0u);  // counted as one when shots are taken
  // Only the low 32 bits of a large count are kept.
  EXPECT_EQ(policy_of(R"({"ok":true,"shots_per_interval":4294967299})").shots_per_interval, 3u);
}

TEST(CapturePolicy, ResolutionIsNativeOnlyWhenExactlySo) {
  EXPECT_TRUE(policy_of(R"({"ok":true,"resolution":"native"})").resolution_native);
  for (const char* r : {R"("NATIVE")", R"("native ")", R"("high")", R"("")"}) {
    const std::string body = std::string(R"({"ok":true,"resolution":)") + r + "}";
    EXPECT_FALSE(policy_of(body.c_str()).resolution_native) << r;
  }
}

TEST(CapturePolicy, ReplyThatIsNotOkIsAFailureCarryingTheBody) {
  for (const char* body : {R"({"ok":"true"})", R"({"ok":false,"reason":"no_policy"})", R"({"capture_now":true})",
                           "[true]", "true", R"( {"ok":1} )"}) {
    auto p = parse_policy_reply(body);
    ASSERT_FALSE(p) << body;
    EXPECT_EQ(p.error(), std::string("config not ok: ") + body);
  }
}

TEST(CapturePolicy, DeeplyNestedReplyIsJustNotOk) {
  const std::string body = std::string(100000, '[') + std::string(100000, ']');
  auto p = parse_policy_reply(body);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("config not ok: [[[["));
}

TEST(CapturePolicy, BodyThatIsNotJsonGivesTheReadersError) {
  for (const char* body : {"", "{", "<html>", R"({"ok":true} x)"}) {
    auto p = parse_policy_reply(body);
    ASSERT_FALSE(p) << body;
    EXPECT_FALSE(p.error().starts_with("config not ok")) << p.error();
    EXPECT_NE(p.error().find("parse error"), std::string::npos) << p.error();
  }
}

}  // namespace
