#include <gtest/gtest.h>

#include "platform/setup.h"
#include "support/platform_setup.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/page_capture.h"
#include "core/agent_status.h"
#include "core/settings.h"
#include "core/shortcut_note.h"
#include "manifest/commands.h"
#include "manifest/identity.h"
#include "manifest/scripts.h"
#include "support/files.h"
#include "support/tabs_world.h"
#include "tabs/page_command_codec.h"
#include "tabs/page_commands.h"

namespace {

using shell::Json;
using testsupport::kCompany;
using testsupport::LogEntry;
using testsupport::TabsWorld;

TEST(CommandTable, CompanyCallersAndExactNames) {
  std::vector<std::string> company;
  for (const auto& c : app::command_table())
    if (c.company_pages) company.emplace_back(c.name);
  EXPECT_EQ(company, (std::vector<std::string>{"tab_report_title", "page_command", "ai_capture_window"}));
  for (const char* miss : {"Tab_list", "tab_list ", "", "tab-list"})
    EXPECT_EQ(app::find_command(miss), nullptr) << miss;
}

TEST(CommandTable, ArgumentTypesTable) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
  } cases[] = {
      {"tab_close_at", {{"index", 2}}, true},
      {"tab_close_at", {{"index", -1}}, false},
      {"tab_close_at", {{"index", 1.5}}, false},
      {"tab_close_at", {{"index", "2"}}, false},
      {"tab_close_at", {{"index", nullptr}}, false},
      {"tab_close_at", Json::object(), false},
      {"tab_close_at", Json::parse(R"({"index": 1.0})"), false},
      {"tab_close_at", Json::parse(R"({"index": 1e2})"), false},
      {"tab_close_at", Json::parse(R"({"index": 18446744073709551615})"), true},
      {"tab_context_menu", {{"index", 0}, {"x", 10.5}, {"y", 3}}, true},
      {"tab_context_menu", {{"index", 0}, {"x", "10"}, {"y", 3}}, false},
      {"tab_cycle", {{"forward", "true"}}, false},
      {"tab_cycle", {{"forward", false}}, true},
      {"save_settings", {{"serverUrl", ""}, {"deviceKey", ""}, {"agentEnabled", true}}, false},
      {"tab_new", {{"anything", 1}}, true},
  };
  for (const auto& c : cases) {
    auto r = app::read_args(*app::find_command(c.command), c.args);
    EXPECT_EQ(r.has_value(), c.ok) << c.command << " " << c.args.dump();
  }
  auto missing = app::read_args(*app::find_command("tab_cycle"), Json::object());
  EXPECT_NE(missing.error().find("`forward`"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("tab_cycle"), std::string::npos) << missing.error();
}

