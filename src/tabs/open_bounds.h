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
// Opens that one press lets through (a server action may open a report and its tab), and no more
// while the press counts: the unprompted share is for pages the user has not pressed on.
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
// The same, shown in the tab in front when the page that asked is behind it (its opened tabs
// pushed it there): the page is named by its tab's title.
inline constexpr const char* kOpensBlockedBehindToast =
    "منعتُ الصفحة «{}» من فتح نوافذ وتبويبات بلا نقرة أو مفتاح منك — المحجوب: {}.";
inline constexpr const char* kOpensBlockedLog = "حُجبت طلبات فتح من {} بلا نقرة ولا مفتاح — العدد {}";
// tab label, count
inline constexpr const char* kSwitchesRefusedLog =
    "رُفضت أوامر تبويب ونافذة من {} وهو ليس التبويب الظاهر ولا نقرة عليه — العدد {}";
// One card for each page that asked, found again by its mark (the asking tab's label) while the
// burst goes on; the page layer makes it. The body of a script call: message, mark.
inline constexpr const char* kOpensBlockedScript =
    "var q=window.__QEL;if(!q||!q.toast)return;"
    "var c=document.querySelector('#qel-toast .qel-tst[data-qel-blocked=\"'+mark+'\"]');"
    "var t=c&&!c.classList.contains('out')&&c.querySelector('.tx');"
    "if(t){t.textContent=message;return;}"
    "c=q.toast(message,'busy');if(c&&c.setAttribute)c.setAttribute('data-qel-blocked',mark);";
}  // namespace texts

enum class OpenVerdict { AfterAct, Unprompted, Refused };

// Whether a press at `act` counts for what the page asked at `asked`: it came first, and not
// longer than kOpenAfterActFor before. A press after the ask cannot have caused it.
bool act_counts(std::optional<OpenClock::time_point> act, OpenClock::time_point asked);

// The counting rule alone: the caller gives the times and the user's last press on the page.
class OpenBudget {
 public:
  OpenVerdict ask(const std::string& page, std::optional<OpenClock::time_point> last_act, OpenClock::time_point asked,
                  OpenClock::time_point now);
  OpenVerdict ask(const std::string& page, std::optional<OpenClock::time_point> last_act, OpenClock::time_point now) {
    return ask(page, last_act, now, now);
  }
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
  bool ongoing(const std::string& page) const { return bursts_.contains(page); }

 private:
  struct Burst {
    OpenClock::time_point first;
    OpenClock::time_point last;
    std::uint64_t blocked = 0;
  };
  std::map<std::string, Burst> bursts_;
};

// The time the rules read (the steady clock unless a test sets one).
OpenClock::time_point open_clock_now(const shell::App& app);

// Main thread: whether the page of this tab may open a tab, a window or the system's browser
// now, for what it asked at `asked` (none: now). A refusal is counted for the toast and the log.
bool admit_page_open(shell::App& app, const std::string& tab_label,
                     std::optional<OpenClock::time_point> asked = std::nullopt);

// Main thread: whether the page of this tab may change which tab or window the user sees (switch
// tabs, close its tab, show the tab or window it opens, start another program over the window):
// it is the tab shown in its window, or the user pressed on its view shortly before it asked.
bool may_change_view(const shell::App& app, const std::string& window_label, const std::string& tab_label,
                     std::optional<OpenClock::time_point> asked = std::nullopt);
// A change of view refused: counted, one log line per burst. An open refused for it counts with
// the page's other refused opens (their toast and line).
void note_refused_switch(shell::App& app, const std::string& tab_label);
void note_refused_open(shell::App& app, const std::string& tab_label);

// A burst's check, which the scheduler runs on the main thread after `delay`: one for a tab's
// refused opens and refused switches together.
using BurstCheckScheduler =
    std::function<void(shell::App&, const std::string& tab_label, std::chrono::milliseconds delay)>;
void set_burst_check_scheduler(const shell::App& app, BurstCheckScheduler scheduler);
void check_blocked_burst(shell::App& app, const std::string& tab_label);
void set_open_clock_for_tests(const shell::App& app, std::function<OpenClock::time_point()> clock);

void forget_open_bounds(const shell::App& app, const std::string& tab_label);

}  // namespace tabs
