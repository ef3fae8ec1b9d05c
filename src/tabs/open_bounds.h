// Tabs, windows and launches of the system's browser that a company page asks for. The engine's
// own blocker of unasked windows is off (a server action opens its window after an RPC), so this
// is where they are counted: an open that follows a key or button press of the user on that
// page's view goes through, a few without one too, and the rest are refused; the tab says how
// many in one toast and the log keeps one line per burst.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace tabs {

using OpenClock = std::chrono::steady_clock;

// How long after a press of the user an open still counts as the user's: long enough for the
// RPC of a server action that answers with a window.
inline constexpr std::chrono::seconds kOpenAfterActFor{10};
// Opens that one press lets through (a server action may open a report and its tab).
inline constexpr int kOpensPerAct = 3;
// Opens without a press: per page, and all pages together (a page's new tabs are pages too).
inline constexpr std::chrono::seconds kUnpromptedSpan{60};
inline constexpr std::size_t kUnpromptedPerPage = 3;
inline constexpr std::size_t kUnpromptedAllPages = 6;
// A burst of refused opens ends after this long without one, or at the latest after kBurstLongest.
// Its log line is written whatever the page's ration of log lines (once in kBurstLongest).
inline constexpr std::chrono::seconds kBurstQuiet{2};
inline constexpr std::chrono::seconds kBurstLongest{60};
// The toast is put up, and then brought up to date, this often while a burst goes on.
inline constexpr std::chrono::milliseconds kBurstCheckEvery{1000};

namespace texts {
inline constexpr const char* kOpensBlockedToast =
    "منعتُ هذه الصفحة من فتح نوافذ وتبويبات بلا نقرة أو مفتاح منك — المحجوب: {}.";
inline constexpr const char* kOpensBlockedLog = "حُجبت طلبات فتح من {} بلا نقرة ولا مفتاح — العدد {}";
// One card, found again by its mark while the burst goes on; the page layer makes it.
inline constexpr const char* kOpensBlockedScript =
    "(function(m){var q=window.__QEL;if(!q||!q.toast)return;"
    "var c=document.querySelector('#qel-toast .qel-tst[data-qel-blocked]');"
    "var t=c&&!c.classList.contains('out')&&c.querySelector('.tx');"
    "if(t){t.textContent=m;return;}"
    "c=q.toast(m,'busy');if(c&&c.setAttribute)c.setAttribute('data-qel-blocked','');})({});";
}  // namespace texts

enum class OpenVerdict { AfterAct, Unprompted, Refused };

// The counting rule alone: the caller gives the time and the user's last press on the page.
class OpenBudget {
 public:
  OpenVerdict ask(const std::string& page, std::optional<OpenClock::time_point> last_act, OpenClock::time_point now);
  void forget(const std::string& page);

 private:
  struct Page {
    std::optional<OpenClock::time_point> act;
    int opens_of_act = 0;
    std::deque<OpenClock::time_point> unprompted;
  };
  std::map<std::string, Page> pages_;
  std::deque<OpenClock::time_point> all_unprompted_;
};

// The refused opens of one page, as bursts.
class BlockedBursts {
 public:
  struct Report {
    std::uint64_t blocked = 0;
    bool over = false;  // the burst is over and forgotten
  };
  // One refused open; true when it starts a burst, whose checks the caller then schedules.
  bool refused(const std::string& page, OpenClock::time_point now);
  // The burst so far at a check; none when the page has none.
  std::optional<Report> check(const std::string& page, OpenClock::time_point now);

 private:
  struct Burst {
    OpenClock::time_point first;
    OpenClock::time_point last;
    std::uint64_t blocked = 0;
  };
  std::map<std::string, Burst> bursts_;
};

// Main thread: whether the page of this tab may open a tab, a window or the system's browser
// now. A refusal is counted for the tab's toast and the log.
bool admit_page_open(shell::App& app, const std::string& tab_label);

// A burst's check, which the scheduler runs on the main thread after `delay`.
using BurstCheckScheduler =
    std::function<void(shell::App&, const std::string& tab_label, std::chrono::milliseconds delay)>;
void set_burst_check_scheduler(BurstCheckScheduler scheduler);
void check_blocked_burst(shell::App& app, const std::string& tab_label);
// The time the rule reads (the steady clock unless a test sets one).
void set_open_clock_for_tests(std::function<OpenClock::time_point()> clock);

void forget_open_bounds(const std::string& tab_label);
void reset_open_bounds_for_tests();

}  // namespace tabs