// Every command name that a script or page sends is one the table has, on the road it is sent by:
// a name renamed on one side only fails here, not as "unknown command" in a user's log.
TEST(CommandTable, ScriptsAndPagesSendOnlyTheTablesNames) {
  namespace mc = manifest::commands;
  using Accepts = bool (*)(std::string_view);
  const Accepts by_bridge_from_company = [](std::string_view n) {
    const auto* c = mc::find(n);
    return c && mc::on_invoke_road(c->road) && c->callers == mc::Callers::CompanyPagesToo;
  };
  // The page layer's invoke() sends a page command by name, and any other name by the bridge.
  const Accepts by_page_name = [](std::string_view n) {
    const auto* c = mc::find(n);
    if (c && mc::sent_by_name(c->road)) return true;
    return c && mc::on_invoke_road(c->road) && c->callers == mc::Callers::CompanyPagesToo;
  };
  const Accepts by_wire = [](std::string_view n) {
    for (const auto& c : mc::kCommands)
      if (mc::on_page_road(c.road) && c.wire == n) return true;
    return false;
  };
  const Accepts by_bridge = [](std::string_view n) {
    const auto* c = mc::find(n);
    return c && mc::on_invoke_road(c->road);
  };
  const std::string page(manifest::script_text("injected.js"));
  const std::string strip(manifest::script_text("tabs_strip.js"));
  const std::string own_pages = testsupport::read_file(std::string(QEL_SOURCE_DIR) + "/dist/settings.html") +
                                testsupport::read_file(std::string(QEL_SOURCE_DIR) + "/dist/register.html");
  // The text of MODE_COMMAND: the page names a routed link is sent by.
  std::smatch modes;
  ASSERT_TRUE(std::regex_search(page, modes, std::regex(R"(var MODE_COMMAND = \{[^}]*\}[^\n]*\n[^\n]*)")));
  const std::string routed = modes.str();
  struct Case {
    const char* how;
    const std::string& text;
    std::string pattern;  // its first group is the name
    Accepts accepts;
  } cases[] = {
      {"the page layer's own bridge calls", page, R"(core\.invoke\('(\w+)')", by_bridge_from_company},
      {"the page layer's invoke()", page, R"([^.\w]invoke\('(\w+)')", by_page_name},
      {"the page layer's routed links", routed, R"('(\w+)')", by_page_name},
      {"the page layer's own wire commands", page, R"(sendCommand\(\{ c: '(\w+)')", by_wire},
      {"the tab bar", strip, R"((?:send\(|command: )'(\w+)')", by_bridge},
      {"the settings and registration pages", own_pages, R"([^.\w]invoke\('(\w+)')", by_bridge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    std::set<std::string> names;
    const std::regex re(c.pattern);
    for (auto it = std::sregex_iterator(c.text.begin(), c.text.end(), re); it != std::sregex_iterator(); ++it)
      names.insert((*it)[1].str());
    // A pattern that finds nothing no longer reads the script: it would pass whatever the names.
    EXPECT_FALSE(names.empty());
    for (const auto& name : names) EXPECT_TRUE(c.accepts(name)) << name;
  }
}

class Dispatcher : public TabsWorld {
 protected:
  void SetUp() override {
    TabsWorld::SetUp();
    app.set_invoke_handler(app::command_handler(app));
    make_window("main", kCompany + "/odoo/a");
    add_tabs("main", 2);
    tabs::activate_tab(app, "main", 1);
  }
  std::optional<support::Result<Json>> call(const std::string& command, Json args, const std::string& webview,
                                            const std::string& window, const std::string& origin) {
    return app.invoke({command, std::move(args), webview, window, origin});
  }
  std::optional<support::Result<Json>> from_bar(const std::string& command, Json args = Json::object()) {
    return call(command, std::move(args), "chrome-main", "main", "qel://localhost");
  }
  std::optional<support::Result<Json>> from_tab(const std::string& command, Json args = Json::object(),
                                                const std::string& origin = kCompany) {
    return call(command, std::move(args), "tab-2", "main", origin);
  }
};

// Arguments every command accepts: a value of each argument's type, and where the command looks at
// the value, one it takes.
Json valid_args(const app::CommandSpec& spec) {
  static const std::map<std::string_view, Json> kChosen = {
      {"tab_navigate", {{"action", "reload"}}},
      {"tab_open_url", {{"url", kCompany + "/odoo/x"}}},
      {"open_external", {{"url", "https://example.test/x"}}},
      {"save_settings", {{"serverUrl", "https://staging-erp.qelvora-group.test"}, {"deviceKey", "k-1"}}},
      {"enroll_device", {{"deviceName", "desk 4"}}},
  };
  Json args = Json::object();
  for (const auto& a : spec.args) {
    switch (a.type) {
      case app::ArgType::Text: args[a.name] = "x"; break;
      case app::ArgType::Boolean: args[a.name] = true; break;
      case app::ArgType::Unsigned: args[a.name] = 1; break;
      case app::ArgType::Number: args[a.name] = 2.5; break;
    }
  }
  if (auto it = kChosen.find(spec.name); it != kChosen.end()) args.update(it->second);
  return args;
}

// Every entry of the table answers: a direct command inside the call, a deferred one at once and
// then its step runs on the loop, an asynchronous one from its task. None is refused by the bridge.
TEST_F(Dispatcher, EveryCommandAnswers) {
  // The server's port has nobody behind it, so the network commands answer at once.
  std::filesystem::create_directories(data_dir());
  auto handler = app::command_handler(app);
  for (const auto& spec : app::command_table()) {
    const std::string name(spec.name);
    SCOPED_TRACE(name);
    std::ofstream(core::config_path()) << R"({"server_url":"http://127.0.0.1:9/","device_key":"k-1"})";
    auto answer = std::make_shared<std::promise<support::Result<Json>>>();
    auto got = answer->get_future();
    handler({name, valid_args(spec), "chrome-main", "main", "qel://localhost"},
            [answer](support::Result<Json> r) { answer->set_value(std::move(r)); });
    const bool at_once = got.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    switch (spec.kind()) {
      case app::CommandKind::Direct: ASSERT_TRUE(at_once); break;
      case app::CommandKind::Deferred:
        ASSERT_TRUE(at_once);
        EXPECT_EQ(*got.get(), nullptr);
        EXPECT_TRUE(pump_posted()) << "its step never ran";
        continue;
      case app::CommandKind::Asynchronous:
        ASSERT_TRUE(pump_until([&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                               std::chrono::seconds(30)));
        break;
    }
    const auto r = got.get();
    if (!r) {
      EXPECT_FALSE(r.error().starts_with("command ")) << r.error();
    }
  }
  // The window capture runs on a thread of its own; its outcome reaches the loop before the world goes.
  EXPECT_TRUE(pump_until([] { return !app::page_capture_running(); }, std::chrono::seconds(30)));
  app.pump();
}

TEST_F(Dispatcher, UnknownNamesAreNotFound) {
  for (const char* name : {"TAB_LIST", "tab_list ", "nope"}) {
    auto r = from_bar(name);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), "command " + std::string(name) + " not found");
  }
}

