#include "core/page_log.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "support/fill.h"

namespace core {
namespace {

std::mutex g_mu;
LineRation g_ration;
bool g_round_pending = false;
PageLogSummaryScheduler g_scheduler;
std::function<PageLogClock::time_point()> g_clock;

void start_round(const PageLogSummaryScheduler& scheduler) {
  if (scheduler) {
    scheduler(kPageLogSummaryAfter);
    return;
  }
  // Without a scheduler the count waits for the next round, or for the exit.
  std::lock_guard lock(g_mu);
  g_round_pending = false;
}

}  // namespace

bool LineRation::Bucket::take(double burst, double per_minute, PageLogClock::time_point now) {
  if (tokens < 0) {
    tokens = burst;
  } else if (now > at) {
    const double minutes = std::chrono::duration<double>(now - at).count() / 60.0;
    tokens = std::min(burst, tokens + minutes * per_minute);
  }
  at = std::max(at, now);
  if (tokens < 1) return false;
  tokens -= 1;
  return true;
}

bool LineRation::admit(const std::string& page, PageLogClock::time_point now) {
  Bucket& own = pages_[page];
  // The page's own bucket first: a page over its own ration takes nothing from the others.
  if (own.take(kPageLogBurst, kPageLogPerMinute, now)) {
    if (all_.take(kAllPagesLogBurst, kAllPagesLogPerMinute, now)) return true;
    own.tokens += 1;  // not written: the page keeps its line
  }
  ++dropped_[page];
  return false;
}

std::map<std::string, std::uint64_t> LineRation::take_dropped() { return std::exchange(dropped_, {}); }

void append_page_log(const std::string& page, const std::string& tag, const std::string& message) {
  bool written = false;
  bool start = false;
  PageLogSummaryScheduler custom;
  {
    std::lock_guard lock(g_mu);
    written = g_ration.admit(page, g_clock ? g_clock() : PageLogClock::now());
    if (!written && !g_round_pending) {
      g_round_pending = start = true;
      custom = g_scheduler;
    }
  }
  if (written) append_log(tag, message);
  if (start) start_round(custom);
}

void write_page_log_summaries() {
  std::map<std::string, std::uint64_t> dropped;
  {
    std::lock_guard lock(g_mu);
    dropped = g_ration.take_dropped();
    g_round_pending = false;
  }
  for (const auto& [page, count] : dropped)
    append_log(texts::kPageLogTag, support::fill(texts::kPageLinesDropped, {std::to_string(count), page}));
}

void forget_page_log(const std::string& page) {
  std::lock_guard lock(g_mu);
  g_ration.forget(page);
}

void set_page_log_summary_scheduler(PageLogSummaryScheduler scheduler) {
  std::lock_guard lock(g_mu);
  g_scheduler = std::move(scheduler);
}

void set_page_log_clock_for_tests(std::function<PageLogClock::time_point()> clock) {
  std::lock_guard lock(g_mu);
  g_clock = std::move(clock);
}

void reset_page_log_for_tests() {
  std::lock_guard lock(g_mu);
  g_ration = LineRation{};
  g_round_pending = false;
}

}  // namespace core
