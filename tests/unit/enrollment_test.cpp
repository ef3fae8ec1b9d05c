// Enrolment, enrolment information, device status and the connection test against the fake
// company server, called as the pages call them, with the cookie store of a fake shell.
#include <gtest/gtest.h>
#include <sodium.h>

#include <future>
#include <thread>

#include "agent/enrollment.h"
#include "app/dispatcher.h"
#include "app/feature_links.h"
#include "core/address_rules.h"
#include "core/link_texts.h"
#include "core/settings.h"
#include "manifest/identity.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/fill.h"
#include "support/tabs_world.h"
#include "tabs/tool_windows.h"

namespace {

using nlohmann::json;
using shell::Json;
using testsupport::from_base64;
using testsupport::read_file;
namespace T = agent::enroll_texts;

// The fixture behind these tests: a fake shell whose commands run the real enrolment code against
// a local server. Settings, environment, cookies and server records are set afresh for each test,
// while the server itself is shared by the suite. Tests go through call() where they can, because
// it pumps the loop and keeps the answers that TearDown searches for leaked keys.
class Enrollment : public testsupport::TabsWorld {
 protected:
  // Holds the onboarding object that the tests drive directly. SetUp replaces it, so an offer
  // already made in one test does not silence the next.
  app::FeatureLinks links;
  // One server serves the whole suite. release() hands the object over to the raw static pointer,
  // which TearDownTestSuite deletes.
  static void SetUpTestSuite() { server_ = testsupport::FakeServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The base class goes first, as it provides the home, the environment and the app used below.
  void SetUp() override {
    TabsWorld::SetUp();
    ASSERT_TRUE(server_) << "the fake server did not start";
    // Clears the records and devices of the test before. The tests expect their first device to be
    // number 41 and count requests from zero.
    server_->reset();
    // Stored addresses are checked before anything is sent to them, so the local server has to be
    // admitted first. TearDown withdraws this with an empty address.
    core::admit_test_server(server_->base_url());
    // A proxy from the developer's shell could divert the requests. QEL_NO_ONBOARD has to be
    // removed, not blanked, because even an empty value turns the offer off.
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "QEL_NO_ONBOARD"})
      home.env().set(name, std::nullopt);
    // These two names decide the fingerprint that the enrolment test compares as a literal, and
    // DESK-7 is also the suggested device name.
    home.env().set("COMPUTERNAME", "DESK-7");
    home.env().set("USERNAME", "omar");
    links = app::link_features();  // an onboarding of this test's own
    app.set_invoke_handler(app::command_handler(app));
    // An ofstream does not create directories, so this comes before write_settings.
    std::filesystem::create_directories(data_dir());
    write_settings("");
  }

  // Runs its checks after every test of the fixture, whatever the test was about: a key the server
  // issued may not turn up in the log, the settings file, the answers to the pages or the
  // notifications. It has to finish reading before the base class takes its world down.
  void TearDown() override {
    // Whatever key the server issued travels only in its header.
    for (const auto& d : server_->control("GET", "/__fake/device/keys")) {
      if (d["fingerprint"].is_null()) continue;  // a key the test wrote itself
      const std::string key = d["key"];
      EXPECT_EQ(read_file(data_dir() / "qel-desktop.log").find(key), std::string::npos);
      // The settings do hold the key, but protected; load_config gives it back in clear.
      EXPECT_EQ(read_file(core::config_path()).find(key), std::string::npos) << "the key is stored in clear";
      for (const auto& a : answers_) EXPECT_EQ(a.find(key), std::string::npos) << a;
      for (const auto& n : app.notifications()) EXPECT_EQ((n.title + n.body).find(key), std::string::npos);
    }
    // These three settings belong to the process, not to this test's app, so they are undone
    // before the app goes away.
    core::admit_test_server("");
    tabs::set_onboarding_check(nullptr, nullptr);
    agent::set_enrollment_windows({});
    TabsWorld::TearDown();
  }

  // Replaces the whole settings file, with the key in clear as if edited by hand. An empty key
  // means a machine not yet enrolled. agent_enabled starts false and device_name empty, so a test
  // can tell that the enrolment set them.
  void write_settings(const std::string& key, const std::string& base = "") {
    const json cfg = {{"server_url", (base.empty() ? server_->base_url() : base) + "/"},
                      {"device_key", key},
                      {"agent_enabled", false},
                      {"device_name", ""},
                      {"autostart", false}};
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(core::config_path()) << cfg.dump(2);
  }

