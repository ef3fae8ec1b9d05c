/*
 * Reads a Retry-After value into a wait between zero and the caller's bound. The trimmed value is
 * taken as a count of seconds if it is all digits; otherwise it is split into words and tried as a
 * date, whose distance from the caller's `now` is the wait. The helpers report a bad part as an
 * empty optional or false, which travels up until the whole value is refused.
 */
#include "core/retry_after.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "support/trim.h"

namespace core {
namespace {

using std::chrono::seconds;

bool all_digits(std::string_view s) {
  // An empty text is no number: a blank header value goes on to the date reader and is refused
  // there.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A run of exactly n digits.
std::optional<int> number(std::string_view s, std::size_t n) {
  // The digit test also keeps out signs and spaces. Callers ask for four digits at most, so the
  // sum below stays far inside an int.
  if (s.size() != n || !all_digits(s)) return std::nullopt;
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<int> month_of(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (s == kMonths[i]) return static_cast<int>(i) + 1;
  return std::nullopt;
}

bool is_day_name(std::string_view s, bool long_form) {
  static constexpr std::array<std::string_view, 7> kShort = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 7> kLong = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};
  for (auto d : long_form ? kLong : kShort)
    if (s == d) return true;
  return false;
}

// "HH:MM:SS"
bool clock_time(std::string_view s, int& h, int& m, int& sec) {
  // The length is tested first, which makes the fixed positions read here and below valid.
  if (s.size() != 8 || s[2] != ':' || s[5] != ':') return false;
  auto hh = number(s.substr(0, 2), 2), mm = number(s.substr(3, 2), 2), ss = number(s.substr(6, 2), 2);
  // Second 60 is let through for a leap second; civil simply adds it, so 23:59:60 becomes 00:00:00
  // of the next day.
  if (!hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 60) return false;
  h = *hh, m = *mm, sec = *ss;
  return true;
}

std::optional<std::chrono::sys_seconds> civil(int year, int month, int day, int h, int m, int s) {
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days that the calendar lacks, such as 31 Feb or day 00, before any arithmetic is done
  // with them.
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + seconds(s);
}

// Runs of spaces count as one gap, so the padded day in "Nov  6" makes no empty word. The views
// point into the caller's text and must not outlive it.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const auto start = s.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    s.remove_prefix(start);
    const auto end = s.find(' ');
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

std::optional<std::chrono::sys_seconds> http_date(std::string_view s, std::chrono::system_clock::time_point now) {
  // The three forms have six, four and five words, so at most one branch below can apply; once its
  // shape fits, a bad field refuses the value.
  const auto w = words(s);
  int h = 0, m = 0, sec = 0;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (w.size() == 6 && w[0].size() == 4 && w[0].back() == ',' && is_day_name(w[0].substr(0, 3), false) &&
      w[5] == "GMT") {
    auto day = number(w[1], 2), month = month_of(w[2]), year = number(w[3], 4);
    if (!day || !month || !year || !clock_time(w[4], h, m, sec)) return std::nullopt;
    return civil(*year, *month, *day, h, m, sec);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years ahead is
  // the last such year past.
  if (w.size() == 4 && w[0].size() > 1 && w[0].back() == ',' && is_day_name(w[0].substr(0, w[0].size() - 1), true) &&
      w[3] == "GMT" && w[1].size() == 9 && w[1][2] == '-' && w[1][6] == '-') {
    auto day = number(w[1].substr(0, 2), 2), month = month_of(w[1].substr(3, 3)), year = number(w[1].substr(7, 2), 2);
    if (!day || !month || !year || !clock_time(w[2], h, m, sec)) return std::nullopt;
    const int this_year = static_cast<int>(
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now)).year());
    // The two digits are first put in the current century. With `now` in 2025, 94 gives 2094,
    // which is beyond 2075 and becomes 1994, while 30 stays 2030.
    int full = this_year - this_year % 100 + *year;
    if (full > this_year + 50) full -= 100;
    return civil(full, *month, *day, h, m, sec);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (w.size() == 5 && is_day_name(w[0], false)) {
    auto month = month_of(w[1]);
    // A day below ten is a single digit here, since the padding space went with the split.
    auto day = w[2].size() == 1 ? number(w[2], 1) : number(w[2], 2);
    auto year = number(w[4], 4);
    if (!month || !day || !year || !clock_time(w[3], h, m, sec)) return std::nullopt;
    return civil(*year, *month, *day, h, m, sec);
  }
  return std::nullopt;
}

}  // namespace

std::optional<seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now,
                                         seconds most) {
  const std::string_view v = support::trim_white_space(value);
  if (all_digits(v)) {
    // Long runs of digits are only ever "very long": no overflow, just the bound.
    if (v.size() > 9) return most;
    // Nine digits at most get here, so the conversion cannot overflow; "120" with a bound of 60
    // gives 60.
    const seconds asked(std::stoll(std::string(v)));
    return std::min(asked, most);
  }
  // Values such as "-5" or "5.5" also land here, and as single words they fit no date form.
  const auto when = http_date(v, now);
  if (!when) return std::nullopt;
  // In whole seconds: a date centuries away does not fit the clock's nanoseconds.
  const seconds left = *when - std::chrono::floor<seconds>(now);
  if (left <= seconds(0)) return seconds(0);
  return std::min(left, most);
}

}  // namespace core
