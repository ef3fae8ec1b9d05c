// The agent loop against the fake company server: real requests on loopback, a settings file
// written here, a fake screen, idle time and clock (so a pause costs nothing).
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "agent/agent_loop.h"
#include "agent/agent_loop_texts.h"
#include "agent/shot_queue.h"
#include "app/os_texts.h"
#include "app/tray.h"
#include "core/address_rules.h"
#include "core/link_texts.h"
#include "core/log.h"
#include "isolated_home.h"
#include "manifest/identity.h"
#include "platform/fake/fake_idle_time.h"
#include "platform/fake/fake_screen_capture.h"
#include "shot_test_support.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/fill.h"
#include "support/log_entries.h"

namespace {

using testsupport::from_base64;
using testsupport::read_file;
using namespace std::chrono_literals;
using agent::PassEnd;
using nlohmann::json;

// With white space around it, as a hand-edited file may have; the agent sends it trimmed.
const std::string kKeyInFile = "  dev-key-7Hq2Zx9Lw4  ";
const std::string kKey = "dev-key-7Hq2Zx9Lw4";

struct Notified {
  std::string title, body;
  bool operator==(const Notified&) const = default;
};

class AgentLoopTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = testsupport::FakeServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_) << "the fake server did not start";
    server_->reset();
    core::admit_test_server(server_->base_url());
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy"})
      home_.env().set(name, std::nullopt);
    std::filesystem::create_directories(home_.path() / "com.qelvora.desktop");
    write_settings(true, kKeyInFile);
    screen_.monitors.push_back({.monitor = {.name = "M0", .width = 160, .height = 100, .primary = true},
                                .image = shot_test::busy_image(160, 100)});
  }

  void TearDown() override {
    core::admit_test_server("");
    // The key travels only in its header: never in a log line, a notice, a URL or a body.
    const std::string log = read_file(core::log_file_path());
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
    for (const auto& n : notified_) EXPECT_EQ((n.title + n.body).find(kKey), std::string::npos);
    for (const auto& r : server_->requests()) {
      EXPECT_EQ(r["query"].get<std::string>().find(kKey), std::string::npos) << r["path"];
      EXPECT_EQ(from_base64(r["body_base64"]).find(kKey), std::string::npos) << r["path"];
    }
  }

  void write_settings(bool enabled, const std::string& key) {
    const json cfg = {{"server_url", server_->base_url() + "/"},
                      {"device_key", key},
                      {"agent_enabled", enabled},
                      {"device_name", "desk-1"},
                      {"autostart", false}};
    std::ofstream(home_.path() / "com.qelvora.desktop" / "qel-agent.json") << cfg.dump(2);
  }

  agent::AgentWorld world() {
    return agent::AgentWorld{
        .now = [this] { return now_; },
        .wall_now = [] { return std::chrono::system_clock::time_point(123456789ns); },
        .sleep =
            [this](std::chrono::seconds d) {
              pauses_.push_back(d);
              now_ += d;
              if (on_sleep_) on_sleep_();
            },
        .screen = screen_,
        .idle = idle_,
        .notify = [this](const std::string& t, const std::string& b) { notified_.push_back({t, b}); },
        .write_status = status_.writer(),
        .read_status = [this] { return status_.status; },
    };
  }

  // One pass and its pause, with the loop state kept across calls.
  PassEnd pass() {
    const PassEnd end = agent::run_agent_pass(state_, world_);
    now_ += agent::pause_after(end);
    return end;
  }

  std::vector<json> requests(const std::string& path) {
    std::vector<json> out;
    for (auto& r : server_->requests(path)) out.push_back(r);
    return out;
  }

  std::vector<std::pair<std::string, std::string>> agent_log_lines() {
    return testsupport::parse_log_entries(read_file(core::log_file_path()));
  }

  static inline testsupport::FakeServer* server_ = nullptr;
  testsupport::IsolatedHome home_;
  platform::fake::FakeScreenCapture screen_;
  platform::fake::FakeIdleTime idle_;
  shot_test::StatusRecorder status_;
  std::vector<Notified> notified_;
  std::vector<std::chrono::seconds> pauses_;
  std::function<void()> on_sleep_;
  agent::MonoClock::time_point now_{std::chrono::hours(1000)};
  agent::AgentWorld world_ = world();
  agent::AgentLoopState state_{now_};
};

