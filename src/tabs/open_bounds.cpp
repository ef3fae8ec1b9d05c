/*
 * Decides whether a page may open something or change what the user sees, and reports what was
 * refused. An open goes from admit_page_open to OpenBudget::ask. A refusal goes through
 * note_refusal into one of two BlockedBursts, and the first refusal of a tab starts a chain of
 * check_blocked_burst calls that lasts until both of its bursts are over. The state is one
 * OpenState held by the App: budget, bursts and line times have no lock and rely on the main
 * thread, while the two replaceable hooks are behind a mutex. Times come from open_clock_now, so a
 * test clock moves every rule together.
 */
#include "tabs/open_bounds.h"

#include <algorithm>
#include <mutex>

#include "core/log.h"
#include "core/page_log.h"
#include "support/bidi.h"
#include "support/fill.h"
#include "support/main_thread.h"
#include "support/utf8.h"
#include "tabs/browser_windows.h"
#include "tabs/page_commands.h"
#include "tabs/tab_model.h"

namespace tabs {
namespace {

// Times are appended in rising order, so the oldest stand in front and the loop can stop at the
// first one young enough. An entry exactly 60 s old is dropped.
void drop_older(std::deque<OpenClock::time_point>& times, OpenClock::time_point now) {
  while (!times.empty() && now - times.front() >= kUnpromptedSpan) times.pop_front();
}

struct OpenState {
  // Main thread only, like every open.
  OpenBudget budget;
  // Refused opens, told in the toast and logged under "open".
  BlockedBursts bursts;
  // Refused switches, logged under "cmd" without a toast.
  BlockedBursts switch_bursts;
  // When each page last had a burst's line of each kind (tag) outside its ration of log lines.
  std::map<std::pair<std::string, std::string>, OpenClock::time_point> burst_lines;

