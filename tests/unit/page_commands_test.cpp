#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/fill.h"
#include "support/tabs_world.h"
#include "tabs/open_bounds.h"

namespace {

using testsupport::kCompany;
using testsupport::kStartPage;
using testsupport::LogEntry;
using testsupport::TabsWorld;
using testsupport::url;
using Labels = std::vector<std::string>;
const std::string kPrefix = "\x01QELCMD:";

TEST(PageCommandBase64, BothFormsAndNothingElse) {
  struct Case {
    std::string payload;
    std::optional<std::string> bytes;
  } cases[] = {
      {"eyJjIjoidGFiX25ldyJ9", R"({"c":"tab_new"})"},
      {"eyJjIjoidGFiX2N5Y2xlIiwiYSI6InByZXYifQ", R"({"c":"tab_cycle","a":"prev"})"},    // URL-safe, unpadded
      {"eyJjIjoidGFiX2N5Y2xlIiwiYSI6InByZXYifQ==", R"({"c":"tab_cycle","a":"prev"})"},  // standard, padded
      {"eyJjIjoidGFiX2RpZ2l0IiwibiI6M30=", R"({"c":"tab_digit","n":3})"},
      {"PiJ9", "\x3e\x22\x7d"},
      {"Pj4-PiJ9", ">>>>\"}"},  // "-" belongs to the URL-safe alphabet
      {"Pj4+PiJ9", ">>>>\"}"},  // "+" to the standard one
      {"", ""},
      {"eyJjIjoidGFiX2N5Y2xlIiwiYSI6InByZXYifQ=", std::nullopt},    // padding short
      {"eyJjIjoidGFiX2N5Y2xlIiwiYSI6InByZXYifQ===", std::nullopt},  // padding long
      {"eyJjIjoidGFiX2RpZ2l0IiwibiI6M30", R"({"c":"tab_digit","n":3})"},
      {"eyJjIjoidGFiX2RpZ2l0IiwibiI6M31=", std::nullopt},  // unused bits not zero
      {"eyJjIjoidGFiX2RpZ2l0IiwibiI6M31", std::nullopt},
      {"Pj4 PiJ9", std::nullopt},  // a "+" read as a blank from the query
      {"Pj4-PiJ9==", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tabs::decode_command_base64(c.payload), c.bytes) << c.payload;
}

std::string b64(const std::string& json) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (unsigned char ch : json) {
    acc = (acc << 8) | ch;
    bits += 8;
    while (bits >= 6) out += alphabet[(acc >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  return out;
}

TEST(PageCommandParse, FieldsTable) {
  struct Case {
    std::string json;
    std::string c, a;
    std::uint64_t n;
    std::uint64_t w = 0;
  } cases[] = {
      {R"({"c":"tab_digit","n":3})", "tab_digit", "", 3},
      {R"({"c":"tab_new","w":1500})", "tab_new", "", 0, 1500},
      {R"({"c":"tab_new","w":99999999999})", "tab_new", "", 0, tabs::kMaxPageCommandWaitMs},
      {R"({"c":"tab_new","w":-5})", "tab_new", "", 0, 0},
      {R"({"c":"tab_new","w":"5"})", "tab_new", "", 0, 0},
      {R"({"c":"zoom","a":"in","x":1})", "zoom", "in", 0},
      {R"([1,2])", "", "", 0},
      {R"(7)", "", "", 0},
      {R"({"c":5,"a":null})", "", "", 0},
      {R"({"c":"tab_digit","n":-1})", "tab_digit", "", 0},
      {R"({"c":"tab_digit","n":2.5})", "tab_digit", "", 0},
      {R"({"c":"tab_digit","n":"3"})", "tab_digit", "", 0},
      {R"({"c":"tab_digit","n":18446744073709551615})", "tab_digit", "", UINT64_MAX},
      {R"({"c":"ب","a":"نص"})", "ب", "نص", 0},
  };
  for (const auto& c : cases) {
    auto cmd = tabs::parse_page_command(b64(c.json), "main", "tab-1");
    ASSERT_TRUE(cmd) << c.json;
    EXPECT_EQ(*cmd, (tabs::PageCommand{c.c, c.a, c.n, "main", "tab-1", c.w})) << c.json;
  }
  EXPECT_EQ(tabs::parse_page_command("%%%", "main", "tab-1").error(), tabs::PageCommandError::NotBase64);
  for (const std::string& bad : {std::string(), std::string("{"), std::string("{\"c\":\"\xff\"}"),
                                 std::string("{\"c\":1} x"), std::string("{\"c\":\"diag\"}\0x", 13)})
    EXPECT_EQ(tabs::parse_page_command(b64(bad), "main", "tab-1").error(), tabs::PageCommandError::NotJson) << bad;
}

TEST(PageCommandParse, SizeAndNestingAreBounded) {
  const std::string big = b64(R"({"c":"diag","a":")" + std::string(tabs::kMaxPageCommandPayload, 'x') + R"("})");
  EXPECT_EQ(tabs::parse_page_command(big, "main", "tab-1").error(), tabs::PageCommandError::TooLarge);
  // 200,000 levels would fit in no payload; well within the size bound, nesting is bounded too.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  EXPECT_EQ(tabs::parse_page_command(b64(deep), "main", "tab-1").error(), tabs::PageCommandError::NotJson);
  const std::string shallow = R"({"c":"diag","x":)" + std::string(30, '[') + std::string(30, ']') + "}";
  EXPECT_EQ(tabs::parse_page_command(b64(shallow), "main", "tab-1")->c, "diag");
}

TEST(PageCommandChannels, PayloadOfANavigationAndOfATitle) {
  struct Nav {
    std::string url;
    std::optional<std::string> payload;
  } navs[] = {
      {"https://erp.qelvora-group.test/__qelcmd__?d=abc", "abc"},
      {"https://evil.test/__qelcmd__x?x=1&d=a%2Bb", "a+b"},
      {"https://erp.qelvora-group.test/__qelcmd__", ""},
      {"https://erp.qelvora-group.test/__qelcmd__?e=1", ""},
      {"https://erp.qelvora-group.test/odoo?d=abc", std::nullopt},
      {"https://erp.qelvora-group.test/x/__qelcmd__?d=abc", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& n : navs) EXPECT_EQ(tabs::navigation_command_payload(n.url), n.payload) << n.url;
  EXPECT_EQ(tabs::title_command_payload(kPrefix + "eyJ9"), "eyJ9");
  EXPECT_EQ(tabs::title_command_payload(kPrefix), "");
  EXPECT_EQ(tabs::title_command_payload("QELCMD:eyJ9"), std::nullopt);
  EXPECT_EQ(tabs::title_command_payload(""), std::nullopt);
}

// The encoder vectors that the page script's tests check it against (tests/web/page_commands.test.mjs).
TEST(PageCommandParse, PageScriptVectorsDecode) {
  const std::filesystem::path file = std::filesystem::path(QEL_SOURCE_DIR) / "tests/web/page_command_vectors.json";
  ASSERT_TRUE(std::filesystem::exists(file)) << "missing " << file;
  std::ifstream in(file);
  const auto doc = shell::Json::parse(in);
  ASSERT_FALSE(doc["vectors"].empty());
  for (const auto& v : doc["vectors"]) {
    const tabs::PageCommand want{v["decoded"]["c"], v["decoded"]["a"], v["decoded"]["n"], "main", "tab-1"};
    const std::string nav = v["nav"];
    ASSERT_TRUE(nav.starts_with("/__qelcmd__?")) << nav;
    const auto d = tabs::form_query_value(nav.substr(nav.find('?') + 1), "d");
    ASSERT_TRUE(d) << nav;
    EXPECT_EQ(tabs::parse_page_command(*d, "main", "tab-1"), want) << nav;
    const std::string title = v["title"];
    ASSERT_TRUE(title.starts_with(kPrefix)) << title;
    EXPECT_EQ(tabs::parse_page_command(title.substr(kPrefix.size()), "main", "tab-1"), want) << title;
  }
}

// A tab whose page is not there yet takes the same tab keys as the page script would send;
// keys that need the page, and anything with Alt or without Ctrl, stay the engine's.
TEST(EarlyKeys, SameCommandsAsThePageScript) {
  struct Case {
    shell::PressedKey key;
    std::optional<tabs::PageCommand> want;
  } cases[] = {
      {{.key = "t", .ctrl = true}, tabs::PageCommand{.c = "tab_new"}},
      {{.key = "t", .ctrl = true, .shift = true}, tabs::PageCommand{.c = "tab_reopen"}},
      {{.key = "w", .ctrl = true}, tabs::PageCommand{.c = "tab_close_current"}},
      {{.key = "w", .ctrl = true, .shift = true}, tabs::PageCommand{.c = "tab_close_current"}},
      {{.key = "n", .ctrl = true}, tabs::PageCommand{.c = "window_new"}},
      {{.key = "n", .ctrl = true, .shift = true}, tabs::PageCommand{.c = "tab_duplicate"}},
      {{.key = "tab", .ctrl = true}, tabs::PageCommand{.c = "tab_cycle"}},
      {{.key = "tab", .ctrl = true, .shift = true}, tabs::PageCommand{.c = "tab_cycle", .a = "prev"}},
      {{.key = "3", .ctrl = true}, tabs::PageCommand{.c = "tab_digit", .n = 3}},
      {{.key = "9", .ctrl = true}, tabs::PageCommand{.c = "tab_digit", .n = 9}},
      {{.key = "=", .ctrl = true}, tabs::PageCommand{.c = "zoom", .a = "in"}},
      {{.key = "+", .ctrl = true, .shift = true}, tabs::PageCommand{.c = "zoom", .a = "in"}},
      {{.key = "-", .ctrl = true}, tabs::PageCommand{.c = "zoom", .a = "out"}},
      {{.key = "0", .ctrl = true}, tabs::PageCommand{.c = "zoom", .a = "reset"}},
      {{.key = "t", .ctrl = true, .meta = true}, tabs::PageCommand{.c = "tab_new"}},
      {{.key = "t"}, std::nullopt},
      {{.key = "t", .ctrl = true, .alt = true}, std::nullopt},  // AltGr and Ctrl+Alt are the layout's
      {{.key = "r", .ctrl = true}, std::nullopt},               // reload, link copy, panel: the page's
      {{.key = "c", .ctrl = true, .shift = true}, std::nullopt},
      {{.key = "/", .ctrl = true}, std::nullopt},
      {{.key = "f5"}, std::nullopt},
      {{.key = "a", .ctrl = true}, std::nullopt},
      {{.key = "\u0641", .ctrl = true}, std::nullopt},  // a letter of another script never means a shortcut
      {{.key = "", .ctrl = true}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tabs::early_key_command(c.key), c.want) << c.key.key << " shift=" << c.key.shift << " alt=" << c.key.alt;
}

TEST(FormQuery, FirstPairNamedExactly) {
  struct Case {
    std::string query;
    std::optional<std::string> d;
  } cases[] = {
      {"d=abc", "abc"},   {"x=1&d=a%2Bb&d=2", "a+b"}, {"&&d=a+b", "a b"},
      {"d", ""},          {"D=1", std::nullopt},      {"dd=1&d%20=2", std::nullopt},
      {"%64=1", "1"},     {"d=%zz%4", "%zz%4"},       {"", std::nullopt},
      {"a=1&d==x", "=x"},
  };
  for (const auto& c : cases) EXPECT_EQ(tabs::form_query_value(c.query, "d"), c.d) << c.query;
}

TEST(Zoom, StepsTable) {
  using enum tabs::ZoomDirection;
  struct Case {
    double from;
    tabs::ZoomDirection dir;
    double to;
  } cases[] = {
      {1.0, In, 1.1},  {1.0, Out, 0.9},  {3.0, In, 3.0},    {0.25, Out, 0.25}, {1.1, Out, 1.0}, {2.2, Reset, 1.0},
      {0.33, In, 0.5}, {0.67, Out, 0.5}, {1.0005, In, 1.1}, {5.0, Out, 3.0},   {0.1, In, 0.25},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(tabs::next_zoom(c.from, c.dir), c.to) << c.from;
}

class PageCommands : public TabsWorld {
 protected:
  void SetUp() override {
    TabsWorld::SetUp();
    make_window("main", kCompany + "/odoo/a");  // tab-1
    add_tabs("main", 1);                        // tab-2, active
  }
  void TearDown() override {
    tabs::set_open_clock_for_tests(app, nullptr);
    tabs::set_burst_check_scheduler(app, nullptr);
    TabsWorld::TearDown();
  }
  // From the page in front unless a tab is named.
  void run(const std::string& c, const std::string& a = "", std::uint64_t n = 0, std::string tab = "") {
    if (tab.empty()) tab = tabs::active_tab_webview(app, "main")->label();
    tabs::run_page_command(app, {c, a, n, "main", tab});
  }
  // Sends a page command through the title channel and waits for it to run on the "main thread".
  void send_by_title(const std::string& json, const std::string& tab = "tab-2") {
    app.fake_webview(tab)->change_title(kPrefix + b64(json));
    ASSERT_TRUE(pump_posted());
  }
};

TEST_F(PageCommands, CtrlTArrivesAsACancelledNavigationAndOpensATab) {
  const bool moved = app.fake_webview("tab-2")->navigate(kCompany + "/__qelcmd__?d=" + b64(R"({"c":"tab_new"})"));
  EXPECT_FALSE(moved);
  EXPECT_EQ(*app.fake_webview("tab-2")->url(), kCompany + "/odoo/p0");
  ASSERT_TRUE(pump_posted());
  EXPECT_EQ(tab_labels("main"), (Labels{"tab-1", "tab-2", "tab-3"}));
  EXPECT_EQ(active("main"), 2u);
  EXPECT_EQ(app.fake_webview("tab-3")->spec().url, kStartPage);
  const auto entries = log();
  const auto nav = std::find(entries.begin(), entries.end(), LogEntry{"nav", "tab-2 /__qelcmd__"});
  ASSERT_NE(nav, entries.end());
  EXPECT_EQ(*(nav + 1), (LogEntry{"cmd", "من الصفحة: tab_new (main)"}));
  EXPECT_EQ(log_tagged("open").back().second, "فتح تبويب جديد: نجح");
}

TEST_F(PageCommands, PaddedStandardFormIsAcceptedOnTheNavigationChannel) {
  EXPECT_FALSE(
      app.fake_webview("tab-2")->navigate(kCompany + "/__qelcmd__?d=eyJjIjoidGFiX2N5Y2xlIiwiYSI6InByZXYifQ=="));
  ASSERT_TRUE(pump_posted());
  EXPECT_EQ(active("main"), 0u);
  // "+" in a query is a blank, which is no Base64.
  EXPECT_FALSE(app.fake_webview("tab-2")->navigate(kCompany + "/__qelcmd__?d=Pj4+PiJ9"));
  EXPECT_EQ(log_tagged("cmd").back().second, tabs::texts::kBadEncoding);
}

TEST_F(PageCommands, UnknownAndShapelessCommands) {
  for (const char* json : {"[1]", "5", R"({"c":5})", R"({"c":"Tab_new"})"}) send_by_title(json);
  const auto cmd = log_tagged("cmd");
  std::vector<std::string> unknown;
  for (const auto& e : cmd)
    if (e.second.starts_with("أمر صفحة غير معروف")) unknown.push_back(e.second);
  EXPECT_EQ(unknown, (std::vector<std::string>{"أمر صفحة غير معروف: ", "أمر صفحة غير معروف: ", "أمر صفحة غير معروف: ",
                                               "أمر صفحة غير معروف: Tab_new"}));
}

TEST_F(PageCommands, DiagAndProbeAreLogged) {
  run("diag", "text as is");
  run("probe", "متاح");
  EXPECT_EQ(log_tagged("diag").back().second, "text as is");
  EXPECT_EQ(log_tagged("bridge").back().second, "جسر WebKitGTK على الصفحة: متاح");
}

TEST_F(PageCommands, CycleAndDigit) {
  add_tabs("main", 1);  // tab-3 active (index 2)
  run("tab_cycle");
  EXPECT_EQ(active("main"), 0u);
  run("tab_cycle", "prev");
  EXPECT_EQ(active("main"), 2u);
  run("tab_digit", "", 1);
  EXPECT_EQ(active("main"), 0u);
  run("tab_digit", "", 9);
  EXPECT_EQ(active("main"), 2u);
  run("tab_digit", "", 4);
  run("tab_digit", "", 0);
  EXPECT_EQ(active("main"), 2u);
}

TEST_F(PageCommands, ReopenTakesTheNewestClosedTabOrSaysThereIsNone) {
  run("tab_reopen");
  EXPECT_EQ(app.fake_webview("tab-2")->evals().back(), tabs::texts::kNothingToReopenScript);
  tabs::close_tab(app, "main", 0);  // tab-1 on /odoo/a
  run("tab_reopen", "", 0, "tab-2");
  EXPECT_EQ(app.fake_webview("tab-3")->spec().url, kCompany + "/odoo/a");
  EXPECT_EQ(log_tagged("open").back().second, "استعادة التبويب المغلق: نجح");
}

TEST_F(PageCommands, OpenUrlCommandsHoldToCompanyUrls) {
  run("tab_open_url", kCompany + "/odoo/x");
  EXPECT_EQ(active("main"), 2u);
  run("tab_open_url_bg", kCompany + "/odoo/y");
  EXPECT_EQ(active("main"), 2u);
  EXPECT_EQ(app.fake_webview("tab-4")->spec().url, kCompany + "/odoo/y");
  EXPECT_EQ(log_tagged("open").back().second, "فتح تبويب بالخلفية: نجح");
  for (const char* bad : {"http://erp.qelvora-group.test/", "https://evil.test/", "no url"}) {
    run("tab_open_url", bad);
    run("window_open_url", bad);
  }
  EXPECT_EQ(tab_labels("main").size(), 4u);
  EXPECT_EQ(log_tagged("cmd").size(), 6u);
  for (const auto& e : log_tagged("cmd")) EXPECT_EQ(e.second, tabs::texts::kUrlRefused);
  run("window_open_url", kCompany + "/odoo/w");  // no number went to the refusals
  ASSERT_NE(app.fake_window("win-2"), nullptr);
  EXPECT_EQ(*tabs::active_tab_webview(app, "win-2")->url(), kCompany + "/odoo/w");
}

TEST_F(PageCommands, FailedOpensAreLoggedAndToastedInTheSendingTab) {
  app.fail_window_creation("no display");
  run("window_new");
  EXPECT_EQ(log_tagged("OPEN-FAIL").back().second, "فتح نافذة جديدة: تعذّر إنشاء النافذة: no display");
  EXPECT_EQ(app.fake_webview("tab-2")->calls().back(),
            (shell::ScriptCall{tabs::texts::kToastScript,
                               {{"message", "تعذّر فتح نافذة جديدة — \u2068تعذّر إنشاء النافذة: no display\u2069"}}}));
  app.fail_window_creation(std::nullopt);
  run("window_new");
  EXPECT_EQ(app.fake_window("win-2"), nullptr);  // the failed attempt used win-2
  EXPECT_NE(app.fake_window("win-3"), nullptr);
}

TEST_F(PageCommands, DuplicateUsesTheSendersCompanyPageElseTheStartPage) {
  run("tab_duplicate", "", 0, "tab-1");
  EXPECT_EQ(app.fake_webview("tab-3")->spec().url, kCompany + "/odoo/a");
  ASSERT_TRUE(tabs::open_tab(app, "main", url("https://elsewhere.test/"), true));  // tab-4
  run("tab_duplicate", "", 0, "tab-4");
  EXPECT_EQ(app.fake_webview("tab-5")->spec().url, kStartPage);
}

// The engine's own new-window requests (a relative window.open, a link with a target) used to
// be dropped without a word.
TEST_F(PageCommands, NewWindowsAskedOfTheEngineOpenAsAnAbsoluteWindowOpenDoes) {
  const auto ask = app.fake_webview("tab-2")->spec().new_window_request;
  ASSERT_TRUE(ask);
  ask(kCompany + "/web/content/7?download=true");
  ASSERT_TRUE(pump_until([&] { return tab_labels("main").size() == 3; }));
  EXPECT_EQ(*tabs::active_tab_webview(app, "main")->url(), kCompany + "/web/content/7?download=true");

  // The new tab is in front now: the page behind it opens more only after the user pressed on it.
  app.fake_webview("tab-2")->press_by_user(std::chrono::steady_clock::now());
  ask("https://docs.example.test/guide");
  ASSERT_TRUE(pump_until([&] { return !app.opened_uris().empty(); }));
  EXPECT_EQ(app.opened_uris(), (std::vector<std::string>{"https://docs.example.test/guide"}));

  // Judged by the page's host at the time of asking, not the one the tab started on.
  app.fake_webview("tab-2")->commit_load("https://staging-erp.qelvora-group.test/odoo");
  ask("https://staging-erp.qelvora-group.test/web/content/8");
  ASSERT_TRUE(pump_until([&] { return tab_labels("main").size() == 4; }));
  EXPECT_EQ(app.opened_uris().size(), 1u);

  for (const char* refused : {"blob:https://erp.qelvora-group.test/0b6e", "data:text/html,<b>x</b>",
                              "javascript:alert(1)", "file:///etc/passwd"}) {
    ask(refused);
  }
  EXPECT_FALSE(pump_posted(std::chrono::milliseconds(50)));
  EXPECT_EQ(tab_labels("main").size(), 4u);
  EXPECT_EQ(app.opened_uris().size(), 1u);
  const auto refusals = log_tagged("cmd");
  ASSERT_EQ(refusals.size(), 4u);
  EXPECT_EQ(refusals[1].second, support::fill(tabs::texts::kNewWindowRefused, {"tab-2", "data"}));
}

// The URL that was checked is the one opened: blanks around it go, as by the bridge.
TEST_F(PageCommands, OpenExternalOnlyForWebUrls) {
  run("open_external", "https://example.test/a b");
  run("open_external", "mailto:someone@example.test");
  run("open_external", "javascript:alert(1)");
  run("open_external", " \thttps://example.test/c\n ");
  EXPECT_EQ(app.opened_uris(), (std::vector<std::string>{"https://example.test/a b", "https://example.test/c"}));
  EXPECT_EQ(log_tagged("cmd").size(), 2u);
  EXPECT_EQ(log_tagged("cmd").back().second, tabs::texts::kExternalRefused);
}

// A page behind the one in front (tab-1 here) changes nothing the user sees, by either channel:
// it switches no tab, closes no tab (neither the one in front nor its own), starts no window or
// other program, and the tabs it may still open stay behind. After a press on its view it may.
TEST_F(PageCommands, APageBehindChangesNothingInFrontUntilTheUserPressesOnIt) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point clock = Clock::now();
  std::vector<std::string> checks;
  tabs::set_open_clock_for_tests(app, [&] { return clock; });
  tabs::set_burst_check_scheduler(app, [&](shell::App&, const std::string& label, std::chrono::milliseconds) {
    checks.push_back(label);
  });
  struct Case {
    std::string json;
    bool opens_tab;  // opens a tab, behind the one in front
  } cases[] = {
      {R"({"c":"tab_close_current"})", false},
      {R"({"c":"tab_cycle"})", false},
      {R"({"c":"tab_cycle","a":"prev"})", false},
      {R"({"c":"tab_digit","n":1})", false},
      {R"({"c":"tab_digit","n":9})", false},
      {R"({"c":"tab_new"})", true},
      {R"({"c":"tab_duplicate"})", true},
      {R"({"c":"tab_open_url","a":"https://erp.qelvora-group.test/odoo/x"})", true},
      {R"({"c":"window_new"})", false},
      {R"({"c":"window_open_url","a":"https://erp.qelvora-group.test/report/1"})", false},
      {R"({"c":"open_external","a":"https://docs.example.test/"})", false},
  };
  auto page = app.fake_webview("tab-1");
  for (const auto& c : cases) {
    for (const bool by_title : {false, true}) {
      const auto before = tab_labels("main");
      clock += std::chrono::seconds(61);  // a fresh share of unprompted opens each time
      if (by_title) send_by_title(c.json, "tab-1");
      else {
        EXPECT_FALSE(page->navigate(kCompany + "/__qelcmd__?d=" + b64(c.json)));
        ASSERT_TRUE(pump_posted());
      }
      const std::string what = c.json + (by_title ? " by title" : " by navigation");
      const auto after = tab_labels("main");
      EXPECT_EQ(tabs::active_tab_webview(app, "main")->label(), "tab-2") << what;
      EXPECT_EQ(std::vector(after.begin(), after.begin() + 2), (Labels{"tab-1", "tab-2"})) << what;
      EXPECT_EQ(after.size(), before.size() + (c.opens_tab ? 1 : 0)) << what;
      EXPECT_EQ(app.windows().size(), 1u) << what;
      EXPECT_TRUE(app.opened_uris().empty()) << what;
    }
  }
  // One log line for the burst of switches; the refused opens have their own toast and line.
  clock += std::chrono::seconds(3);
  for (const auto& label : std::exchange(checks, {})) tabs::check_blocked_burst(app, label);
  EXPECT_TRUE(checks.empty());
  EXPECT_EQ(log_tagged("cmd").back(),
            (LogEntry{"cmd", support::fill(tabs::texts::kSwitchesRefusedLog, {"tab-1", "10"})}));

  // A press on the page's view, a moment before it asked: the page is the user's again.
  const auto send = [&](const std::string& json, const std::string& tab = "tab-1") {
    EXPECT_FALSE(app.fake_webview(tab)->navigate(kCompany + "/__qelcmd__?d=" + b64(json)));
    ASSERT_TRUE(pump_posted());
  };
  page->press_by_user(clock - std::chrono::seconds(1));
  send(R"({"c":"tab_digit","n":1})");
  EXPECT_EQ(active("main"), 0u);
  // A command the page held from before the press is judged by when it was asked.
  tabs::activate_tab(app, "main", 1);
  send(R"({"c":"tab_cycle","w":1500})");
  EXPECT_EQ(active("main"), 1u);
  // Closing closes the sender, never the tab in front.
  const auto count = tab_labels("main").size();
  send(R"({"c":"tab_close_current"})");
  EXPECT_EQ(tab_labels("main").size(), count - 1);
  EXPECT_EQ(tab_labels("main")[0], "tab-2");
  EXPECT_TRUE(page->closed());
}

TEST_F(PageCommands, ZoomStepsStoresAndShowsThePill) {
  run("zoom", "in");
  run("zoom", "in");
  EXPECT_DOUBLE_EQ(app.fake_webview("tab-2")->zoom(), 1.25);
  EXPECT_DOUBLE_EQ(tabs::zoom_level(app, "tab-2"), 1.25);
  EXPECT_EQ(app.fake_webview("tab-2")->calls().back(),
            (shell::ScriptCall{tabs::texts::kZoomToastScript, {{"percent", 125}}}));
  run("zoom", "reset");
  EXPECT_EQ(app.fake_webview("tab-2")->calls().back(),
            (shell::ScriptCall{tabs::texts::kZoomToastScript, {{"percent", 100}}}));
  run("zoom", "out", 0, "tab-1");
  EXPECT_DOUBLE_EQ(tabs::zoom_level(app, "tab-1"), 0.9);
  EXPECT_DOUBLE_EQ(tabs::zoom_level(app, "tab-2"), 1.0);
  run("zoom", "in", 0, "tab-77");  // no such tab: nothing stored
  EXPECT_DOUBLE_EQ(tabs::zoom_level(app, "tab-77"), 1.0);
  // A closed tab's factor is not kept.
  run("zoom", "in");
  run("tab_close_current");
  EXPECT_EQ(tab_labels("main"), Labels{"tab-1"});
  EXPECT_DOUBLE_EQ(tabs::zoom_level(app, "tab-2"), 1.0);
}

TEST_F(PageCommands, ToggleAiPanelShowsTheWindowAndToggles) {
  (void)app.fake_window("main")->hide();
  tabs::toggle_ai_panel(app);
  EXPECT_TRUE(*app.fake_window("main")->is_visible());
  EXPECT_EQ(app.fake_webview("tab-2")->evals().back(), tabs::texts::kToggleAiScript);
}

TEST_F(PageCommands, OversizedCommandsAreDroppedWithALine) {
  app.fake_webview("tab-2")->change_title(kPrefix + std::string(tabs::kMaxPageCommandPayload + 1, 'A'));
  EXPECT_EQ(log_tagged("cmd").back().second, tabs::texts::kTooLarge);
  EXPECT_EQ(app.pump(), 0);
}

// A flood of commands starts no thread and queues no more than the bound; each command runs on
// the event loop after the callback that decoded it.
TEST_F(PageCommands, AFloodIsBoundedAndRunsOnTheEventLoop) {
  const int sent = static_cast<int>(tabs::kMaxPendingPageCommands) + 200;
  // A command whose run shows outside the log, which rations the page's lines.
  const std::string payload = b64(R"({"c":"zoom","a":"in"})");
  for (int i = 0; i < sent; ++i) tabs::decode_page_command(app, "main", "tab-2", payload);
  // Nothing has run yet, and all that will run is already queued: no thread is left to post later.
  EXPECT_TRUE(app.fake_webview("tab-2")->calls().empty());
  EXPECT_EQ(tabs::pending_page_commands(app), tabs::kMaxPendingPageCommands);
  EXPECT_EQ(app.pump(), static_cast<int>(tabs::kMaxPendingPageCommands));
  EXPECT_EQ(app.fake_webview("tab-2")->calls().size(), tabs::kMaxPendingPageCommands);
  EXPECT_EQ(tabs::pending_page_commands(app), 0u);
  // Once the queue has drained, commands are taken again.
  tabs::decode_page_command(app, "main", "tab-2", payload);
  EXPECT_EQ(app.pump(), 1);
}

TEST_F(PageCommands, PageSuppliedTextCannotForgeLogLines) {
  run("diag", "ok\n2026-12-16 00:00:00Z | PANIC   | forged");
  send_by_title(R"({"c":"x\r\nPANIC"})");
  for (const auto& [tag, message] : log()) EXPECT_NE(tag, "PANIC") << message;
  EXPECT_EQ(log_tagged("diag").back().second, "ok\\n2026-12-16 00:00:00Z | PANIC   | forged");
}

TEST_F(PageCommands, CommandsPostedWhileExitingAreDropped) {
  app.close_loop();
  app.fake_webview("tab-2")->change_title(kPrefix + b64(R"({"c":"tab_new"})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(app.pump(), 0);
  EXPECT_EQ(tab_labels("main").size(), 2u);
}

class NavigationFilter : public TabsWorld {
 protected:
  void SetUp() override {
    TabsWorld::SetUp();
    make_window("main", kCompany + "/odoo/a");
  }
  bool go(const std::string& to) { return app.fake_webview("tab-1")->navigate(to); }
};

TEST_F(NavigationFilter, DecisionTable) {
  std::atomic<int> checks{0};
  tabs::set_onboarding_check([] { return false; }, [&](shell::App&) { ++checks; });
  struct Case {
    std::string url;
    bool allowed;
    int onboarding;  // checks started by this navigation
  } cases[] = {
      {kCompany + "/odoo/b", true, 1},
      {kCompany + ":8443/odoo/b", true, 1},  // the port is not compared
      {kCompany + "/web/login", true, 0},
      {kCompany + "/web/loginhelp", true, 0},
      {kCompany + "/web/session/logout?redirect=/", true, 0},
      {"http://erp.qelvora-group.test/odoo/b", false, 0},  // the same host over plain http
      {"https://staging-erp.qelvora-group.test/odoo", false, 0},
      {"https://evil.test/", false, 0},
      {"about:blank", false, 0},
      // What a link with a download name hands over: the engine shows no data: address in a
      // top frame, and a blob of the page's own origin is the page's own content.
      {"data:text/html,hi", true, 0},
      {"blob:" + kCompany + "/0b6e-41", true, 0},
      {"blob:https://evil.test/0b6e-41", false, 0},
      {"blob:https://staging-erp.qelvora-group.test/0b6e-41", false, 0},
      {"blob:http://erp.qelvora-group.test/0b6e-41", false, 0},
      {"blob:null/0b6e-41", false, 0},
      {"not a url", false, 0},
      {"https://evil.test/__qelcmd__x", false, 0},  // a command whatever the host
  };
  for (const auto& c : cases) {
    const int before = checks;
    EXPECT_EQ(go(c.url), c.allowed) << c.url;
    if (c.onboarding) {
      EXPECT_TRUE(pump_until([&] { return checks == before + c.onboarding; })) << c.url;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(checks, 2);
}

TEST_F(NavigationFilter, OnboardingCheckIsNotStartedOnceShown) {
  std::atomic<int> checks{0};
  tabs::set_onboarding_check([] { return true; }, [&](shell::App&) { ++checks; });
  EXPECT_TRUE(go(kCompany + "/odoo/b"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(checks, 0);
}

// A page that navigates in a loop while the device has a key (so no check ever offers the
// window) must not start a sleeping thread per navigation.
TEST_F(NavigationFilter, OnboardingChecksSleepingAtOnceAreBounded) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0}, finished{0};
  tabs::set_onboarding_check([] { return false; },
                             [&](shell::App&) {
                               ++started;
                               std::unique_lock lock(mu);
                               cv.wait(lock, [&] { return release; });
                               ++finished;
                             });
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(go(kCompany + "/odoo/" + std::to_string(i)));
  EXPECT_TRUE(pump_until([&] { return started == tabs::kMaxOnboardingChecks; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started, tabs::kMaxOnboardingChecks);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(pump_until([&] { return finished == tabs::kMaxOnboardingChecks; }));
  // Once they have ended, a navigation gets its check again.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(go(kCompany + "/odoo/next"));
  EXPECT_TRUE(pump_until([&] { return started == tabs::kMaxOnboardingChecks + 1; }));
  EXPECT_TRUE(pump_until([&] { return finished == tabs::kMaxOnboardingChecks + 1; }));
}

TEST_F(NavigationFilter, DriveLinksGoToTheSystemWhateverTheHost) {
  EXPECT_FALSE(go("qeldrive://files.evil.test/open?id=1"));
  EXPECT_EQ(app.opened_uris(), (std::vector<std::string>{"qeldrive://files.evil.test/open?id=1"}));
  EXPECT_EQ(*app.fake_webview("tab-1")->url(), kCompany + "/odoo/a");
}

TEST_F(NavigationFilter, LogsThePathAloneOfEveryNavigation) {
  (void)go(kCompany + "/odoo/b?secret=1#frag");
  (void)go("https://evil.test/x?y");
  EXPECT_EQ(log_tagged("nav"), (std::vector<LogEntry>{{"nav", "tab-1 /odoo/b"}, {"nav", "tab-1 /x"}}));
}

TEST_F(NavigationFilter, OwnPagesStayAtTheLocalOriginAndTakeNoDrops) {
  auto bar = app.fake_webview("chrome-main");
  EXPECT_FALSE(bar->spec().accepts_drops);
  EXPECT_TRUE(app.fake_webview("tab-1")->spec().accepts_drops);
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"qel://localhost/tabs.html", true},
      {"qel://localhost/settings.html#x", true},
      {"https://erp.qelvora-group.test/", false},
      {"https://evil.test/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"qel://localhost.evil.test/tabs.html", false},
      {"qel://localhost:1/tabs.html", false},
      {"data:text/html,x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bar->navigate(c.url), c.allowed) << c.url;
  EXPECT_EQ(*bar->url(), "qel://localhost/settings.html#x");
  EXPECT_EQ(log_tagged("nav").back().second, "تنقّل خارج الصفحات المحلية أُلغي في chrome-main: data");
}

TEST_F(NavigationFilter, CommandWithoutPayloadIsNotJson) {
  EXPECT_FALSE(go(kCompany + "/__qelcmd__"));
  EXPECT_EQ(log_tagged("cmd").back().second, tabs::texts::kBadJson);
}

}  // namespace