TEST_F(AgentLoopTest, AcceptedPolicyWithCaptureNowUploadsWellFormedShots) {
  server_->device(
      {{"policy",
        {{"ok", true}, {"reason", "ok"}, {"capture_now", true}, {"shots_per_interval", 2}, {"blur_level", "none"}}}});
  ASSERT_EQ(pass(), PassEnd::Accepted);

  // Poll, heartbeat, then the two shots, in that order.
  const auto all = server_->requests();
  std::vector<std::string> paths;
  for (const auto& r : all) paths.push_back(r["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/qel/screenshot/config", "/qel/screenshot/heartbeat",
                                             "/qel/screenshot/upload", "/qel/screenshot/upload"}));
  for (const auto& r : all) {
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(r["headers"]["x-device-key"], kKey) << r["path"];
  }
  for (std::size_t i : {0u, 1u}) {
    EXPECT_EQ(all[i]["query"], std::string("agent_version=qel-desktop-") + manifest::kVersion);
    EXPECT_EQ(all[i]["body_base64"], "");
  }

  const auto uploads = requests("/qel/screenshot/upload");
  for (const auto& up : uploads) {
    ASSERT_TRUE(up.contains("parts")) << up.value("multipart_error", "");
    const std::string content_type = up["headers"]["content-type"];
    EXPECT_TRUE(content_type.starts_with("multipart/form-data; boundary=qelboundary")) << content_type;
    EXPECT_EQ(content_type.size(), std::string("multipart/form-data; boundary=").size() + 40);
    std::vector<std::string> names;
    json fields;
    for (const auto& p : up["parts"]) {
      names.push_back(p["name"]);
      if (p["value"].is_string()) fields[p["name"].get<std::string>()] = p["value"];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"capture_ts", "is_blurred", "blur_level_applied", "monitor_index",
                                               "monitor_count", "activity_keys", "activity_mouse", "image"}));
    EXPECT_EQ(fields["is_blurred"], "0");
    EXPECT_EQ(fields["blur_level_applied"], "none");
    EXPECT_EQ(fields["monitor_index"], "0");
    EXPECT_EQ(fields["monitor_count"], "1");
    EXPECT_EQ(fields["activity_keys"], "100");  // idle 0 s: the user is active
    EXPECT_EQ(fields["activity_mouse"], "200");
    EXPECT_EQ(fields["capture_ts"].get<std::string>().size(), 19u);
    const json& image = up["parts"].back();
    EXPECT_EQ(image["filename"], "shot.jpg");
    EXPECT_EQ(image["content_type"], "image/jpeg");
    const auto jpeg = shot_test::decode_jpeg(from_base64(image["body_base64"]));
    EXPECT_TRUE(jpeg.ok);
    EXPECT_EQ(jpeg.width, 160);
    EXPECT_EQ(jpeg.height, 100);
  }

  EXPECT_EQ(status_.status.uploaded_count, 2u);
  EXPECT_EQ(status_.status.queued_count, 0u);
  EXPECT_TRUE(status_.status.enabled);
  EXPECT_EQ(status_.status.last_reason, "ok");
  EXPECT_EQ(status_.status.last_config_poll.size(), 19u);
  EXPECT_EQ(status_.status.last_error, "");
  EXPECT_EQ(notified_, (std::vector<Notified>{{"QEL — الالتقاط الدوري نشط", "يعمل أثناء حضورك المفتوح فقط."}}));
  // The first status line comes at once, before the shots of its pass.
  EXPECT_EQ(agent_log_lines(),
            (std::vector<std::pair<std::string, std::string>>{
                {"agent", "حيّ · السبب=ok · التقاط_الآن=true · مرفوع=0 · طابور=0 · أُسقط=0 · خطأ=—"}}));

  // 20 s later: the same state gives no notice, no line, and no shots before the interval.
  server_->reset();
  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_TRUE(requests("/qel/screenshot/upload").empty());
  EXPECT_EQ(requests("/qel/screenshot/heartbeat").size(), 1u);
  EXPECT_EQ(notified_.size(), 1u);
  EXPECT_EQ(agent_log_lines().size(), 1u);
}

