/*
 * Follows a page's call from its JSON text to its answer. The first tests exercise the parser, the
 * nesting check and the origin function alone; the Bridge fixture then sends whole requests
 * through the fake shell with the real capability table and command handler. A well-formed request
 * is checked against the policy for the sending document's origin, and only then looked up and its
 * arguments checked. Tests watch the answer together with its side effects: listeners, clipboard,
 * windows, tabs and the lines logged under "acl".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "app/dispatcher.h"
#include "app/page_calls.h"
#include "core/settings.h"
#include "shell/bridge.h"
#include "support/tabs_world.h"

namespace {

using shell::Json;
using testsupport::kCompany;
using testsupport::TabsWorld;

// Depth 3 gives "[[[]]]": valid JSON with exactly that many levels.
std::string nested_array(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeRequest, EveryMalformedKindIsAnErrorNeverAnException) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {R"({"kind":0})", "malformed request: no command name"},
      {R"({"id":1,"command":5,"args":{}})", "malformed request: no command name"},
      {R"({"id":1,"command":null})", "malformed request: no command name"},
      {R"({"id":1,"command":["tab_new"]})", "malformed request: no command name"},
      {R"({"id":1,"command":""})", "malformed request: command name empty or too long"},
      {R"({"id":1,"command":")" + std::string(129, 'x') + R"("})", "malformed request: command name empty or too long"},
      {R"({"id":1,"command":"tab_new","args":[]})", "malformed request: args must be an object"},
      {R"({"id":1,"command":"tab_new","args":"{}"})", "malformed request: args must be an object"},
      {R"({"id":1,"command":"tab_new","args":null})", "malformed request: args must be an object"},
      {R"([{"command":"tab_new"}])", "malformed request: not an object"},
      {R"("tab_new")", "malformed request: not an object"},
      {"7", "malformed request: not an object"},
      {"", "malformed request: not JSON"},
      {R"({"command":"tab_new",})", "malformed request: not JSON"},
      {"{\"command\":\"\xff\"}", "malformed request: not JSON"},
      {std::string("{\"command\":\"tab_new\"}\0", 22), "malformed request: not JSON"},
      {R"({"command":"tab_new"})", nullptr},
      {R"({"id":"x","command":"tab_close_at","args":{"index":2,"extra":[1,{"a":null}]}})", nullptr},
  };
  // Error texts are compared in full, so each case also pins which check refuses it. The case with
  // an explicit length of 22 is 21 characters of valid JSON plus a zero byte, which must count as
  // trailing text and not as the end of the string. The accepted cases show that the id may be
  // missing or a string, and that unknown args are let through.
  for (const auto& c : cases) {
    auto r = shell::parse_bridge_request(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  auto ok = shell::parse_bridge_request(R"({"id":3,"command":"tab_close_at","args":{"index":2}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->command, "tab_close_at");
  EXPECT_EQ(ok->args, (Json{{"index", 2}}));
  // Leaving args out means an empty object, while an explicit null is refused in the table above.
  EXPECT_EQ(shell::parse_bridge_request(R"({"command":"tab_new"})")->args, Json::object());
}

TEST(BridgeRequest, SizeAndNestingAreBounded) {
  // 200000 levels stay well below the size limit, so only the depth check can refuse this text.
  // The time limit guards against a check whose cost grows much faster than the input.
  const std::string deep = R"({"command":"tab_new","args":{"a":)" + nested_array(200000) + "}}";
  const auto start = std::chrono::steady_clock::now();
  auto r = shell::parse_bridge_request(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "malformed request: nested too deeply");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // The request object is one level, args a second: 30 more fit, 31 do not.
  EXPECT_TRUE(shell::parse_bridge_request(R"({"command":"x","args":{"a":)" + nested_array(30) + "}}"));
  EXPECT_FALSE(shell::parse_bridge_request(R"({"command":"x","args":{"a":)" + nested_array(31) + "}}"));
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_TRUE(
      shell::parse_bridge_request(R"({"command":"x","args":{"a":"[[[[\"[[[[)" + std::string(100, '[') + R"("}})"));
  // The first string is one escaped backslash, so the quote after it closes the string. A scanner
  // that took that quote as escaped would be out of step, read the second string's brackets as
  // structure and count four levels instead of one.
  EXPECT_FALSE(shell::nesting_deeper_than(R"(["\\", "[[["])", 1));
  // The check works on raw text and needs no closing brackets: the second "[" already exceeds a
  // limit of 1.
  EXPECT_TRUE(shell::nesting_deeper_than("[[", 1));

  const std::string head = R"({"command":"x","args":{"t":")", tail = R"("}})";
  // The filler brings the request to exactly the limit, counting the fixed text on both sides.
  const std::string fits = head + std::string(shell::kMaxBridgeRequestBytes - head.size() - tail.size(), 'a') + tail;
  EXPECT_TRUE(shell::parse_bridge_request(fits));
  // A trailing space is harmless JSON whitespace, so the one extra byte is the only reason for
  // this refusal.
  auto big = shell::parse_bridge_request(fits + " ");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "malformed request: larger than 1048576 bytes");
}

// An origin has its host in lower case and drops the port when it is the scheme's default: ":443"
// disappears from https, ":8443" stays. URLs without a host, and text that is no URL, give an
// empty string, which must not match a granted origin.
TEST(BridgeOrigin, SchemeHostAndAPortThatIsNotTheDefault) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://erp.qelvora-group.test/odoo?x#y", "https://erp.qelvora-group.test"},
      {"https://ERP.qelvora-group.test:443/", "https://erp.qelvora-group.test"},
      {"https://erp.qelvora-group.test:8443/", "https://erp.qelvora-group.test:8443"},
      {"qel://localhost/tabs.html", "qel://localhost"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"about:blank", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::origin_of(c.url), c.origin) << c.url;
}

// The whole bridge against the fake shell, with the program's own policy and command handler.
class Bridge : public TabsWorld {
 protected:
  // Addresses of the local documents. They are passed to send() separately from the web view's
  // label, because the policy judges the document and not the view.
  const std::string kTabs = "qel://localhost/tabs.html";
  const std::string kSettings = "qel://localhost/settings.html";
  const std::string kRegister = "qel://localhost/register.html";

  // Leaves three windows: main with its tab bar chrome-main and tab-1, then settings and register,
  // each with one web view that bears the window's own label. The tests address views by these
  // labels.
  void SetUp() override {
    TabsWorld::SetUp();
    // The policy is built from the program's own capability table, so a changed grant there can
    // change the results below.
    app.set_page_policy(
        app::page_call_policy(std::make_shared<const manifest::CapabilityTable>(manifest::build_capability_table())));
    app.set_invoke_handler(app::command_handler(app));
    make_window("main", kCompany + "/odoo/a");  // chrome-main, tab-1
    for (const char* label : {"settings", "register"}) {
      shell::WindowSpec w;
      w.label = label;
      auto window = app.create_window(w);
      ASSERT_TRUE(window);
      shell::WebViewSpec v;
      v.label = label;
      v.url = std::string("/") + label + ".html";
      ASSERT_TRUE((*window)->add_webview(v));
    }
  }

  // Sends one call as if the given document were loaded in the given view, whatever the view
  // really shows; that is how tests put a foreign page into a trusted label. The bridge's answer
  // has two layers: an empty outer value means no reply at all and fails the test, while a refusal
  // is a reply that carries an error.
  support::Result<Json> send(const std::string& view, const std::string& document, const std::string& command,
                             Json args = Json::object()) {
    // A case written with {} for its args holds a JSON null, which the parser would refuse before
    // the policy was ever asked.
    if (args.is_null()) args = Json::object();
    const Json request = {{"id", 1}, {"command", command}, {"args", std::move(args)}};
    auto r = app.bridge(view, document, request.dump());
    EXPECT_TRUE(r) << command << " got no answer";
    return r ? *r : support::Err("no answer");
  }
  // Counts refusals logged so far; tests compare it before and after a call, or expect zero.
  std::size_t acl_lines() { return log_tagged("acl").size(); }
};

// Listening answers with the handler's number, and that number is the eventId that ends it. Once
// an event's last handler is gone its name must go too, as the empty map shows.
TEST_F(Bridge, BuiltInOperationsOfOurOwnPages) {
  auto listened = send("chrome-main", kTabs, "plugin:event|listen", {{"event", "tabs:changed"}, {"handler", 4}});
  ASSERT_TRUE(listened) << listened.error();
  EXPECT_EQ(*listened, 4);
  EXPECT_EQ(app.fake_webview("chrome-main")->listeners().at("tabs:changed"), (std::set<std::uint64_t>{4}));
  ASSERT_TRUE(send("chrome-main", kTabs, "plugin:event|unlisten", {{"event", "tabs:changed"}, {"eventId", 4}}));
  EXPECT_TRUE(app.fake_webview("chrome-main")->listeners().empty());

  ASSERT_TRUE(send("settings", kSettings, "plugin:clipboard-manager|write_text", {{"text", "تشخيص"}}));
  EXPECT_EQ(app.clipboard(), (std::vector<std::string>{"تشخيص"}));

  ASSERT_TRUE(send("register", kRegister, "plugin:window|hide"));
  EXPECT_FALSE(*app.fake_window("register")->is_visible());
  EXPECT_FALSE(app.fake_window("register")->destroyed());
  // The window is held before the call so that its destroyed flag can still be read after closing.
  // Hiding, tested just above, must leave the window alive.
  auto settings = app.fake_window("settings");
  ASSERT_TRUE(send("settings", kSettings, "plugin:window|close"));
  EXPECT_TRUE(settings->destroyed());
  EXPECT_EQ(acl_lines(), 0u);
}

// Covers a missing argument, wrong types, a negative and a fractional number, and an event name
// one byte over the limit. The calls come from the tab bar's own page, so the "invalid args"
// prefix shows that they got past the policy and failed on their arguments.
TEST_F(Bridge, BuiltInArgumentsAreTypeChecked) {
  struct Case {
    const char* key;
    Json args;
  } cases[] = {
      {"plugin:event|listen", Json::object()},
      {"plugin:event|listen", {{"event", 5}, {"handler", 1}}},
      {"plugin:event|listen", {{"event", "tabs:changed"}, {"handler", -1}}},
      {"plugin:event|listen", {{"event", "tabs:changed"}, {"handler", "1"}}},
      {"plugin:event|listen", {{"event", std::string(shell::kMaxEventNameBytes + 1, 'e')}, {"handler", 1}}},
      {"plugin:event|unlisten", {{"event", "tabs:changed"}, {"eventId", 1.5}}},
      {"plugin:clipboard-manager|write_text", {{"text", Json::array()}}},
  };
  for (const auto& c : cases) {
    auto r = send("chrome-main", kTabs, c.key, c.args);
    ASSERT_FALSE(r) << c.key << " " << c.args.dump();
    EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
  }
  // A refused call must leave nothing behind, not even a partly registered listener.
  EXPECT_TRUE(app.fake_webview("chrome-main")->listeners().empty());
  EXPECT_TRUE(app.clipboard().empty());
}

// All listeners share one event name, so the limit has to count handlers and not distinct names.
// Handlers 0 to the limit minus one are accepted; the next is refused with an error.
TEST_F(Bridge, ADocumentHoldsABoundedNumberOfListeners) {
  for (std::uint64_t i = 0; i < shell::kMaxListenersPerDocument; ++i)
    ASSERT_TRUE(send("chrome-main", kTabs, "plugin:event|listen", {{"event", "e"}, {"handler", i}}));
  auto over = send("chrome-main", kTabs, "plugin:event|listen", {{"event", "e"}, {"handler", 99999}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "too many event listeners");
}

TEST_F(Bridge, RefusalsAnswerWithATextLogALineAndRunNothing) {
  const std::string company = kCompany + "/odoo/a";
  struct Case {
    std::string view, document, key;
    Json args;
    std::string error;
    // Whether the refusal writes an "acl" line. Policy refusals do; a granted operation that does
    // not exist answers "not found" and logs nothing.
    bool logged;
  } cases[] = {
      // a company page calling a built-in operation the table does not grant
      {"tab-1", company, "plugin:autostart|enable", {}, "Command plugin:autostart|enable not allowed by ACL", true},
      {"tab-1",
       company,
       "plugin:clipboard-manager|read_text",
       {},
       "Command plugin:clipboard-manager|read_text not allowed by ACL",
       true},
      {"tab-1",
       company,
       "plugin:window|set_title",
       {{"value", "x"}},
       "Command plugin:window|set_title not allowed by ACL",
       true},
      // granted, but nothing of ours calls it, so it is not there at all
      {"tab-1", company, "plugin:updater|check", {}, "command plugin:updater|check not found", false},
      {"tab-1", company, "plugin:tray|set_tooltip", {}, "command plugin:tray|set_tooltip not found", false},
      {"tab-1", company, "plugin:path|resolve_directory", {}, "command plugin:path|resolve_directory not found", false},
      // a company page calling a local-only command
      {"tab-1",
       company,
       "save_settings",
       {{"serverUrl", "https://staging-erp.qelvora-group.test"},
        {"deviceKey", "k"},
        {"agentEnabled", true},
        {"autostart", false}},
       "command save_settings is not allowed for this page",
       true},
      {"tab-1", company, "tab_new", {}, "command tab_new is not allowed for this page", true},
      // pages of any other origin: not even the two commands of company pages
      {"tab-1",
       "https://evil.test/x",
       "tab_report_title",
       {{"title", "T"}},
       "command tab_report_title is not allowed for this page",
       true},
      {"tab-1",
       "http://erp.qelvora-group.test/",
       "tab_report_title",
       {{"title", "T"}},
       "command tab_report_title is not allowed for this page",
       true},
      {"tab-1",
       "https://erp.qelvora-group.test.evil.test/",
       "ai_capture_window",
       {},
       "command ai_capture_window is not allowed for this page",
       true},
      {"tab-1",
       "about:blank",
       "plugin:event|listen",
       {{"event", "e"}, {"handler", 1}},
       "Command plugin:event|listen not allowed by ACL",
       true},
      // the origin is the sending document's: a tab bar whose document is remote is not a local page
      {"chrome-main", "https://evil.test/", "get_status", {}, "command get_status is not allowed for this page", true},
      {"chrome-main",
       "https://erp.qelvora-group.test/",
       "get_status",
       {},
       "command get_status is not allowed for this page",
       true},
      {"settings",
       "https://evil.test/",
       "plugin:window|close",
       {},
       "Command plugin:window|close not allowed by ACL",
       true},
  };
  for (const auto& c : cases) {
    // Counted afresh for each case, since the log keeps the lines of earlier ones.
    const auto before = acl_lines();
    auto r = send(c.view, c.document, c.key, c.args);
    ASSERT_FALSE(r) << c.key << " from " << c.document;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(acl_lines(), before + (c.logged ? 1 : 0)) << c.key;
    if (c.logged) {
      // The line names the call, the view, the view's window and the document's origin, with "-"
      // where there is none, as for about:blank.
      EXPECT_EQ(log_tagged("acl").back().second,
                "رُفض نداء الصفحة " + c.key + " من " + c.view + " في " + app.fake_webview(c.view)->window_label() +
                    " (" + (shell::origin_of(c.document).empty() ? "-" : shell::origin_of(c.document)) + ")");
    }
  }
  // These checks look for effects of the refused calls: the last case would have closed settings,
  // save_settings would have changed the server to the staging address, and tab_new would have
  // added a tab.
  EXPECT_FALSE(app.fake_window("settings")->destroyed());
  EXPECT_EQ(core::load_config().server_url, "https://erp.qelvora-group.test");
  // Gives work that a wrongly admitted command had handed to another thread or to the loop time to
  // finish before the tabs are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  app.pump();
  EXPECT_EQ(tab_labels("main"), (std::vector<std::string>{"tab-1"}));
}

// The reported "Sales - Odoo" is stored as "Sales", without its site suffix. The second call comes
// from the staging host through the same view: both company origins are granted listening.
TEST_F(Bridge, CompanyPagesReachTheirTwoCommandsAndTheGrantedOperations) {
  auto titled = send("tab-1", kCompany + "/odoo/a", "tab_report_title", {{"title", "Sales - Odoo"}});
  ASSERT_TRUE(titled) << titled.error();
  EXPECT_EQ(tabs::window_tabs(app, "main")->tabs[0].title, "Sales");
  EXPECT_TRUE(send("tab-1", "https://staging-erp.qelvora-group.test/x", "plugin:event|listen",
                   {{"event", "e"}, {"handler", 1}}));
  EXPECT_EQ(acl_lines(), 0u);
}

TEST_F(Bridge, OfTheGrantedOperationsOnlyThoseOurPagesCallExist) {
  const std::set<std::string> ours = {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|close",
                                      "plugin:window|hide", "plugin:clipboard-manager|write_text"};
  // Walks the real table, so an operation granted later is covered too. If it is then implemented,
  // it has to be added to the set above or this test fails.
  for (const auto& [key, rules] : manifest::build_capability_table().grants) {
    if (ours.contains(key)) continue;
    // Granted to this page, so only the missing operation can refuse it.
    auto r = send("tab-1", kCompany + "/odoo/a", key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), "command " + key + " not found");
  }
  // No refusal was logged, so the policy let every one of these calls through and the lookup alone
  // turned them down.
  EXPECT_EQ(acl_lines(), 0u);
  app.pump();
  EXPECT_TRUE(app.notifications().empty());
  EXPECT_TRUE(app.clipboard().empty());
}

TEST_F(Bridge, MalformedRequestsGetAnErrorAndTheProgramGoesOn) {
  const std::vector<std::string> texts = {R"({"kind":0})",
                                          "{",
                                          "[]",
                                          R"({"command":"tab_new","args":[]})",
                                          R"({"command":"x","args":{"a":)" + nested_array(200000) + "}}",
                                          std::string(shell::kMaxBridgeRequestBytes + 1, ' ')};
  for (const auto& text : texts) {
    auto r = app.bridge("tab-1", kCompany + "/", text);
    // Even unreadable text gets an answer: the outer value is present and the error sits in the
    // inner one.
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_TRUE(r->error().starts_with("malformed request")) << r->error();
  }
  // A valid call after all the bad ones shows that the bridge still works.
  EXPECT_TRUE(send("chrome-main", kTabs, "tab_list"));
}

TEST_F(Bridge, WithoutAPolicyEveryCallIsRefused) {
  // Takes away the policy set in SetUp. Without one the default is to refuse, even for the
  // program's own tab bar.
  app.set_page_policy(nullptr);
  auto r = send("chrome-main", kTabs, "tab_list");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "command tab_list is not allowed for this page");
}

}  // namespace