TEST_F(Dispatcher, TabListFromABarAndFromAWindowWithoutTabs) {
  auto r = from_bar("tab_list");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((**r)["active"], 1);
  EXPECT_EQ((**r)["tabs"].size(), 3u);
  EXPECT_EQ((**r)["tabs"][2]["label"], "tab-3");
  const auto line = log_tagged("tab").back().second;
  EXPECT_TRUE(line.starts_with("الشريط طلب القائمة (main) — عدد 3 · ")) << line;
  auto settings = call("tab_list", Json::object(), "settings", "settings", "qel://localhost");
  EXPECT_EQ(**settings, (Json{{"tabs", Json::array()}, {"active", 0}}));
  EXPECT_TRUE(log_tagged("tab").back().second.starts_with("الشريط طلب القائمة (settings) — عدد 0 · "));
}

// The bridge carries the navigation channel's payload to the same decoder: the same log lines, the
// same refusals of a bad or oversized payload, and nothing for a page that is no tab.
TEST_F(Dispatcher, PageCommandsByTheBridgeRunAsByNavigation) {
  const auto before = tabs::window_tabs(app, "main")->tabs.size();
  auto sent = from_tab("page_command", {{"d", "eyJjIjoidGFiX25ldyJ9"}});  // {"c":"tab_new"}, URL-safe form
  ASSERT_TRUE(sent && *sent) << (sent ? sent->error() : "no answer");
  ASSERT_TRUE(pump_until([&] { return tabs::window_tabs(app, "main")->tabs.size() == before + 1; }));
  EXPECT_EQ(log_tagged("cmd").back().second, "من الصفحة: tab_new (main)");
  EXPECT_TRUE(log_tagged("nav").empty()) << "no navigation was made";

  struct Case {
    std::string d;
    const char* line;
  } bad[] = {
      {"Pj4+PiJ9 x", tabs::texts::kBadEncoding},
      {std::string(tabs::kMaxPageCommandPayload + 4, 'A'), tabs::texts::kTooLarge},
      {"ew", tabs::texts::kBadJson},  // "{"
  };
  for (const auto& c : bad) {
    ASSERT_TRUE(from_tab("page_command", {{"d", c.d}}));
    EXPECT_EQ(log_tagged("cmd").back().second, c.line) << c.d.substr(0, 20);
  }
  const auto lines = log_tagged("cmd").size();
  ASSERT_TRUE(from_bar("page_command", {{"d", "eyJjIjoidGFiX25ldyJ9"}}));
  app.pump();
  EXPECT_EQ(log_tagged("cmd").size(), lines);
  EXPECT_EQ(tabs::window_tabs(app, "main")->tabs.size(), before + 1);
}

