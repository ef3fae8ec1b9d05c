// What a company page may cause without the user: tabs, windows and launches of the system's
// browser (counted against the user's last press on the page's view), log lines (rationed per
// page), and a redirect out of the company that a new tab must explain.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "core/log.h"
#include "core/page_log.h"
#include "support/bidi.h"
#include "support/fill.h"
#include "support/tabs_world.h"
#include "tabs/load_failure.h"
#include "tabs/open_bounds.h"
#include "tabs/tab_model.h"

namespace {

using namespace std::chrono_literals;
using testsupport::kCompany;
using testsupport::LogEntry;
using testsupport::TabsWorld;
using Clock = std::chrono::steady_clock;
using tabs::OpenVerdict;

const Clock::time_point t0 = Clock::time_point{} + 1000h;
Clock::time_point at(double seconds) {
  return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

TEST(OpenBudget, CountingRules) {
  struct Step {
    const char* page;
    std::optional<double> act;  // the page's last press, seconds
    double now;
    OpenVerdict want;
    std::optional<double> asked = {};  // when the page asked, when not now
  };
  using enum OpenVerdict;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"three a minute without a press, then none until the first has aged a minute",
       {{"a", {}, 0, Unprompted},
        {"a", {}, 1, Unprompted},
        {"a", {}, 2, Unprompted},
        {"a", {}, 3, Refused},
        {"a", {}, 59.9, Refused},
        {"a", {}, 60, Unprompted},
        {"a", {}, 60.5, Refused},
        {"a", {}, 62, Unprompted}}},
      {"pages together: a page's new tabs cannot each take a page's share",
       {{"a", {}, 0, Unprompted},
        {"a", {}, 0, Unprompted},
        {"a", {}, 0, Unprompted},
        {"b", {}, 1, Unprompted},
        {"b", {}, 1, Unprompted},
        {"b", {}, 1, Unprompted},
        {"c", {}, 2, Refused},
        {"c", {}, 60.5, Unprompted}}},
      {"a press lets three through for ten seconds, and no more while it counts",
       {{"a", 0, 0.5, AfterAct},
        {"a", 0, 2, AfterAct},
        {"a", 0, 10, AfterAct},
        {"a", 0, 10, Refused},
        {"a", 0, 10, Refused},
        // then the unprompted share, which the press took nothing of
        {"a", 0, 10.5, Unprompted},
        {"a", 0, 10.5, Unprompted},
        {"a", 0, 10.5, Unprompted},
        {"a", 0, 10.5, Refused},
        // a new press, three more
        {"a", 20, 20, AfterAct},
        {"a", 20, 22, AfterAct},
        {"a", 20, 29.9, AfterAct},
        {"a", 20, 29.9, Refused}}},
      {"a press older than ten seconds, or one on another page, counts for nothing",
       {{"a", 0, 10.01, Unprompted},
        {"b", {}, 11, Unprompted},
        {"a", 0, 30, Unprompted},
        {"a", 0, 31, Unprompted},
        {"a", 0, 32, Refused}}},
      {"a server action's RPC of two seconds, then its window opens", {{"a", 100, 102, AfterAct}}},
      {"a press the clock has not reached yet is none", {{"a", 5, 4, Unprompted}}},
      {"opens the page asked for before the press are not the press's, however late they come",
       {{"a", 10, 10.5, Unprompted, 9.9},
        {"a", 10, 11, Unprompted, 5},
        {"a", 10, 11, Unprompted, 9.99},
        {"a", 10, 11, Refused, 9},
        {"a", 10, 11, AfterAct, 10},
        {"a", 10, 12, AfterAct, 11.5}}},
  };
  for (const auto& c : cases) {
    tabs::OpenBudget budget;
    int i = 0;
    for (const auto& s : c.steps) {
      const auto act = s.act ? std::optional(at(*s.act)) : std::nullopt;
      EXPECT_EQ(budget.ask(s.page, act, at(s.asked.value_or(s.now)), at(s.now)), s.want) << c.what << ", step " << i;
      ++i;
    }
  }
}