TEST_F(AgentLoopTest, FailedUploadKeepsTheShotForTheNextPass) {
  server_->device({{"policy", {{"ok", true}, {"reason", "ok"}, {"capture_now", true}}},
                   {"fail_upload", {{"status", 500}, {"times", 1}}}});
  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(status_.status.queued_count, 1u);
  EXPECT_EQ(status_.status.uploaded_count, 0u);
  EXPECT_EQ(status_.status.dropped_count, 0u);
  EXPECT_EQ(status_.status.last_error, "upload http 500");

  // The next pass takes no new shot (the interval has not passed) and sends the kept one again,
  // byte for byte, with its first capture time.
  ASSERT_EQ(pass(), PassEnd::Accepted);
  const auto uploads = requests("/qel/screenshot/upload");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]["body_base64"], uploads[1]["body_base64"]);
  EXPECT_EQ(status_.status.queued_count, 0u);
  EXPECT_EQ(status_.status.uploaded_count, 1u);
  EXPECT_EQ(status_.status.last_error, "");
}

TEST_F(AgentLoopTest, QueueNeverHoldsMoreThanFortyShots) {
  screen_.monitors[0].image = shot_test::busy_image(32, 24);
  screen_.monitors[0].monitor.width = 32;
  screen_.monitors[0].monitor.height = 24;
  server_->device({{"policy",
                    {{"ok", true},
                     {"reason", "ok"},
                     {"capture_now", true},
                     {"shots_per_interval", 30},
                     {"interval_minutes", 1},
                     {"jitter_seconds", 0}}},
                   {"fail_upload", {{"status", 503}}}});
  // Passes at 0, 20, 40 s upload 30 kept shots; at 60 s the capture is due again.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pass(), PassEnd::Accepted);

  for (const auto& w : status_.writes)
    if (w.queued_count) {
      EXPECT_LE(*w.queued_count, agent::SHOT_QUEUE_CAPACITY);
    }
  EXPECT_EQ(state_.queue.size(), 40u);
  EXPECT_EQ(status_.status.queued_count, 40u);
  EXPECT_EQ(status_.status.dropped_count, 20u);
  EXPECT_EQ(requests("/qel/screenshot/upload").size(), 30u * 3 + 40u);
  EXPECT_EQ(status_.status.last_error, "upload http 503");
  // The oldest went: 10 of the first capture are left (tried 4 times), then the 30 new ones (once).
  EXPECT_EQ(state_.queue.front().attempts, 4u);
  EXPECT_EQ(state_.queue.back().attempts, 1u);
}

struct RefusalCase {
  const char* name;
  json refuse;
  std::string last_error;
  std::string last_reason;  // empty: unchanged
  std::optional<std::string> notice_title;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AgentRefusalTest : public AgentLoopTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(AgentRefusalTest, FailedPollIsRecordedNoticedOnceAndLoggedOnce) {
  const RefusalCase& c = GetParam();
  server_->device({{"refuse", c.refuse}});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pass(), PassEnd::Blocked);