  // Guards the two hooks below and nothing else.
  std::mutex hooks_mu;
  // While this is empty, checks are timed by the App's post_after.
  BurstCheckScheduler scheduler;
  std::function<OpenClock::time_point()> clock;
};

OpenState& state_of(const shell::App& app) { return app.state<OpenState>(); }

OpenClock::time_point now(const shell::App& app) { return open_clock_now(app); }

}  // namespace

OpenClock::time_point open_clock_now(const shell::App& app) {
  auto& state = state_of(app);
  std::function<OpenClock::time_point()> clock;
  {
    // The hook is copied under the lock and called after it is released, so a clock that takes the
    // lock itself cannot deadlock.
    std::lock_guard lock(state.hooks_mu);
    clock = state.clock;
  }
  return clock ? clock() : OpenClock::now();
}

namespace {

void schedule_check(shell::App& app, const std::string& tab_label) {
  auto& state = state_of(app);
  BurstCheckScheduler custom;
  {
    std::lock_guard lock(state.hooks_mu);
    custom = state.scheduler;
  }
  if (custom) {
    custom(app, tab_label, kBurstCheckEvery);
    return;
  }
  // The closure outlives this call, so it takes the label by value and the App as a pointer.
  shell::App* handle = &app;
  // Once exit has begun the burst goes unreported: its opens are refused all the same.
  (void)app.post_after(kBurstCheckEvery, [handle, tab_label] { check_blocked_burst(*handle, tab_label); });
}

}  // namespace

// Both ends are included: a press at 100 s counts for asks from 100 s to 110 s. Without a press
// the answer is false.
bool act_counts(std::optional<OpenClock::time_point> act, OpenClock::time_point asked) {
  return act && *act <= asked && asked - *act <= kOpenAfterActFor;
}

// A press that counts is judged by its own allowance alone; only without one are the two 60 s
// windows looked at. Three opens after one press give AfterAct and the fourth is Refused, even if
// no unprompted open was used.
OpenVerdict OpenBudget::ask(const std::string& page, std::optional<OpenClock::time_point> last_act,
                            OpenClock::time_point asked, OpenClock::time_point now) {
  Page& p = pages_[page];
  // An ask dated later than now is read as now, so it cannot reach a press that has not happened
  // yet.
  if (act_counts(last_act, std::min(asked, now))) {
    // The time of the press identifies it: asks with the same last_act share one count, and a
    // newer press starts again at zero.
    if (p.act != last_act) {
      p.act = last_act;
      p.opens_of_act = 0;
    }
    if (p.opens_of_act >= kOpensPerAct) return OpenVerdict::Refused;
    ++p.opens_of_act;
    return OpenVerdict::AfterAct;
  }
  drop_older(p.unprompted, now);
  drop_older(all_unprompted_, now);
  // A refusal is not recorded, so asking again does not lengthen the wait. With opens at 0, 10 and
  // 20 s, an ask at 30 s is refused, and one at 60 s passes because the first has just dropped
  // out.
  if (p.unprompted.size() >= kUnpromptedPerPage || all_unprompted_.size() >= kUnpromptedAllPages)
    return OpenVerdict::Refused;
  p.unprompted.push_back(now);
  all_unprompted_.push_back(now);
  return OpenVerdict::Unprompted;
}

// The page's entries in all_unprompted_ stay until they age out, so closing a tab does not give
// back the share common to all pages.
void OpenBudget::forget(const std::string& page) { pages_.erase(page); }

// try_emplace leaves a running burst as it is. A new one starts at 0 and is raised to 1 by the
// next line, so both cases count this refusal once.
bool BlockedBursts::refused(const std::string& page, OpenClock::time_point now) {
  auto [it, fresh] = bursts_.try_emplace(page, Burst{now, now, 0});
  ++it->second.blocked;
  it->second.last = now;
  return fresh;
}

std::optional<BlockedBursts::Report> BlockedBursts::check(const std::string& page, OpenClock::time_point now) {
  auto it = bursts_.find(page);
  if (it == bursts_.end()) return std::nullopt;
  // After refusals at 0 s and 1 s, a check at 2 s finds the burst going on and one at 3 s finds it
  // over. A flood without a pause is cut at 60 s, and its next refusal starts a new burst.
  Report report{it->second.blocked, now - it->second.last >= kBurstQuiet || now - it->second.first >= kBurstLongest};
  if (report.over) bursts_.erase(it);
  return report;
}

namespace {

std::optional<OpenClock::time_point> last_press(const shell::App& app, const std::string& tab_label) {
  auto view = app.webview(tab_label);
  return view ? view->last_user_input() : std::nullopt;
}

// One check runs for a tab while either of its bursts goes on.
void note_refusal(shell::App& app, BlockedBursts& bursts, const BlockedBursts& other, const std::string& tab_label,
                  OpenClock::time_point at) {
  // refused() must stand first: behind ongoing() it would be skipped while the other burst runs,
  // and the refusal would not be counted.
  if (bursts.refused(tab_label, at) && !other.ongoing(tab_label)) schedule_check(app, tab_label);
}

// Written even when the page has spent its ration of lines on the flood itself; more than one a
// minute only as the ration allows.
void write_burst_line(shell::App& app, const std::string& tab_label, const std::string& tag, const std::string& line) {
  const auto at = now(app);
  const auto key = std::make_pair(tab_label, tag);
  auto& burst_lines = state_of(app).burst_lines;
  auto last = burst_lines.find(key);
  if (last == burst_lines.end() || at - last->second >= kBurstLongest) {
    // Only a line written outside the ration moves this time; those sent through append_page_log
    // leave it alone.
    burst_lines[key] = at;
    core::append_log(tag, line);
  } else {
    core::append_page_log(app, tab_label, tag, line);
  }
}

// The asking tab's title as its chip shows it, at most some 60 characters of it.
std::string tab_title(const shell::App& app, const std::string& tab_label) {
  // The label stands in for the title when no window holds the tab any more.
  std::string title = with_tab_registry(app, [&](TabRegistry& r) {
    for (const auto& [window, entry] : r)
      for (const auto& tab : entry.tabs)
        if (tab.label == tab_label) return tab.title;
    return std::string(tab_label);
  });
  const std::string_view shown = support::first_code_points(title, 60);
  if (shown.size() < title.size()) return std::string(shown) + "…";
  return title;
}

// Where the user looks: the tab in front of the focused browser window, else of the asking tab's
// window (the tabs it opened may have pushed it behind).
std::string front_tab(const shell::App& app, const std::string& tab_label) {
  // A window whose focus cannot be read counts as not focused. When no front tab is found at all,
  // the asking tab's own label is the answer.
  for (const auto& w : app.windows())
    if (is_browser_window_label(w->label()) && w->is_focused().value_or(false))
      if (auto view = active_tab_webview(app, w->label())) return view->label();
  if (auto view = app.webview(tab_label))
    if (auto front = active_tab_webview(app, view->window_label())) return front->label();
  return tab_label;
}

}  // namespace

bool admit_page_open(shell::App& app, const std::string& tab_label, std::optional<OpenClock::time_point> asked) {
  support::assert_main_thread("tabs::admit_page_open");
  const auto at = now(app);
  auto& state = state_of(app);
  // An admitted open is spent at once, whether or not the caller's open then succeeds.
  if (state.budget.ask(tab_label, last_press(app, tab_label), asked.value_or(at), at) != OpenVerdict::Refused)
    return true;
  note_refusal(app, state.bursts, state.switch_bursts, tab_label, at);
  return false;
}

bool may_change_view(const shell::App& app, const std::string& window_label, const std::string& tab_label,
                     std::optional<OpenClock::time_point> asked) {
  support::assert_main_thread("tabs::may_change_view");
  // The index is compared with the size before it is used, so an entry without tabs falls through
  // to the press rule.
  if (auto entry = window_tabs(app, window_label);
      entry && entry->active < entry->tabs.size() && entry->tabs[entry->active].label == tab_label)
    return true;
  const auto at = now(app);
  return act_counts(last_press(app, tab_label), std::min(asked.value_or(at), at));
}

void note_refused_switch(shell::App& app, const std::string& tab_label) {
  support::assert_main_thread("tabs::note_refused_switch");
  auto& state = state_of(app);
  note_refusal(app, state.switch_bursts, state.bursts, tab_label, now(app));
}

void note_refused_open(shell::App& app, const std::string& tab_label) {
  support::assert_main_thread("tabs::note_refused_open");
  auto& state = state_of(app);
  note_refusal(app, state.bursts, state.switch_bursts, tab_label, now(app));
}

void check_blocked_burst(shell::App& app, const std::string& tab_label) {
  support::assert_main_thread("tabs::check_blocked_burst");
  const auto at = now(app);
  auto& state = state_of(app);
  bool going_on = false;
  // The switches are checked first, because both ways out below need to know whether their burst
  // still calls for another check.
  if (const auto switches = state.switch_bursts.check(tab_label, at)) {
    if (switches->over)
      write_burst_line(app, tab_label, "cmd",
                       support::fill(texts::kSwitchesRefusedLog, {tab_label, std::to_string(switches->blocked)}));
    else going_on = true;
  }
  const auto report = state.bursts.check(tab_label, at);
  if (!report) {
    if (going_on) schedule_check(app, tab_label);
    return;
  }
  const std::string count = std::to_string(report->blocked);
  const std::string front = front_tab(app, tab_label);
  // The toast is also brought up to date at the last check, so it ends on the final count. Without
  // a front view only the log line is left.
  if (auto view = app.webview(front)) {
    const std::string message = front == tab_label
                                    ? support::fill(texts::kOpensBlockedToast, {count})
                                    : support::fill(texts::kOpensBlockedBehindToast,
                                                    {support::isolate(tab_title(app, tab_label)), count});
    (void)view->call({.body = texts::kOpensBlockedScript, .args = {{"message", message}, {"mark", tab_label}}});
  }
  if (report->over)
    write_burst_line(app, tab_label, "open", support::fill(texts::kOpensBlockedLog, {tab_label, count}));
  // When neither burst goes on the chain ends here, and the next refusal starts another.
  if (!report->over || going_on) schedule_check(app, tab_label);
}

void set_burst_check_scheduler(const shell::App& app, BurstCheckScheduler scheduler) {
  auto& state = state_of(app);
  std::lock_guard lock(state.hooks_mu);
  state.scheduler = std::move(scheduler);
}

void set_open_clock_for_tests(const shell::App& app, std::function<OpenClock::time_point()> clock) {
  auto& state = state_of(app);
  std::lock_guard lock(state.hooks_mu);
  state.clock = std::move(clock);
}

void forget_open_bounds(const shell::App& app, const std::string& tab_label) {
  support::assert_main_thread("tabs::forget_open_bounds");
  auto& state = state_of(app);
  // The burst stays until its last check, which finds the tab gone and only logs.
  state.budget.forget(tab_label);
  // The key is the pair of label and tag, so this drops the tab's times for both kinds of line.
  std::erase_if(state.burst_lines, [&](const auto& entry) { return entry.first.first == tab_label; });
}

}  // namespace tabs
