// The log lines that a page can cause (its navigations, commands, refused calls, blocked opens),
// rationed per page so that a page in a loop cannot rotate the log's history away. A page gets
// kPageLogBurst lines at once and then kPageLogPerMinute a minute, and all pages together
// kAllPagesLogBurst and then kAllPagesLogPerMinute; the lines beyond are counted, and a while
// after the first of them each page that lost lines gets one line saying how many.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "shell/shell.h"

namespace core {

using PageLogClock = std::chrono::steady_clock;

inline constexpr double kPageLogBurst = 30;
inline constexpr double kPageLogPerMinute = 20;
inline constexpr double kAllPagesLogBurst = 100;
inline constexpr double kAllPagesLogPerMinute = 40;
// After the first line that one page lost: the summaries of every page that lost lines since.
inline constexpr std::chrono::seconds kPageLogSummaryAfter{30};

namespace texts {
inline constexpr const char* kPageLogTag = "log";
// lines not written, page
inline constexpr const char* kPageLinesDropped = "… و{} سطرًا آخر من {} — لم يُكتب";
}  // namespace texts

// The rule alone: token buckets that fill at their rate, up to their burst.
class LineRation {
 public:
  // Whether the page's line is written at `now`; a line not written is counted for the page.
  bool admit(const std::string& page, PageLogClock::time_point now);
  // The lines each page lost since the last call, and forgets them.
  std::map<std::string, std::uint64_t> take_dropped();
  void forget(const std::string& page) { pages_.erase(page); }

 private:
  struct Bucket {
    double tokens = -1;  // full on first use
    PageLogClock::time_point at{};
    bool take(double burst, double per_minute, PageLogClock::time_point now);
  };
  std::map<std::string, Bucket> pages_;
  Bucket all_;
  std::map<std::string, std::uint64_t> dropped_;
};

// append_log for a line that the page shown by this web view of the program caused. The rations
// are the program's (the App's state). Any thread.
void append_page_log(const shell::App& app, const std::string& page, const std::string& tag,
                     const std::string& message);
// Writes each page's line on what it lost; at the end of a round and at exit. Any thread.
void write_page_log_summaries(const shell::App& app);
// A page that is gone: its bucket goes with it (a count still waiting is written all the same).
void forget_page_log(const shell::App& app, const std::string& page);

// The round's wait, run by the scheduler that start-up hands down (the loop's timer, which then
// writes the summaries); unset, the count waits for a later round or the exit. Any thread.
using PageLogSummaryScheduler = std::function<void(std::chrono::seconds after)>;
void set_page_log_summary_scheduler(const shell::App& app, PageLogSummaryScheduler scheduler);
void set_page_log_clock_for_tests(const shell::App& app, std::function<PageLogClock::time_point()> clock);

}  // namespace core