  // No heartbeat, capture or upload after a failed poll.
  EXPECT_EQ(requests("/qel/screenshot/config").size(), 3u);
  EXPECT_EQ(server_->requests().size(), 3u);
  EXPECT_TRUE(status_.status.enabled);
  EXPECT_EQ(status_.status.last_error, c.last_error);
  EXPECT_EQ(status_.status.last_reason, c.last_reason);
  if (c.notice_title) {
    ASSERT_EQ(notified_.size(), 1u);
    EXPECT_EQ(notified_[0].title, *c.notice_title);
  } else {
    EXPECT_TRUE(notified_.empty());
  }
  // One line for the three passes: they fall within one log period.
  const auto lines = agent_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, "AGENT-BLOCKED");
}

INSTANTIATE_TEST_SUITE_P(Refusals, AgentRefusalTest,
                         testing::Values(RefusalCase{"DeviceRevoked",
                                                     {{"status", 401}, {"reason", "device_revoked"}},
                                                     "الجهاز ملغى — لا التقاط",
                                                     "device_revoked",
                                                     "QEL — الجهاز ملغى — لا التقاط"},
                                         RefusalCase{"NoReason",
                                                     {{"status", 401}},
                                                     "الجهاز غير مصرّح له حالياً",
                                                     "unauthorized",
                                                     "QEL — الجهاز غير مصرّح له حالياً"},
                                         RefusalCase{"ForbiddenIsNoRefusal",
                                                     {{"status", 403}, {"reason", "device_revoked"}},
                                                     "http 403 reason=device_revoked",
                                                     "",
                                                     std::nullopt},
                                         RefusalCase{"ServerError", {{"status", 500}}, "http 500", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentLoopTest, NoticesShowOncePerChangeOfState) {
  const json revoked = {{"status", 401}, {"reason", "device_revoked"}};
  server_->device({{"refuse", revoked}});
  pass();
  pass();
  server_->device({{"refuse", nullptr}, {"policy", {{"ok", true}, {"reason", "ok"}, {"capture_now", true}}}});
  pass();
  pass();
  server_->device({{"refuse", revoked}});
  pass();
  std::vector<std::string> titles;
  for (const auto& n : notified_) titles.push_back(n.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"QEL — الجهاز ملغى — لا التقاط", "QEL — الالتقاط الدوري نشط",
                                              "QEL — الجهاز ملغى — لا التقاط"}));
}

// A session whose screen cannot be captured must not look healthy: the reason stays in last_error
// across the polls that follow (tooltip and settings window show it), the employee is told why
// instead of "capture active", and the notice comes once shots can be taken again.
struct RefusingScreenCase {
  const char* name;
  void (*refuse)(platform::fake::FakeScreenCapture&);
  const char* reason;
};

class AgentRefusingScreenTest : public AgentLoopTest, public testing::WithParamInterface<RefusingScreenCase> {};

TEST_P(AgentRefusingScreenTest, NothingCapturedIsSaidAndNeverNoticedAsActive) {
  server_->device(
      {{"policy",
        {{"ok", true}, {"reason", "ok"}, {"capture_now", true}, {"interval_minutes", 1}, {"jitter_seconds", 0}}}});
  const auto healthy = screen_.monitors;
  GetParam().refuse(screen_);
  const std::string failed = std::string("تعذّر التقاط الشاشة، فلا تُلتقط صور: ") + GetParam().reason;

  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(status_.status.last_error, failed);
  EXPECT_EQ(status_.status.last_reason, "ok");  // the server's reason stays the server's
  EXPECT_EQ(notified_, (std::vector<Notified>{{"QEL — الالتقاط الدوري متعذّر", failed}}));
  EXPECT_TRUE(requests("/qel/screenshot/upload").empty());
  ASSERT_EQ(pass(), PassEnd::Accepted);  // a poll between capture passes keeps the reason
  EXPECT_EQ(status_.status.last_error, failed);
  EXPECT_EQ(app::tray_tooltip_text(status_.status), "QEL Desktop — يعمل · مرفوع 0 · في الطابور 0 · ⚠ خطأ أخير مسجَّل");
  EXPECT_EQ(core::to_json(status_.status)["last_error"], failed);  // what the settings page shows
  EXPECT_EQ(notified_.size(), 1u);
  bool logged = false;
  for (const auto& [tag, message] : agent_log_lines()) logged = logged || (tag == "agent" && message == failed);
  EXPECT_TRUE(logged);

  screen_.monitors = healthy;
  screen_.list_fails = false;
  for (int i = 0; i < 3 && requests("/qel/screenshot/upload").empty(); ++i) ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(requests("/qel/screenshot/upload").size(), 1u);
  EXPECT_EQ(status_.status.last_error, "");
  ASSERT_EQ(notified_.size(), 2u);
  EXPECT_EQ(notified_[1].title, "QEL — الالتقاط الدوري نشط");
}

