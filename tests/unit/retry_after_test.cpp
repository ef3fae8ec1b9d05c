/*
 * Checks how parse_retry_after turns the value of a Retry-After header into a wait in seconds. The
 * value is a count of seconds or a date, and a date is measured against the time passed in, here
 * the fixed kNow, so the results do not depend on the day of the run.
 */
#include <gtest/gtest.h>

#include "core/retry_after.h"

namespace {

using namespace std::chrono_literals;
using core::parse_retry_after;

// 1994-11-06 08:49:37 UTC, the date of the HTTP examples.
const auto kNow = std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + 8h + 49min + 37s;

TEST(RetryAfter, SecondsAndTheThreeDateForms) {
  struct Case {
    const char* value;
    // Empty means that the text is in no accepted form, which differs from 0 s, a wait that is
    // already over.
    std::optional<std::chrono::seconds> want;
  };
  const Case cases[] = {
      {"120", 120s},
      {"  7 ", 7s},
      {"0", 0s},
      {"7200", 3600s},                            // the bound
      {"99999999999999999999999", 3600s},         // no overflow
      {"Sun, 06 Nov 1994 08:51:37 GMT", 120s},    // IMF-fixdate
      {"Sunday, 06-Nov-94 08:51:37 GMT", 120s},   // RFC 850
      {"Sunday, 06-Nov-95 08:51:37 GMT", 3600s},  // a year ahead: bounded
      {"Sun Nov  6 08:50:37 1994", 60s},          // asctime
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0s},      // already past
      {"Mon, 07 Nov 1994 08:49:37 GMT", 3600s},   // a day later: bounded
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"5.5", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 06 Nov 1994 08:51:37 UTC", std::nullopt},
      {"Sun, 31 Feb 1994 08:51:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 25:51:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:51:37 GMT", std::nullopt},
      {"Sun Nov  5 08:49:37 1630", 0s},  // centuries past: no overflow
      {"Sun, 06 Nov 9999 08:49:37 GMT", 3600s},
  };
  for (const auto& c : cases) {
    // The last argument is the upper bound. 08:51:37 less the 08:49:37 of kNow gives 120 s, 7200
    // is cut to 3600, and a date before kNow gives 0 s, not a negative wait.
    EXPECT_EQ(parse_retry_after(c.value, kNow, 3600s), c.want) << '"' << c.value << '"';
  }
}

}  // namespace
