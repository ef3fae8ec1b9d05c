/*
 * Rations the log lines that pages may write and later reports how many were dropped.
 * append_page_log asks LineRation, which keeps a token bucket per page and one shared by all
 * pages. The first refusal starts a round through the scheduler; write_page_log_summaries ends it
 * by logging the counts and clearing them.
 */
#include "core/page_log.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "support/fill.h"

namespace core {
namespace {

// mu guards all the other members. One pending round covers every drop until the summaries are
// written.
struct PageLogState {
  std::mutex mu;
  LineRation ration;
  bool round_pending = false;
  PageLogSummaryScheduler scheduler;
  std::function<PageLogClock::time_point()> clock;
};

PageLogState& state_of(const shell::App& app) { return app.state<PageLogState>(); }

// Call without holding mu: the last branch locks it, and a scheduler may call back into these
// functions.
void start_round(PageLogState& state, const PageLogSummaryScheduler& scheduler) {
  if (scheduler) {
    scheduler(kPageLogSummaryAfter);
    return;
  }
  // Without a scheduler the count waits for the next round, or for the exit.
  std::lock_guard lock(state.mu);
  state.round_pending = false;
}

}  // namespace

// A negative count marks a bucket not used yet, which starts full. Later time adds tokens up to
// burst: at 6 per minute, 30 s add 3.
bool LineRation::Bucket::take(double burst, double per_minute, PageLogClock::time_point now) {
  if (tokens < 0) {
    tokens = burst;
  } else if (now > at) {
    const double minutes = std::chrono::duration<double>(now - at).count() / 60.0;
    tokens = std::min(burst, tokens + minutes * per_minute);
  }
  // The time never moves back, so a clock that does cannot earn the same minutes twice.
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

void append_page_log(const shell::App& app, const std::string& page, const std::string& tag,
                     const std::string& message) {
  auto& state = state_of(app);
  bool written = false;
  bool start = false;
  PageLogSummaryScheduler custom;
  {
    std::lock_guard lock(state.mu);
    written = state.ration.admit(page, state.clock ? state.clock() : PageLogClock::now());
    if (!written && !state.round_pending) {
      state.round_pending = start = true;
      custom = state.scheduler;
    }
  }
  // Written after mu is released, so file access does not hold up other pages.
  if (written) append_log(tag, message);
  if (start) start_round(state, custom);
}

void write_page_log_summaries(const shell::App& app) {
  auto& state = state_of(app);
  std::map<std::string, std::uint64_t> dropped;
  {
    std::lock_guard lock(state.mu);
    dropped = state.ration.take_dropped();
    // Cleared under the same lock that takes the counts, so a later drop starts a new round.
    state.round_pending = false;
  }
  for (const auto& [page, count] : dropped)
    append_log(texts::kPageLogTag, support::fill(texts::kPageLinesDropped, {std::to_string(count), page}));
}

void forget_page_log(const shell::App& app, const std::string& page) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mu);
  state.ration.forget(page);
}

void set_page_log_summary_scheduler(const shell::App& app, PageLogSummaryScheduler scheduler) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mu);
  state.scheduler = std::move(scheduler);
}

// The clock is called with mu held and must not call back into these functions; an empty one
// restores the real clock.
void set_page_log_clock_for_tests(const shell::App& app, std::function<PageLogClock::time_point()> clock) {
  auto& state = state_of(app);
  std::lock_guard lock(state.mu);
  state.clock = std::move(clock);
}

}  // namespace core