INSTANTIATE_TEST_SUITE_P(
    Screens, AgentRefusingScreenTest,
    testing::Values(RefusingScreenCase{"NoMonitorList",
                                       [](platform::fake::FakeScreenCapture& s) { s.list_fails = true; },
                                       "تعذّر معرفة الشاشات: no monitor list"},
                    RefusingScreenCase{"CaptureRefused",
                                       [](platform::fake::FakeScreenCapture& s) { s.monitors[0].capture_fails = true; },
                                       "capture failed"},
                    RefusingScreenCase{"NoMonitor", [](platform::fake::FakeScreenCapture& s) { s.monitors.clear(); },
                                       "لا توجد شاشة لالتقاطها"}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop's permission: while its question is on the screen the agent says it waits for it
// (status and notice), each pass looks again at once instead of an interval later, and nothing is
// said twice; a refusal says where to allow it; once shots come, a line, the status and the
// notice say that capture works again.
TEST_F(AgentLoopTest, DesktopPermissionWaitingRefusedAndWorkingAgain) {
  server_->device({{"policy", {{"ok", true}, {"reason", "ok"}, {"capture_now", true}, {"interval_minutes", 10}}}});
  const std::string waiting(app::os_texts::kWaitingForPermission),
      refused(std::string(app::os_texts::kPermissionRefused) + app::os_texts::kPermissionRefusedGnome);
  auto agent_lines = [&] {
    std::vector<std::string> out;
    for (const auto& [tag, message] : agent_log_lines())
      if (tag == "agent" && !message.starts_with("حيّ")) out.push_back(message);
    return out;
  };

  screen_.monitors[0].capture_error = waiting;
  ASSERT_EQ(pass(), PassEnd::Accepted);
  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(screen_.list_calls, 2u);  // asked again on the next pass, not ten minutes later
  EXPECT_EQ(status_.status.last_error, waiting);
  EXPECT_EQ(notified_, (std::vector<Notified>{{"QEL — بانتظار إذن سطح المكتب بالتقاط الشاشة", waiting}}));
  EXPECT_EQ(agent_lines(), (std::vector<std::string>{waiting}));

  screen_.monitors[0].capture_error = refused;
  ASSERT_EQ(pass(), PassEnd::Accepted);
  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(status_.status.last_error, refused);
  ASSERT_EQ(notified_.size(), 2u);
  EXPECT_EQ(notified_[1], (Notified{"QEL — سطح المكتب لم يأذن بالتقاط الشاشة", refused}));
  // GNOME's settings have no such switch for this program: the refusal leads to the one that undoes it.
  EXPECT_NE(notified_[1].body.find("«اسأل سطح المكتب من جديد» في نافذة «الإعدادات ومفتاح الجهاز»"), std::string::npos);
  EXPECT_TRUE(requests("/qel/screenshot/upload").empty());

  screen_.monitors[0].capture_error.clear();  // allowed in the desktop's settings
  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(requests("/qel/screenshot/upload").size(), 1u);
  EXPECT_EQ(status_.status.last_error, "");
  ASSERT_EQ(notified_.size(), 3u);
  EXPECT_EQ(notified_[2].title, "QEL — الالتقاط الدوري نشط");
  EXPECT_EQ(agent_lines(), (std::vector<std::string>{waiting, refused, "عاد التقاط الشاشة يعمل: أُخذت صور من جديد"}));
  // From here on the interval holds again.
  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(requests("/qel/screenshot/upload").size(), 1u);
}

// Without an idle time a break cannot be told from work: that is said once in the log and kept in
// the status while the policy pauses on breaks.
TEST_F(AgentLoopTest, UnknownIdleTimeIsSaidOnceAndShown) {
  server_->device({{"policy", {{"ok", true}, {"reason", "ok"}, {"capture_now", true}}}});
  idle_.milliseconds.reset();
  const std::string unknown = "وقت الخمول غير معروف في هذه الجلسة، فلا تُعرف فترات الاستراحة: no idle time";
  ASSERT_EQ(pass(), PassEnd::Accepted);
  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(status_.status.last_error, unknown);
  int said = 0;
  for (const auto& [tag, message] : agent_log_lines()) said += message == unknown;
  EXPECT_EQ(said, 1);

  idle_.milliseconds = 1000;
  ASSERT_EQ(pass(), PassEnd::Accepted);
  EXPECT_EQ(status_.status.last_error, "");
}

TEST_F(AgentLoopTest, LoopPausesByHowEachPassEndedAndStopsAtThePassStart) {
  std::atomic<bool> stop{false};
  write_settings(false, kKeyInFile);
  // After each pause the world changes: off -> key refused -> accepted -> stop.
  on_sleep_ = [&] {
    switch (pauses_.size()) {
      case 1:
        write_settings(true, kKeyInFile);
        server_->device({{"refuse", {{"status", 401}, {"reason", "pending_approval"}}}});
        break;
      case 2: server_->device({{"refuse", nullptr}}); break;
      default: stop = true;
    }
  };
  agent::run_agent_loop(stop, world());
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{10s, 30s, 20s}));
  EXPECT_EQ(requests("/qel/screenshot/config").size(), 2u);
}

