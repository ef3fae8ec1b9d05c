#include "tabs/open_bounds.h"

#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/page_log.h"
#include "support/fill.h"
#include "support/panic.h"
#include "tabs/page_commands.h"

namespace tabs {
namespace {

void drop_older(std::deque<OpenClock::time_point>& times, OpenClock::time_point now) {
  while (!times.empty() && now - times.front() >= kUnpromptedSpan) times.pop_front();
}

// Main thread only, like every open.
OpenBudget g_budget;
BlockedBursts g_bursts;
// When each page last had a burst's line outside its ration of log lines.
std::map<std::string, OpenClock::time_point> g_burst_lines;

std::mutex g_hooks_mu;
BurstCheckScheduler g_scheduler;
std::function<OpenClock::time_point()> g_clock;

OpenClock::time_point now() {
  std::function<OpenClock::time_point()> clock;
  {
    std::lock_guard lock(g_hooks_mu);
    clock = g_clock;
  }
  return clock ? clock() : OpenClock::now();
}

void schedule_check(shell::App& app, const std::string& tab_label) {
  BurstCheckScheduler custom;
  {
    std::lock_guard lock(g_hooks_mu);
    custom = g_scheduler;
  }
  if (custom) {
    custom(app, tab_label, kBurstCheckEvery);
    return;
  }
  shell::App* handle = &app;
  // Without a thread the burst goes unreported: its opens are refused all the same.
  (void)support::spawn("open-burst", [handle, tab_label] {
    std::this_thread::sleep_for(kBurstCheckEvery);
    (void)handle->post([handle, tab_label] { check_blocked_burst(*handle, tab_label); });
  });
}

}  // namespace

OpenVerdict OpenBudget::ask(const std::string& page, std::optional<OpenClock::time_point> last_act,
                            OpenClock::time_point now) {
  Page& p = pages_[page];
  if (last_act && *last_act <= now && now - *last_act <= kOpenAfterActFor) {
    if (p.act != last_act) {
      p.act = last_act;
      p.opens_of_act = 0;
    }
    if (p.opens_of_act < kOpensPerAct) {
      ++p.opens_of_act;
      return OpenVerdict::AfterAct;
    }
  }
  drop_older(p.unprompted, now);
  drop_older(all_unprompted_, now);
  if (p.unprompted.size() >= kUnpromptedPerPage || all_unprompted_.size() >= kUnpromptedAllPages)
    return OpenVerdict::Refused;
  p.unprompted.push_back(now);
  all_unprompted_.push_back(now);
  return OpenVerdict::Unprompted;
}

void OpenBudget::forget(const std::string& page) { pages_.erase(page); }

bool BlockedBursts::refused(const std::string& page, OpenClock::time_point now) {
  auto [it, fresh] = bursts_.try_emplace(page, Burst{now, now, 0});
  ++it->second.blocked;
  it->second.last = now;
  return fresh;
}

std::optional<BlockedBursts::Report> BlockedBursts::check(const std::string& page, OpenClock::time_point now) {
  auto it = bursts_.find(page);
  if (it == bursts_.end()) return std::nullopt;
  Report report{it->second.blocked, now - it->second.last >= kBurstQuiet || now - it->second.first >= kBurstLongest};
  if (report.over) bursts_.erase(it);
  return report;
}

bool admit_page_open(shell::App& app, const std::string& tab_label) {
  auto view = app.webview(tab_label);
  const auto act = view ? view->last_user_input() : std::nullopt;
  const auto at = now();
  if (g_budget.ask(tab_label, act, at) != OpenVerdict::Refused) return true;
  if (g_bursts.refused(tab_label, at)) schedule_check(app, tab_label);
  return false;
}

void check_blocked_burst(shell::App& app, const std::string& tab_label) {
  const auto report = g_bursts.check(tab_label, now());
  if (!report) return;
  const std::string count = std::to_string(report->blocked);
  if (auto view = app.webview(tab_label))
    (void)view->eval(support::fill(texts::kOpensBlockedScript,
                                   {js_string_literal(support::fill(texts::kOpensBlockedToast, {count}))}));
  if (!report->over) {
    schedule_check(app, tab_label);
    return;
  }
  // The line of a burst is written even when the page has spent its ration of lines on the
  // flood itself; more than one a minute only as the ration allows.
  const std::string line = support::fill(texts::kOpensBlockedLog, {tab_label, count});
  const auto at = now();
  auto last = g_burst_lines.find(tab_label);
  if (last == g_burst_lines.end() || at - last->second >= kBurstLongest) {
    g_burst_lines[tab_label] = at;
    core::append_log("open", line);
  } else {
    core::append_page_log(tab_label, "open", line);
  }
}

void set_burst_check_scheduler(BurstCheckScheduler scheduler) {
  std::lock_guard lock(g_hooks_mu);
  g_scheduler = std::move(scheduler);
}

void set_open_clock_for_tests(std::function<OpenClock::time_point()> clock) {
  std::lock_guard lock(g_hooks_mu);
  g_clock = std::move(clock);
}

void forget_open_bounds(const std::string& tab_label) {
  // The burst stays until its last check, which finds the tab gone and only logs.
  g_budget.forget(tab_label);
  g_burst_lines.erase(tab_label);
}

void reset_open_bounds_for_tests() {
  g_budget = OpenBudget{};
  g_bursts = BlockedBursts{};
  g_burst_lines.clear();
}

}  // namespace tabs