  // A browser window whose cookie store holds a live session (or the cookies given); the
  // session's id.
  std::string log_in(std::vector<shell::Cookie> cookies = {}) {
    make_window("main");
    if (cookies.empty())
      cookies = {{"frontend_lang", "ar"}, {"session_id", server_->login_session({{"name", "سارة"}})}};
    // Taken before the list is moved away. The session cookie has to be the last one in a list the
    // caller passes, or the returned id is that of another cookie.
    const std::string sid = cookies.back().value;
    app.set_cookies(server_->base_url() + "/", std::move(cookies));
    return sid;
  }

  // Calls a command as the settings or registration page does, pumping the loop (the cookie
  // read needs it) until the answer comes.
  support::Result<Json> call(const std::string& command, Json args = Json::object()) {
    // The promise is shared with the callback, which may run well after the handler has returned.
    auto answer = std::make_shared<std::promise<support::Result<Json>>>();
    auto future = answer->get_future();
    app::command_handler(app)({command, std::move(args), "register", "register", "qel://localhost"},
                              [answer](support::Result<Json> r) { answer->set_value(std::move(r)); });
    // A wait of zero only asks whether the answer is there. Blocking on the future would stop the
    // loop that the cookie read depends on, and the answer would not come.
    EXPECT_TRUE(pump_until([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                           std::chrono::seconds(30)))
        << command << " got no answer";
    auto r = future.get();
    // Successes and errors are both kept, so TearDown can search them for the key.
    answers_.push_back(r ? r->dump() : r.error());
    return r;
  }

  json requests(const std::string& path) { return server_->requests(path); }
  // Without a reason the server picks the usual one for the state, such as pending_approval for
  // "pending".
  void set_state(int device, const std::string& state, const std::string& reason = "") {
    json spec = {{"device_id", device}, {"state", state}};
    if (!reason.empty()) spec["reason"] = reason;
    server_->control("POST", "/__fake/device/key", spec);
  }

  static inline testsupport::FakeServer* server_ = nullptr;
  // The text of each answer received through call(); commands started directly on the handler are
  // not in it.
  std::vector<std::string> answers_;
};

// The whole path of a first enrolment: cookies from the window, the form to the server, the key
// into the settings, then status polls that use the key.
TEST_F(Enrollment, EnrolsWithTheSessionAndStoresTheKeyProtected) {
  const std::string sid = log_in();
  auto r = call("enroll_device", {{"deviceName", "  مكتب ٣ "}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), Json({{"ok", true},
                             {"device_id", 41},
                             {"needs_approval", true},
                             {"message", "تم تسجيل الجهاز (#41) — بانتظار اعتماد قسم الموارد البشرية."}})
                           .dump());

  auto sent = requests("/qel/screenshot/enroll");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "POST");
  // The whole cookie header goes along, not just the session, in the order of the store.
  EXPECT_EQ(sent[0]["headers"]["cookie"], "frontend_lang=ar; session_id=" + sid);
  EXPECT_EQ(sent[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  // The blanks around the typed name are gone before the form is built.
  EXPECT_EQ(from_base64(sent[0]["body_base64"]), agent::enrolment_form(agent::compute_machine_fingerprint(), "مكتب ٣"));
  const auto devices = server_->control("GET", "/__fake/device/keys");
  ASSERT_EQ(devices.size(), 1u);
  // A literal, so this also proves that the environment set in SetUp reached the fingerprint.
  EXPECT_EQ(devices[0]["fingerprint"], "5073fa660aa0dc253f718c94af28861d496687045b34870a7a59dcb0e512132e");

  const auto cfg = core::load_config();
  // load_config yields the very key the server issued, which shows that protecting it can be
  // undone on this machine.
  EXPECT_EQ(cfg.device_key, devices[0]["key"].get<std::string>());
  EXPECT_EQ(cfg.device_name, "مكتب ٣");
  EXPECT_TRUE(cfg.agent_enabled);
  EXPECT_EQ(cfg.server_url, server_->base_url() + "/") << "the other fields are kept";
  // Exactly two lines, compared in full: the attempt with the cleaned name and the outcome with
  // the device number.
  EXPECT_EQ(log_tagged("enroll"),
            (std::vector<testsupport::LogEntry>{{"enroll", "محاولة تسجيل — الاسم='مكتب ٣'"},
                                                {"enroll", "نجح — جهاز #41 needs_approval=true"}}));

  // The status follows the device's approval; the agent's next poll carries the key.
  EXPECT_EQ((*call("check_enrollment_status"))["state"], "pending");
  // Approved, but with a reason of its own: the poll succeeds with "no_policy", and the page gets
  // that state instead of "approved".
  set_state(41, "approved", "no_policy");
  EXPECT_EQ(*call("check_enrollment_status"),
            Json({{"state", "no_policy"}, {"message", T::kNoPolicyStatus}, {"reason", "no_policy"}}));
  auto polls = requests("/qel/screenshot/config");
  // Both status checks polled, so the last record is the one after the approval. The server
  // records header names in lower case.
  EXPECT_EQ(polls.back()["headers"]["x-device-key"], devices[0]["key"]);
  EXPECT_EQ(polls.back()["query"], std::string("agent_version=qel-desktop-") + manifest::kVersion);
}

TEST_F(Enrollment, WithoutASessionNothingIsSent) {
  // no browser window; a window whose store has no session; a session cookie without a value
  const std::vector<std::function<void()>> worlds = {
      [] {},
      [this] { make_window("main"); },
      [this] { app.set_cookies(server_->base_url() + "/", {{"session_id", ""}, {"session_id_x", "1"}}); },
  };
  // The worlds build on each other: the window made in the second round is still there in the
  // third, which only changes its cookies.
  for (const auto& world : worlds) {
    world();
    auto r = call("enroll_device", {{"deviceName", ""}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), T::kNotLoggedIn);
    EXPECT_EQ((*call("enrollment_info"))["logged_in"], false);
  }
  EXPECT_TRUE(requests("/qel/screenshot/enroll").empty());
  EXPECT_TRUE(requests("/web/session/get_session_info").empty());
  // One enrollment_info line for each of the three rounds. The refused enrolments log nothing,
  // because the attempt is logged only once a session is found.
  EXPECT_EQ(log_tagged("enroll").size(), 3u) << "only the information lines";
}

// Goes through the ways an enrolment can fail, on the server's side and on ours, and compares the
// settings file byte by byte at the end: nothing is written before a usable key is in hand.
TEST_F(Enrollment, RefusalsLeaveTheSettingsAsTheyWere) {
  log_in({{"session_id", "stale-session"}});
  const std::string before = read_file(core::config_path());
  // a session the server no longer knows ends on its login page, which is HTML
  auto stale = call("enroll_device", {{"deviceName", "x"}});
  EXPECT_EQ(stale.error(), T::kNotLoggedIn);

  // A live session from here on, so the refusals below come from the enrolment itself and not from
  // the login.
  app.set_cookies(server_->base_url() + "/", {{"session_id", server_->login_session()}});
  struct Case {
    json script;
    std::string error;
  } cases[] = {
      {{{"enroll_refuse", {{"status", 403}}}}, "http 403"},
      {{{"enroll_refuse", {{"error", "انتهى عدد الأجهزة المسموح"}}}}, "\u2068انتهى عدد الأجهزة المسموح\u2069"},
  };
  for (const auto& c : cases) {
    // A bare status is reported as "http 403"; a refusal with a text passes on the server's words
    // inside isolation marks.
    server_->device(c.script);
    EXPECT_EQ(call("enroll_device", {{"deviceName", "x"}}).error(), c.error);
  }
  // null lifts the refusal. The next line scripts a reply that says ok but carries an empty key.
  server_->device({{"enroll_refuse", nullptr}});
  server_->script({{"method", "POST"}, {"path", "/qel/screenshot/enroll"}, {"json", {{"ok", true}, {"api_key", ""}}}});
  EXPECT_EQ(call("enroll_device", {{"deviceName", "x"}}).error(), T::kNoKeyReturned);
  // One character over the limit of 60.
  std::string sixty_one(61, 'n');
  EXPECT_EQ(call("enroll_device", {{"deviceName", sixty_one}}).error(), T::kNameTooLong);
  EXPECT_EQ(read_file(core::config_path()), before);
}

TEST_F(Enrollment, ASecondEnrolmentWhileOneRunsIsTurnedAway) {
  log_in();
  // Keeps the first request open long enough for the second command to arrive while it runs.
  server_->device({{"delay_ms", 1500}});
  auto first = std::make_shared<std::promise<support::Result<Json>>>();
  auto done = first->get_future();
  // Started directly on the handler, because call() would wait for the answer and there would be
  // nothing to overlap with.
  app::command_handler(app)({"enroll_device", {{"deviceName", "a"}}, "register", "register", "qel://localhost"},
                            [first](support::Result<Json> r) { first->set_value(std::move(r)); });
  // the first has read its cookies and is waiting for the server
  ASSERT_TRUE(pump_until([&] { return !log_tagged("enroll").empty(); }));
  // Refused at once, not queued behind the first; the count of requests below shows that it sent
  // nothing.
  EXPECT_EQ(call("enroll_device", {{"deviceName", "b"}}).error(), T::kAlreadyRunning);
  ASSERT_TRUE(pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(20)));
  EXPECT_TRUE(done.get());
  EXPECT_EQ(requests("/qel/screenshot/enroll").size(), 1u);
  // The turn must also be given back after a success, or no further enrolment could start until a
  // restart.
  EXPECT_TRUE(call("enroll_device", {{"deviceName", "c"}})) << "the turn is free again";
}

// Checks the answer first without a window, then with a session, then with a session whose name
// cannot be fetched.
TEST_F(Enrollment, InformationForThePages) {
  auto anonymous = call("enrollment_info");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(*anonymous, Json({{"logged_in", false},
                              {"has_key", false},
                              {"agent_enabled", false},
                              {"suggested_name", "DESK-7"},
                              {"fingerprint_short", agent::compute_machine_fingerprint().substr(0, 10)},
                              {"server_url", server_->base_url() + "/"},
                              {"user_name", ""}}));

  log_in();
  // Only the key changes here; the window and its cookies stay.
  write_settings("  \t ");
  auto info = call("enrollment_info");
  EXPECT_EQ((*info)["logged_in"], true);
  EXPECT_EQ((*info)["has_key"], false) << "a key of blanks is no key";
  EXPECT_EQ((*info)["user_name"], "سارة");
  auto asked = requests("/web/session/get_session_info");
  // Just one request: the anonymous call before it did not ask the server for a name.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(from_base64(asked[0]["body_base64"]), R"({"jsonrpc":"2.0","method":"call","params":{}})");
  EXPECT_EQ(asked[0]["headers"]["content-type"], "application/json");

  // the session route failing costs only the name
  server_->script({{"method", "POST"}, {"path", "/web/session/get_session_info"}, {"status", 500}, {"body", "x"}});
  write_settings("some-key");
  auto without_name = call("enrollment_info");
  EXPECT_EQ((*without_name)["user_name"], "");
  EXPECT_EQ((*without_name)["has_key"], true);
  const auto line = log_tagged("enroll").back().second;
  // The elapsed milliseconds in the middle vary, so only the beginning and the end of the line are
  // compared.
  EXPECT_TRUE(line.starts_with("enrollment_info خلال ") && line.ends_with(" م.ث — دخول=true مفتاح=true")) << line;
}

// Takes one machine from no key, through pending and refused, to an unreachable server and finally
// an address that is not accepted, and compares what the status and the connection test say.
TEST_F(Enrollment, DeviceStatusAndConnectionVerdicts) {
  // Without a key the answer is made locally; the empty request list below confirms it.
  EXPECT_EQ(*call("check_enrollment_status"), Json({{"state", "idle"}, {"message", T::kIdleMessage}, {"reason", ""}}));
  EXPECT_EQ(*call("test_connection"), Json(T::kServerUpNoKey));
  EXPECT_TRUE(requests("/qel/screenshot/config").empty()) << "no key, no question";

  write_settings("  hand-key  ");
  // The server knows the key without its blanks, so the poll succeeds in finding it only if the
  // client trims.
  server_->control("POST", "/__fake/device/key", {{"key", "hand-key"}, {"state", "pending"}});
  EXPECT_EQ(*call("test_connection"), Json(std::string("الخادم متاح ✓ — ") + T::kPendingStatus));
  EXPECT_EQ(requests("/qel/screenshot/config").back()["headers"]["x-device-key"], "hand-key") << "trimmed";
  // The status matters: a 403 is shown as an error, where a 401 with pending_approval would read
  // as still waiting.
  server_->control("POST", "/__fake/device/key", {{"key", "hand-key"}, {"state", "refused"}, {"status", 403}});
  EXPECT_EQ((*call("check_enrollment_status"))["message"], "خطأ من الخادم: http 403 reason=device_revoked");

  // nothing listens on the server's port any more
  core::admit_test_server("http://127.0.0.1:9");
  write_settings("hand-key", "http://127.0.0.1:9");
  EXPECT_EQ((*call("check_enrollment_status"))["state"], "offline");
  // What follows "network: " depends on how the connection failed, so only the beginning is fixed.
  EXPECT_TRUE((*call("test_connection")).get<std::string>().starts_with("تعذّر الوصول إلى الخادم: network: "));

  // An address the settings window would refuse, written into the file by hand: nothing is sent,
  // and the window's status and the connection test say why.
  server_->reset();
  write_settings("hand-key", "http://erp.qelvora-group.test");
  // The expected text is built from the same template as the real one: the address, with the slash
  // that write_settings adds, and then the reason.
  const std::string refused = support::fill(core::link_texts::kStoredAddressRefused,
                                            {"\u2068http://erp.qelvora-group.test/\u2069",
                                             core::link_texts::kHttpsRequired});
  const Json status = *call("check_enrollment_status");
  EXPECT_EQ(status["state"], "error");
  EXPECT_EQ(status["reason"], refused);
  EXPECT_EQ(*call("test_connection"), Json(refused));
  EXPECT_EQ((*call("get_settings"))["server_url_error"], refused);
  // The refused address is still returned as stored, so the settings window can show it for
  // correction.
  EXPECT_EQ((*call("get_settings"))["server_url"], "http://erp.qelvora-group.test/");
  EXPECT_TRUE(server_->requests().empty());
}

// background_enroll has no page waiting for an answer, so its outcome appears as a notification
// and a toast in the tab, for a success and then for a failure.
TEST_F(Enrollment, TheShortcutsEnrolmentTellsItsOutcome) {
  log_in();
  // the thread's cookie read needs the loop, which this thread runs
  std::thread first(agent::background_enroll, std::ref(app));
  // Pumping comes before join(): the thread waits for the loop to read its cookies, and this
  // thread is the loop.
  ASSERT_TRUE(pump_until([&] { return !app.fake_webview("tab-1")->calls().empty(); }, std::chrono::seconds(20)));
  first.join();
  // Runs what the thread may have queued just before it ended.
  app.pump();
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_TRUE(app.notifications()[0].from_loop) << "not from the enrolment's own thread";
  EXPECT_EQ(app.notifications()[0].title, "QEL — تسجيل الجهاز");
  EXPECT_EQ(app.notifications()[0].body, "تم تسجيل الجهاز (#41) — بانتظار اعتماد قسم الموارد البشرية.");
  EXPECT_EQ(app.fake_webview("tab-1")->calls().back(),
            (shell::ScriptCall{T::kInfoToastScript,
                               {{"text", "تم تسجيل الجهاز (#41) — بانتظار اعتماد قسم الموارد البشرية."}}}));
  EXPECT_EQ(core::load_config().device_name, "DESK-7") << "no name given: COMPUTERNAME";

  // An empty store makes the second run fail before it reaches the server.
  app.set_cookies(server_->base_url() + "/", {});
  std::thread second(agent::background_enroll, std::ref(app));
  ASSERT_TRUE(pump_until([&] { return app.fake_webview("tab-1")->calls().size() == 2u; }, std::chrono::seconds(20)));
  second.join();
  app.pump();
  ASSERT_EQ(app.notifications().size(), 2u);
  EXPECT_EQ(app.notifications()[1].body, std::string("تعذّر التسجيل: ") + T::kNotLoggedIn);
  // A failure is shown as one, never with the information toast's green tick.
  EXPECT_EQ(app.fake_webview("tab-1")->calls().back(),
            (shell::ScriptCall{T::kFailureToastScript, {{"text", std::string("تعذّر التسجيل: ") + T::kNotLoggedIn}}}));
}

// The offer is made when there is no key and the variable is not set, and at most once. The first
// two checks each break one of these conditions.
TEST_F(Enrollment, OnboardingOffersTheRegistrationWindowOnce) {
  log_in();
  write_settings("a-key");
  links.onboarding->check(app, std::chrono::milliseconds(0));
  home.env().set("QEL_NO_ONBOARD", "");
  write_settings("");
  links.onboarding->check(app, std::chrono::milliseconds(0));
  app.pump();
  // A check that declines does not use up the offer; the one below can still make it.
  EXPECT_FALSE(links.onboarding->shown());
  EXPECT_FALSE(app.window(tabs::kRegisterWindow));

  home.env().set("QEL_NO_ONBOARD", std::nullopt);
  // Two checks overlap on purpose, as two quick navigations could. One window and one log line
  // show that only one of them wins.
  std::thread a([&] { links.onboarding->check(app, std::chrono::milliseconds(20)); });
  std::thread b([&] { links.onboarding->check(app, std::chrono::milliseconds(20)); });
  // Joining before pumping works because a check only asks for the window and does not wait for
  // the loop to create it.
  a.join();
  b.join();
  ASSERT_TRUE(pump_until([&] { return app.window(tabs::kRegisterWindow) != nullptr; }));
  EXPECT_EQ(log_tagged("enroll").size(), 1u);
  EXPECT_EQ(log_tagged("enroll")[0].second, T::kOnboardingLog);

  // Closed again: later navigations start no further check.
  ASSERT_TRUE(app.window(tabs::kRegisterWindow)->close());
  ASSERT_TRUE(app.fake_webview("tab-1")->navigate(testsupport::kCompany + "/odoo/contacts"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  app.pump();
  EXPECT_FALSE(app.window(tabs::kRegisterWindow));
}

// Nobody calls the check here; the navigation filter starts it by itself.
TEST_F(Enrollment, ANavigationStartsTheCheckExceptOnTheLoginPages) {
  log_in();
  // the check that the filter starts waits 2.5 s: a login page starts none
  ASSERT_TRUE(app.fake_webview("tab-1")->navigate(testsupport::kCompany + "/web/login?x=1"));
  ASSERT_TRUE(app.fake_webview("tab-1")->navigate(testsupport::kCompany + "/web/session/logout"));
  // Longer than the filter's 2.5 s, so a check started by either login page would have opened the
  // window by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(2800));
  app.pump();
  EXPECT_FALSE(app.window(tabs::kRegisterWindow));
  ASSERT_TRUE(app.fake_webview("tab-1")->navigate(testsupport::kCompany + "/odoo"));
  // The limit leaves ample room for the same 2.5 s wait.
  EXPECT_TRUE(pump_until([&] { return app.window(tabs::kRegisterWindow) != nullptr; }, std::chrono::seconds(10)));
}

// Needs no server or settings, so it builds a bare fake app instead of using the fixture.
TEST(CookieRead, ALateAnswerIsDroppedAndTheMainThreadNeverWaits) {
  shell::fake::FakeApp app;
  app::link_features();
  // nobody pumps the loop: the read gives up after its wait
  std::string got = "unset";
  // The read runs on another thread while this one sits in join(), so its request to the loop
  // stays unanswered for the whole 50 ms.
  std::thread([&] {
    got = agent::session_cookie_header(app, "https://erp.qelvora-group.test", std::chrono::milliseconds(50));
  }).join();
  EXPECT_EQ(got, "");
  // By now the reading thread has ended, so the closure must own whatever it writes to and not
  // point into that thread's stack.
  EXPECT_GE(app.pump(), 1) << "the late closure still runs, and its answer goes nowhere";
  std::thread([&] { got = agent::session_cookie_header(app, "not a url"); }).join();
  EXPECT_EQ(got, "");
  // Undoes what link_features set for the process, as this app is about to be destroyed.
  agent::set_enrollment_windows({});
}

}  // namespace