TEST_F(AgentLoopTest, AgentOffOrWithoutKeyMakesNoRequestAndKeepsTheQueue) {
  agent::QueuedShot waiting;
  waiting.jpeg = "jpeg";
  state_.queue.push_back(waiting);
  for (const auto& [enabled, key] : {std::pair{false, kKeyInFile}, std::pair{true, std::string(" \t ")}}) {
    write_settings(enabled, key);
    EXPECT_EQ(pass(), PassEnd::Stopped);
    EXPECT_FALSE(status_.status.enabled);
    EXPECT_EQ(status_.status.last_reason, agent::texts::kStopped);
  }
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(state_.queue.size(), 1u);
  EXPECT_TRUE(agent_log_lines().empty());
}

// The settings file is the user's to edit: an address the settings window refuses, written there
// by hand, gets no request at all. The fake server speaks plain http and would receive the key.
TEST_F(AgentLoopTest, AnAddressTheSettingsRuleRefusesGetsNothing) {
  core::admit_test_server("");
  struct Case {
    std::string url;
    std::string refusal;
  } cases[] = {
      {server_->base_url() + "/", core::link_texts::kHttpsRequired},
      {"http://erp.qelvora-group.test", core::link_texts::kHttpsRequired},
      {"https://erp.qelvora-group.test.example",
       std::string(core::link_texts::kHostNotAllowed) + "erp.qelvora-group.test.example"},
      {"", core::link_texts::kEmptyAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    json cfg = {{"server_url", c.url}, {"device_key", kKey}, {"agent_enabled", true}};
    std::ofstream(home_.path() / "com.qelvora.desktop" / "qel-agent.json") << cfg.dump();
    EXPECT_EQ(pass(), PassEnd::Blocked);
    EXPECT_TRUE(status_.status.enabled);
    EXPECT_EQ(status_.status.last_reason, agent::texts::kAddressRefusedReason);
    EXPECT_EQ(status_.status.last_error,
              support::fill(core::link_texts::kStoredAddressRefused, {"\u2068" + c.url + "\u2069", c.refusal}));
  }
  EXPECT_TRUE(server_->requests().empty());
  // Said in the log, not at every pass.
  std::size_t blocked = 0;
  for (const auto& [tag, text] : agent_log_lines()) blocked += tag == "AGENT-BLOCKED";
  EXPECT_EQ(blocked, 1u);
}

}  // namespace