TEST_F(Dispatcher, CallerRuleTable) {
  struct Case {
    std::string command;
    std::string webview, origin;
    bool served;
  } cases[] = {
      {"tab_report_title", "tab-2", kCompany, true},
      {"tab_report_title", "tab-2", "https://staging-erp.qelvora-group.test", true},
      // the company's own commands only from the company hosts over https, on the default port
      {"tab_report_title", "tab-2", "https://evil.test", false},
      {"tab_report_title", "tab-2", "http://erp.qelvora-group.test", false},
      {"tab_report_title", "tab-2", "https://erp.qelvora-group.test:8443", false},
      {"tab_report_title", "tab-2", "", false},
      {"page_command", "tab-2", "https://evil.test", false},
      {"page_command", "tab-2", "http://erp.qelvora-group.test", false},
      {"ai_capture_window", "tab-2", "https://evil.test", false},
      {"ai_capture_window", "tab-2", "http://staging-erp.qelvora-group.test", false},
      {"get_status", "tab-2", kCompany, false},
      {"clear_key", "tab-2", kCompany, false},
      {"tab_new", "tab-2", kCompany, false},
      // a tab is a company page whatever it shows, the local origin included
      {"tab_new", "tab-2", "qel://localhost", false},
      // origins compare exactly, never by prefix
      {"get_status", "chrome-main", "qel://localhost.evil.test", false},
      {"get_status", "chrome-main", "qel://localhost:1", false},
      {"get_status", "chrome-main", "https://localhost", false},
      {"get_status", "chrome-main", "qel://localhost", true},
      {"get_status", "settings", "qel://localhost", true},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, {{"title", "T"}}, c.webview, "main", c.origin);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->has_value(), c.served) << c.command << " " << c.webview << " " << c.origin;
    if (!c.served) {
      EXPECT_EQ(r->error(), "command " + c.command + " is not allowed for this page");
      // every refusal leaves a line naming the command, the web view and the page's origin
      const auto line = log_tagged("acl").back().second;
      EXPECT_EQ(line, "رُفض نداء الصفحة " + c.command + " من " + c.webview + " في main (" +
                          (c.origin.empty() ? "-" : c.origin) + ")");
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(app.pump(), 0);  // the refused tab_new started nothing
}

TEST_F(Dispatcher, ReportedTitleIsTheTabsTitle) {
  auto r = from_tab("tab_report_title", {{"title", "Sales - Odoo"}});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, nullptr);
  EXPECT_EQ(tabs::window_tabs(app, "main")->tabs[1].title, "Sales");
  EXPECT_EQ(*app.fake_window("main")->title(), std::string("Sales \xE2\x80\x94 QEL Desktop ") + manifest::kVersion);
}

TEST_F(Dispatcher, DeferredCommandsAnswerFirstAndRunLater) {
  auto r = from_bar("tab_close_at", {{"index", 0}});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, nullptr);
  EXPECT_EQ(tab_labels("main").size(), 3u);  // not yet: the step waits for the loop
  ASSERT_TRUE(pump_posted());
  EXPECT_EQ(tab_labels("main"), (std::vector<std::string>{"tab-2", "tab-3"}));
  from_bar("tab_cycle", {{"forward", true}});
  ASSERT_TRUE(pump_posted());
  EXPECT_EQ(active("main"), 1u);
  from_bar("tab_navigate", {{"action", "reload"}});
  ASSERT_TRUE(pump_posted());
  EXPECT_EQ(app.fake_webview("tab-3")->evals().back(), "location.reload()");
}

