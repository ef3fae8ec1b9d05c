/*
 * Reads the system clock as whole seconds and writes such a count as a UTC date and time.
 */
#include "support/time_text.h"

#include <chrono>
#include <cstdio>

namespace support {

// Splits the count into whole days, which give the date, and the rest, which gives the time: 90061
// is one day and 3661 seconds, so "1970-01-02 01:01:01".
std::string utc_text(std::int64_t unix_seconds) {
  using namespace std::chrono;
  if (unix_seconds < 0) unix_seconds = 0;
  const sys_seconds t{seconds{unix_seconds}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  char buf[96];  // room for any int the compiler can imagine, not just real dates
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  return buf;
}

std::int64_t now_unix_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace support