namespace {

TEST_F(AgentLoopTest, RetryAfterOnABusyServerLengthensThePauseWithinItsBound) {
  struct Case {
    int status;
    std::string retry_after;
    std::chrono::seconds wait;  // the whole pause after the refused poll
  };
  const Case cases[] = {
      {503, "120", 120s}, {429, "7200", 3600s},  // at most an hour
      {503, "5", 30s},                           // never shorter than the agent's own pause
      {500, "120", 30s},                         // only 429 and 503 are asked to wait
      {429, "soon", 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " Retry-After: " + c.retry_after);
    server_->reset();
    pauses_.clear();
    server_->script({{"method", "POST"},
                     {"path", "/qel/screenshot/config"},
                     {"status", c.status},
                     {"headers", {{"Retry-After", c.retry_after}}},
                     {"times", 1}});
    std::atomic<bool> stop{false};
    on_sleep_ = [&] {
      if (pauses_.back() == 20s) stop = true;  // the accepted poll after the wait
    };
    agent::run_agent_loop(stop, world());
    ASSERT_FALSE(pauses_.empty());
    EXPECT_EQ(pauses_.back(), 20s);
    std::chrono::seconds waited{0};
    for (std::size_t i = 0; i + 1 < pauses_.size(); ++i) {
      EXPECT_LE(pauses_[i], 30s);  // slept in pieces, so that a new key is seen
      waited += pauses_[i];
    }
    EXPECT_EQ(waited, c.wait);
    EXPECT_EQ(requests("/qel/screenshot/config").size(), 2u);
  }

  // A new key in the settings ends the wait the old one was given.
  server_->reset();
  pauses_.clear();
  server_->script({{"method", "POST"},
                   {"path", "/qel/screenshot/config"},
                   {"status", 503},
                   {"headers", {{"Retry-After", "3600"}}},
                   {"times", 1}});
  std::atomic<bool> stop{false};
  on_sleep_ = [&] {
    if (pauses_.size() == 2) write_settings(true, "new-device-key");
    if (pauses_.back() == 20s) stop = true;
  };
  agent::run_agent_loop(stop, world());
  EXPECT_EQ(pauses_, (std::vector<std::chrono::seconds>{30s, 30s, 20s}));
}

TEST_F(AgentLoopTest, APolicyReplyPastItsBoundIsAFailedPoll) {
  server_->script({{"method", "POST"},
                   {"path", "/qel/screenshot/config"},
                   {"stream", {{"bytes", 8 * 1024 * 1024}}},
                   {"headers", {{"Content-Type", "application/json"}}}});
  EXPECT_EQ(pass(), PassEnd::Blocked);
  EXPECT_TRUE(status_.status.last_error.starts_with("network: ")) << status_.status.last_error;
  EXPECT_NE(status_.status.last_error.find("reply larger than 64 KiB"), std::string::npos) << status_.status.last_error;
}

TEST_F(AgentLoopTest, APolicyPollRedirectedToAnotherHostIsNotFollowed) {
  server_->script({{"method", "POST"},
                   {"path", "/qel/screenshot/config"},
                   {"status", 302},
                   {"headers", {{"Location", "http://elsewhere.test/qel/screenshot/config"}}}});
  EXPECT_EQ(pass(), PassEnd::Blocked);
  EXPECT_EQ(status_.status.last_error, std::string("network: ") + core::link_texts::kHintRedirectedAway +
                                           " (redirected to another host: http://elsewhere.test)");
  EXPECT_TRUE(requests("/qel/screenshot/upload").empty());
  EXPECT_EQ(status_.status.queued_count, 0u);
}

}  // namespace
