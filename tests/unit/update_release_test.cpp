#include "update/release.h"

#include <gtest/gtest.h>

namespace {

using update::is_rfc3339;
using update::parse_release;

TEST(UpdateRelease, PicksThePlatformEntryOrTheTopLevelOne) {
  auto per_platform = parse_release(R"({"version":"0.5.7","notes":"n","pub_date":"2025-03-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://u/w.exe","signature":"W"},
                 "linux-x86_64":{"url":"https://u/l","signature":"L"}}})",
                                    "linux-x86_64");
  ASSERT_TRUE(per_platform) << per_platform.error();
  EXPECT_EQ(per_platform->url, "https://u/l");
  EXPECT_EQ(per_platform->signature, "L");
  EXPECT_EQ(per_platform->version_text, "0.5.7");
  EXPECT_EQ(per_platform->notes, "n");

  auto top = parse_release(R"({"version":"1.0.0-rc.1+b5","url":"https://u/p","signature":"S"})", "linux-x86_64");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->url, "https://u/p");
  EXPECT_EQ(top->version.to_string(), "1.0.0-rc.1+b5");
  EXPECT_FALSE(top->pub_date);
}

TEST(UpdateRelease, RefusesManifestsItCannotUse) {
  struct Case {
    const char* json;
    const char* error_part;
  } cases[] = {
      {"not json", "not valid JSON"},
      {"[]", "not a JSON object"},
      {R"({"url":"https://u/p","signature":"S"})", "no `version`"},
      {R"({"version":"0.5","url":"https://u/p","signature":"S"})", "version \"0.5\" is invalid"},
      {R"({"version":7,"url":"https://u/p","signature":"S"})", "`version` is not a string"},
      {R"({"version":"0.5.7","signature":"S"})", "has no `url`"},
      {R"({"version":"0.5.7","url":"https://u/p"})", "has no `signature`"},
      {R"({"version":"0.5.7","url":"https://u/p","signature":""})", "empty `signature`"},
      {R"({"version":"0.5.7","platforms":{"linux-x86_64":{"url":"https://u/p"}},"url":"x","signature":"S"})",
       "entry for linux-x86_64 has no `signature`"},
      {R"({"version":"0.5.7","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"W"}}})",
       "no entry for platform linux-x86_64"},
      {R"({"version":"0.5.7","platforms":[]})", "`platforms` is not an object"},
      {R"({"version":"0.5.7","pub_date":"yesterday","url":"https://u/p","signature":"S"})", "not an RFC 3339 date"},
      {R"({"version":"0.5.7","notes":3,"url":"https://u/p","signature":"S"})", "`notes` is not a string"},
  };
  for (const auto& c : cases) {
    auto r = parse_release(c.json, "linux-x86_64");
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.json << " -> " << r.error();
  }
}

TEST(UpdateRelease, PubDateIsRfc3339) {
  for (const char* good :
       {"2025-03-01T10:00:00Z", "2024-02-29T23:59:60.123+03:00", "2025-03-01t10:00:00z", "2025-12-31T00:00:00-11:30"})
    EXPECT_TRUE(is_rfc3339(good)) << good;
  for (const char* bad :
       {"2025-03-01", "2025-03-01 10:00:00Z", "2025-02-29T10:00:00Z", "2025-13-01T10:00:00Z", "2025-03-01T24:00:00Z",
        "2025-03-01T10:00:00", "2025-03-01T10:00:00.Z", "2025-03-01T10:00:00+0300", "2025-03-01T10:00:00Zjunk"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

}  // namespace