TEST_F(Dispatcher, ArgumentErrorsStartNothing) {
  for (const Json& bad : {Json{{"index", -1}}, Json{{"index", 1.5}}, Json{{"index", "2"}}}) {
    auto r = from_bar("tab_close_at", bad);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_NE(r->error().find("`index`"), std::string::npos);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(app.pump(), 0);
  EXPECT_EQ(tab_labels("main").size(), 3u);
}

TEST_F(Dispatcher, DeferredWorkRefusedByAClosingLoopIsLogged) {
  app.close_loop();
  auto r = from_bar("tab_new");
  ASSERT_TRUE(r && *r);
  ASSERT_TRUE(pump_until([&] { return !log_tagged("ui").empty(); }));
  EXPECT_EQ(log_tagged("ui").back().second, app::dispatch_texts::kDeferFailed);
}

TEST_F(Dispatcher, IpcErrorsAreLoggedUnderTheCallersTag) {
  from_bar("report_ipc_error", {{"source", "strip/render"}, {"message", "boom"}});
  call("report_ipc_error", {{"source", "settings/save"}, {"message", "x"}}, "settings", "settings", "qel://localhost");
  EXPECT_EQ(log_tagged("strip").back(), (LogEntry{"strip", "chrome-main/strip/render: boom"}));
  EXPECT_EQ(log_tagged("IPC").back(), (LogEntry{"IPC", "settings/settings/save: x"}));
}

TEST_F(Dispatcher, OpenExternalOnlyOpensWebUrls) {
  for (const char* refused : {"mailto:a@b.test", "file:///etc/passwd", "javascript:1"}) {
    auto r = from_bar("open_external", {{"url", refused}});
    EXPECT_EQ(r->error(), app::dispatch_texts::kExternalRefused) << refused;
  }
  EXPECT_EQ(log_tagged("window").size(), 3u);
  EXPECT_EQ(log_tagged("window").back().second, app::dispatch_texts::kExternalRefusedLog);
  auto ok = from_bar("open_external", {{"url", "  https://example.test/x  "}});
  EXPECT_TRUE(ok && *ok);
  EXPECT_EQ(app.opened_uris(), (std::vector<std::string>{"https://example.test/x"}));
}

TEST_F(Dispatcher, SettingsSummaryKeyHintTable) {
  struct Case {
    std::string key;
    bool has_key;
    std::string hint;
  } cases[] = {
      {"  abc  ", true, ""},
      {"abcd", true,
       "\xE2\x80\xA6"
       "abcd"},
      {"  secret-key-1234 ", true,
       "\xE2\x80\xA6"
       "1234"},
      {"أبجده", true,
       "\xE2\x80\xA6"
       "بجده"},
      {"   ", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    core::AgentConfig config;
    config.device_key = c.key;
    ASSERT_TRUE(core::save_config(config));
    auto r = from_bar("get_settings");
    ASSERT_TRUE(r && *r) << c.key;
    EXPECT_EQ((**r)["has_key"], c.has_key) << c.key;
    EXPECT_EQ((**r)["key_hint"], c.hint) << c.key;
    EXPECT_EQ((**r)["version"], manifest::kVersion);
    EXPECT_EQ((**r)["server_url"], "https://erp.qelvora-group.test");
  }
}

TEST_F(Dispatcher, ClearKeyKeepsTheRestOfTheSettings) {
  core::AgentConfig config;
  config.server_url = "https://staging-erp.qelvora-group.test";
  config.device_key = "k-123456";
  config.agent_enabled = true;
  config.device_name = "desk 4";
  config.autostart = false;
  ASSERT_TRUE(core::save_config(config));
  auto r = from_bar("clear_key");
  ASSERT_TRUE(r && *r);
  const auto after = core::load_config();
  EXPECT_EQ(after.device_key, "");
  EXPECT_FALSE(after.agent_enabled);
  EXPECT_EQ(after.server_url, config.server_url);
  EXPECT_EQ(after.device_name, "desk 4");
  EXPECT_FALSE(after.autostart);
  EXPECT_EQ((**from_bar("get_settings"))["has_key"], false);

  // A stored key that does not open here goes as well.
  {
    std::ofstream(core::config_path(), std::ios::binary) << R"({"device_key":"qelp1:f:AAAA","agent_enabled":true})";
  }
  ASSERT_TRUE(from_bar("clear_key"));
  const std::string text = testsupport::read_file(core::config_path());
  EXPECT_EQ(core::parse_config(text).device_key, "") << text;
}

TEST_F(Dispatcher, SaveSettingsReadsAllFourBeforeSavingAnything) {
  core::AgentConfig config;
  config.device_key = "old-key";
  ASSERT_TRUE(core::save_config(config));
  auto partial = from_bar("save_settings", {{"serverUrl", "https://staging-erp.qelvora-group.test"},
                                            {"deviceKey", "new"},
                                            {"agentEnabled", true}});
  EXPECT_NE(partial->error().find("`autostart`"), std::string::npos);
  EXPECT_EQ(core::load_config(), config);
  auto refused = from_bar("save_settings", {{"serverUrl", "http://erp.qelvora-group.test"},
                                            {"deviceKey", "new"},
                                            {"agentEnabled", true},
                                            {"autostart", false}});
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(core::load_config(), config);
  auto saved = from_bar("save_settings", {{"serverUrl", " https://STAGING-erp.qelvora-group.test/odoo/ "},
                                          {"deviceKey", "new-key"},
                                          {"agentEnabled", true},
                                          {"autostart", false}});
  ASSERT_TRUE(saved && *saved) << saved->error();
  EXPECT_EQ(core::load_config().server_url, "https://staging-erp.qelvora-group.test");
  EXPECT_EQ(core::load_config().device_key, "new-key");
}

// The agent's record, then what the desktop kept of the shortcuts (the settings window shows both).
TEST_F(Dispatcher, StatusIsTheAgentsRecordInItsJsonFormAndTheShortcutsNote) {
  core::update_agent_status(
      [](core::AgentStatus& s) { s = {true, "policy", "2026-01-02 03:04:05", "", 7, 2, 1, "network: down"}; });
  core::set_shortcut_note("in windows only: Ctrl+Shift+S");
  auto r = from_bar("get_status");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (Json{{"enabled", true},
                       {"last_reason", "policy"},
                       {"last_config_poll", "2026-01-02 03:04:05"},
                       {"last_upload", ""},
                       {"uploaded_count", 7},
                       {"queued_count", 2},
                       {"dropped_count", 1},
                       {"last_error", "network: down"},
                       {"capture_permission", ""},
                       {"shortcuts_note", "in windows only: Ctrl+Shift+S"}}));
  // The page shows no "running" while the desktop's permission is why no shots come.
  testsupport::ScopedPlatformSetup platform_texts;
  struct Case {
    std::string last_error;
    const char* permission;
  };
  for (const Case& c : {Case{platform::texts().permission_refused + " (where to undo it)", "refused"},
                        Case{platform::texts().waiting_for_permission, "waiting"},
                        Case{platform::texts().question_expired, "waiting"}}) {
    core::update_agent_status([&](core::AgentStatus& s) { s.last_error = c.last_error; });
    EXPECT_EQ((**from_bar("get_status"))["capture_permission"], c.permission) << c.last_error;
  }
  core::update_agent_status([](core::AgentStatus& s) { s = {}; });
  core::set_shortcut_note("");
}

// A page that calls an asynchronous command in a loop gets refusals beyond the bound, never a
// thread per call; once the tasks have ended, calls are taken again.
TEST_F(Dispatcher, AsynchronousCallsRunningAtOnceAreBounded) {
  auto handler = app::command_handler(app);
  // Shared with the tasks: a failed check must not leave them answering into the test's frame.
  struct Answers {
    std::mutex mu;
    std::vector<support::Result<Json>> got;
    std::size_t size() {
      std::lock_guard lock(mu);
      return got.size();
    }
  };
  auto answers = std::make_shared<Answers>();
  auto send = [&] {
    // The cookie read of each task waits for the loop, which this test pumps only later.
    handler({"enrollment_info", Json::object(), "register", "register", "qel://localhost"},
            [answers](support::Result<Json> r) {
              std::lock_guard lock(answers->mu);
              answers->got.push_back(std::move(r));
            });
  };
  const std::size_t sent = app::kMaxRunningTasks + 24;
  for (std::size_t i = 0; i < sent; ++i) send();
  {
    std::lock_guard lock(answers->mu);
    EXPECT_EQ(answers->got.size(), 24u);
    for (const auto& a : answers->got) EXPECT_EQ(a.error(), "command enrollment_info refused: too many calls at once");
  }
  ASSERT_TRUE(pump_until([&] { return answers->size() >= sent; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  send();
  ASSERT_TRUE(pump_until([&] { return answers->size() == sent + 1; }));
  std::lock_guard lock(answers->mu);
  EXPECT_TRUE(answers->got.back()) << answers->got.back().error();
}

TEST_F(Dispatcher, LogTailIsAnsweredFromItsOwnTask) {
  auto r = from_bar("read_log_tail");
  ASSERT_TRUE(r && *r);
  EXPECT_NE((**r).get<std::string>().find("tab-1"), std::string::npos);
}

}  // namespace