TEST(BlockedBursts, OneBurstEndsAfterAQuietWhileOrAtTheLatestAfterAMinute) {
  tabs::BlockedBursts bursts;
  EXPECT_FALSE(bursts.check("a", at(0)));
  EXPECT_TRUE(bursts.refused("a", at(0)));
  EXPECT_FALSE(bursts.refused("a", at(0.5)));
  EXPECT_TRUE(bursts.refused("b", at(0.5)));  // bursts are per page
  auto r = bursts.check("a", at(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->blocked, 2u);
  EXPECT_FALSE(r->over);
  EXPECT_FALSE(bursts.refused("a", at(1.5)));
  r = bursts.check("a", at(3.4));
  EXPECT_FALSE(r->over);
  r = bursts.check("a", at(3.5));
  EXPECT_EQ(r->blocked, 3u);
  EXPECT_TRUE(r->over);
  EXPECT_FALSE(bursts.check("a", at(4)));
  EXPECT_TRUE(bursts.refused("a", at(5)));  // a new burst

  // A page that never pauses still gets its line once a minute.
  tabs::BlockedBursts endless;
  EXPECT_TRUE(endless.refused("a", at(0)));
  for (int s = 1; s < 60; ++s) {
    EXPECT_FALSE(endless.refused("a", at(s)));
    EXPECT_FALSE(endless.check("a", at(s + 0.1))->over) << s;
  }
  r = endless.check("a", at(60));
  EXPECT_TRUE(r->over);
  EXPECT_EQ(r->blocked, 60u);
}

TEST(LineRation, PerPageAndAllPagesTogether) {
  core::LineRation ration;
  int written = 0;
  for (int i = 0; i < 1000; ++i) written += ration.admit("tab-1", at(0));
  EXPECT_EQ(written, 30);
  // 20 a minute: one every 3 s comes back.
  EXPECT_FALSE(ration.admit("tab-1", at(2.9)));
  EXPECT_TRUE(ration.admit("tab-1", at(3.1)));
  EXPECT_FALSE(ration.admit("tab-1", at(3.2)));
  // Another page has its own share; a flood of the first took nothing of it.
  written = 0;
  for (int i = 0; i < 100; ++i) written += ration.admit("tab-2", at(4));
  EXPECT_EQ(written, 30);
  // All pages together: 100 at once, 40 a minute after; 61 went to the first two pages, and
  // some 2.7 came back in 4 s.
  written = 0;
  for (const char* page : {"tab-3", "tab-4"})
    for (int i = 0; i < 100; ++i) written += ration.admit(page, at(4));
  EXPECT_EQ(written, 41);
  auto dropped = ration.take_dropped();
  EXPECT_EQ(dropped,
            (std::map<std::string, std::uint64_t>{{"tab-1", 972}, {"tab-2", 70}, {"tab-3", 70}, {"tab-4", 89}}));
  EXPECT_TRUE(ration.take_dropped().empty());
  // A page over the common ration keeps its own line for later.
  written = 0;
  for (int i = 0; i < 10; ++i) written += ration.admit("tab-4", at(7));
  EXPECT_EQ(written, 2);  // 40 a minute for all: two in 3 s
}

class OpenBounds : public TabsWorld {
 protected:
  Clock::time_point clock = Clock::now();
  std::vector<std::string> checks;
  std::vector<std::chrono::seconds> summary_rounds;

  void SetUp() override {
    TabsWorld::SetUp();
    tabs::set_open_clock_for_tests(app, [this] { return clock; });
    tabs::set_burst_check_scheduler(app, [this](shell::App&, const std::string& label, std::chrono::milliseconds) {
      checks.push_back(label);
    });
    core::set_page_log_clock_for_tests(app, [this] { return clock; });
    core::set_page_log_summary_scheduler(app, [this](std::chrono::seconds after) { summary_rounds.push_back(after); });
    make_window("main", kCompany + "/odoo/a");  // tab-1
  }
  std::shared_ptr<shell::fake::FakeWebView> tab(const std::string& label = "tab-1") { return app.fake_webview(label); }
  std::size_t tabs_and_windows() {
    std::size_t n = 0;
    for (const auto& w : app.windows()) n += w->webviews().size() - 1;  // less the tab bar
    return n;
  }
  void run_checks() {
    auto due = std::exchange(checks, {});
    for (const auto& label : due) tabs::check_blocked_burst(app, label);
  }
  std::vector<shell::ScriptCall> toasts(const std::string& label = "tab-1") {
    std::vector<shell::ScriptCall> out;
    for (const auto& c : tab(label)->calls())
      if (c.body.find("data-qel-blocked") != std::string::npos) out.push_back(c);
    return out;
  }
};

// Every road a page has: its page script's window.open (page commands), the engine's new-window
// requests (a relative window.open, a frame's own window.open), and the drive links.
TEST_F(OpenBounds, AThousandOpensWithoutAPressOpenThreeAndOneToastSaysHowManyWereBlocked) {
  const auto ask = tab()->spec().new_window_request;
  for (int i = 0; i < 250; ++i) {
    tabs::run_page_command(app, {"tab_open_url", kCompany + "/odoo/t" + std::to_string(i), 0, "main", "tab-1"});
    tabs::run_page_command(app, {"open_external", "https://elsewhere.test/" + std::to_string(i), 0, "main", "tab-1"});
    ask(kCompany + "/report/" + std::to_string(i));
    ask("https://elsewhere.test/frame/" + std::to_string(i));
    app.pump();
  }
  for (int i = 0; i < 50; ++i) (void)tab()->navigate("qeldrive://files/" + std::to_string(i));
  EXPECT_EQ(tabs_and_windows() - 1 + app.opened_uris().size(), tabs::kUnpromptedPerPage);
  // Its first tab came in front of it: what it asks for after that opens behind, and nothing
  // starts over the window.
  EXPECT_EQ(app.opened_uris().size(), 0u);
  EXPECT_EQ(tabs::active_tab_webview(app, "main")->label(), "tab-2");
  // One check is due for the burst, and its toast, shown in the tab in front, says how many so far
  // and of which page; the next brings it up to date.
  ASSERT_EQ(checks, (std::vector<std::string>{"tab-1"}));
  const std::string title = tabs::window_tabs(app, "main")->tabs[0].title;
  const std::string first_toast = support::fill(tabs::texts::kOpensBlockedBehindToast,
                                                {support::isolate(title), "1047"});
  clock += 1s;
  run_checks();
  EXPECT_TRUE(toasts("tab-1").empty());
  ASSERT_EQ(toasts("tab-2").size(), 1u);
  // Its card, marked for the page that asked.
  EXPECT_EQ(toasts("tab-2")[0],
            (shell::ScriptCall{tabs::texts::kOpensBlockedScript, {{"message", first_toast}, {"mark", "tab-1"}}}));
  EXPECT_EQ(log_tagged("open").size(), 3u);  // the three tabs; no line for the burst yet
  (void)tab()->navigate("qeldrive://files/late");
  clock += 1s;
  run_checks();
  clock += 2s;
  run_checks();
  EXPECT_TRUE(checks.empty());
  EXPECT_EQ(toasts("tab-2").size(), 3u);
  EXPECT_NE(toasts("tab-2").back().args.at("message").get<std::string>().find("المحجوب: 1048."), std::string::npos);
  EXPECT_EQ(log_tagged("open").back(),
            (LogEntry{"open", support::fill(tabs::texts::kOpensBlockedLog, {"tab-1", "1048"})}));

  // After a press on the page, three go through at once.
  tab()->press_by_user(clock);
  const auto before = app.opened_uris().size();
  for (int i = 0; i < 5; ++i)
    tabs::run_page_command(app, {"open_external", "https://elsewhere.test/after-click", 0, "main", "tab-1"});
  EXPECT_EQ(app.opened_uris().size(), before + tabs::kOpensPerAct);
}

TEST_F(OpenBounds, APressTwoSecondsBeforeOpensAPressElevenSecondsBeforeDoesNot) {
  tabs::run_page_command(app, {"tab_new", "", 0, "main", "tab-1"});
  tabs::run_page_command(app, {"tab_new", "", 0, "main", "tab-1"});
  tabs::run_page_command(app, {"tab_new", "", 0, "main", "tab-1"});  // the page's unprompted share is spent
  EXPECT_EQ(tabs_and_windows(), 4u);
  tab()->press_by_user(clock - 11s);
  tabs::run_page_command(app, {"window_new", "", 0, "main", "tab-1"});
  EXPECT_EQ(app.windows().size(), 1u);
  // A press on another tab is no press on this one.
  tab("tab-2")->press_by_user(clock - 2s);
  tabs::run_page_command(app, {"window_open_url", kCompany + "/report/1", 0, "main", "tab-1"});
  EXPECT_EQ(app.windows().size(), 1u);
  tab()->press_by_user(clock - 2s);
  tabs::run_page_command(app, {"window_open_url", kCompany + "/report/1", 0, "main", "tab-1"});
  EXPECT_EQ(app.windows().size(), 2u);
  // A refused URL takes nothing of the budget.
  for (int i = 0; i < 5; ++i) tabs::run_page_command(app, {"tab_open_url", "https://evil.test/", 0, "main", "tab-1"});
  tabs::run_page_command(app, {"tab_duplicate", "", 0, "main", "tab-1"});
  tabs::run_page_command(app, {"tab_reopen", "", 0, "main", "tab-1"});
  // The press's second and third: a duplicate, and a reopen that finds nothing to reopen.
  EXPECT_EQ(tabs_and_windows(), 6u);
  EXPECT_EQ(tab()->evals().back(), tabs::texts::kNothingToReopenScript);
}

TEST_F(OpenBounds, AFloodOfLinesLeavesTheEarlierLogAndSaysHowManyItLost) {
  core::append_log("boot", "before the flood");
  add_tabs("main", 4);  // tab-2 .. tab-5
  for (int i = 0; i < 20000; ++i) {
    const std::string label = "tab-" + std::to_string(1 + i % 5);
    (void)tab(label)->navigate(kCompany + "/odoo/n" + std::to_string(i));
  }
  EXPECT_EQ(summary_rounds, (std::vector<std::chrono::seconds>{core::kPageLogSummaryAfter}));
  const auto entries = log();
  EXPECT_NE(std::find(entries.begin(), entries.end(), LogEntry{"boot", "before the flood"}), entries.end());
  EXPECT_EQ(log_tagged("nav").size(), 100u);
  // A minute on: the summaries, then each page's share again.
  clock += 60s;
  core::write_page_log_summaries(app);
  const auto summaries = log_tagged("log");
  ASSERT_EQ(summaries.size(), 5u);
  std::uint64_t lost = 0;
  for (const auto& [tag, message] : summaries) {
    EXPECT_TRUE(message.starts_with("… و")) << message;
    lost += std::stoull(message.substr(std::string("… و").size()));
  }
  EXPECT_EQ(lost, 20000u - 100u);
  EXPECT_EQ(summaries[0].second, support::fill(core::texts::kPageLinesDropped, {"3980", "tab-1"}));
  (void)tab("tab-1")->navigate(kCompany + "/odoo/later");
  EXPECT_EQ(log_tagged("nav").back(), (LogEntry{"nav", "tab-1 /odoo/later"}));
  EXPECT_EQ(summary_rounds.size(), 1u);
}

TEST_F(OpenBounds, ARedirectOutOfTheCompanyIsExplainedInTheTab) {
  // A new tab: nothing of the server came, so the stopped load gets a document naming the origin.
  ASSERT_TRUE(tabs::open_tab(app, "main", testsupport::url(kCompany + "/redirect/away"), true));  // tab-2
  EXPECT_FALSE(tab("tab-2")->navigate("https://evil.test/landing?x=\"<b>"));
  const auto document = tab("tab-2")->fail_load(
      {kCompany + "/redirect/away", shell::LoadFailureKind::Stopped, "policy 102"});
  ASSERT_TRUE(document);
  EXPECT_EQ(*document, tabs::outside_document("https://evil.test"));
  EXPECT_NE(document->find("content=\"outside\""), std::string::npos);
  EXPECT_NE(document->find("name=\"qel-refused-origin\" content=\"https://evil.test\""), std::string::npos);
  EXPECT_NE(tabs::outside_document("https://a\"<b>&.test").find("content=\"https://a&quot;&lt;b&gt;&amp;.test\">"),
            std::string::npos);
  EXPECT_EQ(log_tagged("LOAD-FAIL").back().second,
            support::fill(tabs::texts::kLoadFailed,
                          {"tab-2", tabs::texts::kReasonOutside, kCompany + "/redirect/away", "policy 102"}));
  EXPECT_TRUE(tab("tab-2")->evals().empty());
  EXPECT_TRUE(tab("tab-2")->calls().empty());

  // A tab with a page keeps it: a toast there says why, once in a while.
  tab("tab-1")->commit_load(kCompany + "/odoo/a");
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(tab("tab-1")->navigate("http://erp.qelvora-group.test/odoo"));
  EXPECT_TRUE(tab("tab-1")->evals().empty());
  EXPECT_EQ(tab("tab-1")->calls(), (std::vector<shell::ScriptCall>{
                                       {tabs::texts::kToastScript,
                                        {{"message", support::fill(tabs::texts::kOutsideToast,
                                                                   {"\u2068http://erp.qelvora-group.test\u2069"})}}}}));
  EXPECT_EQ(tab("tab-1")->fail_load({kCompany + "/odoo/a", shell::LoadFailureKind::Stopped, "policy 102"}), "");
  // A stopped load that no refusal of the filter explains (a download, a command) shows nothing.
  ASSERT_TRUE(tabs::open_tab(app, "main", testsupport::url(kCompany + "/odoo/c"), true));  // tab-3
  EXPECT_EQ(tab("tab-3")->fail_load({kCompany + "/odoo/c", shell::LoadFailureKind::Stopped, "policy 102"}), "");
}

}  // namespace
