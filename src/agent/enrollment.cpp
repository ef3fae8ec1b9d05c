#include "agent/enrollment.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/capture_schedule.h"
#include "core/address_rules.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/screen_capture.h"
#include "support/env.h"
#include "support/fill.h"
#include "support/panic.h"
#include "support/trim.h"
#include "support/url.h"

namespace agent {
namespace {

namespace T = enroll_texts;

std::mutex g_windows_mu;
EnrollmentWindows g_windows;

EnrollmentWindows windows() {
  std::lock_guard lock(g_windows_mu);
  return g_windows;
}

std::atomic<bool> g_enrolling{false};

// Holds the one enrolment that may run; a second is turned away while it runs.
class EnrolmentTurn {
 public:
  EnrolmentTurn() : taken_(!g_enrolling.exchange(true)) {}
  ~EnrolmentTurn() {
    if (taken_) g_enrolling = false;
  }
  EnrolmentTurn(const EnrolmentTurn&) = delete;
  EnrolmentTurn& operator=(const EnrolmentTurn&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

// A one-shot channel: the first text sent is kept, a late one is dropped.
struct CookieWait {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> text;
};

std::string trimmed_key(const core::AgentConfig& cfg) { return std::string(support::trim_white_space(cfg.device_key)); }

// The server to talk to, or why there is none (the file's address is refused).
support::Result<std::string> server_of(const core::AgentConfig& cfg) {
  if (auto refused = core::server_url_refusal_text(cfg); !refused.empty()) return support::Err(refused);
  return core::server_base(cfg.server_url);
}

}  // namespace

void set_enrollment_windows(EnrollmentWindows w) {
  std::lock_guard lock(g_windows_mu);
  g_windows = std::move(w);
}

void collect_page_cookies(shell::App& app, const std::string& url, std::function<void(std::string)> send) {
  const auto w = windows();
  if (!w.has_active_tab || !w.has_active_tab(app)) {
    send({});
    return;
  }
  app.cookies_for(url, [send = std::move(send)](support::Result<std::vector<shell::Cookie>> cookies) {
    send(cookies ? cookie_header(*cookies) : std::string());
  });
}

std::string session_cookie_header(shell::App& app, const std::string& url, std::chrono::milliseconds wait) {
  // The answer comes on the main thread: waiting for it there would wait for ever.
  if (support::is_main_thread()) return {};
  auto parsed = support::Url::parse(url);
  if (!parsed) return {};
  auto channel = std::make_shared<CookieWait>();
  auto send = [channel](std::string text) {
    std::lock_guard lock(channel->mu);
    if (channel->text) return;
    channel->text = std::move(text);
    channel->cv.notify_all();
  };
  shell::App* handle = &app;
  if (!app.post([handle, href = parsed->href(), send] { collect_page_cookies(*handle, href, send); })) return {};
  std::unique_lock lock(channel->mu);
  if (!channel->cv.wait_for(lock, wait, [&] { return channel->text.has_value(); })) return {};
  return *channel->text;
}

support::Result<EnrollResult> enroll_with_session(shell::App& app, const std::string& name) {
  EnrolmentTurn turn;
  if (!turn.taken()) return support::Err(T::kAlreadyRunning);
  const core::AgentConfig cfg = core::load_config();
  const auto server = server_of(cfg);
  if (!server) return support::Err(server.error());
  const std::string& base = *server;
  const std::string cookies = session_cookie_header(app, base);
  if (!cookie_value(cookies)) return support::Err(T::kNotLoggedIn);

  auto device_name = enrolment_device_name(name, cfg.device_name, support::env_text("COMPUTERNAME"));
  if (!device_name) return support::Err(device_name.error());
  const std::string fingerprint = compute_machine_fingerprint();
  core::append_log("enroll", support::fill(T::kAttemptLog, {*device_name}));

  core::HttpRequest req;
  req.method = "POST";
  req.url = base + "/qel/screenshot/enroll";
  req.timeout = std::chrono::seconds(20);
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  if (!cookies.empty()) req.headers.emplace_back("Cookie", cookies);
  req.body = enrolment_form(fingerprint, *device_name);
  req.max_body = ENROLMENT_REPLY_LIMIT;
  auto reply = core::send_request(req);
  if (!reply) return support::Err(core::describe_request_error(reply.error()));
  auto parsed = parse_enrolment_reply(reply->body);
  if (!parsed) return support::Err(parsed.error());

  auto saved = core::update_config([&](core::AgentConfig& c) -> support::Result<> {
    c.device_key = parsed->key;
    c.device_name = *device_name;
    c.agent_enabled = true;
    return {};
  });
  if (!saved) return support::Err(saved.error());
  core::append_log("enroll", support::fill(T::kSuccessLog, {std::to_string(parsed->device_id),
                                                            parsed->needs_approval ? "true" : "false"}));
  // The desktop's screenshot question comes now, while the user expects it, not at some first
  // shot later on; off this thread, which answers the enrolment.
  (void)support::spawn("ask-screenshots", [] { platform::ask_screenshot_permission_ahead(); });
  return enroll_result(*parsed);
}

EnrollmentInfo enrollment_info(shell::App& app) {
  const auto start = std::chrono::steady_clock::now();
  const core::AgentConfig cfg = core::load_config();
  const std::string base = core::server_base(cfg.server_url);
  const std::string cookies = session_cookie_header(app, base);
  const std::string fingerprint = compute_machine_fingerprint();

  EnrollmentInfo info;
  info.logged_in = cookie_value(cookies).has_value();
  info.has_key = !trimmed_key(cfg).empty();
  info.agent_enabled = cfg.agent_enabled;
  info.suggested_name = default_device_name(cfg.device_name);
  info.fingerprint_short = fingerprint.substr(0, 10);
  info.server_url = cfg.server_url;
  if (info.logged_in && !cookies.empty()) {
    core::HttpRequest req;
    req.method = "POST";
    req.url = base + "/web/session/get_session_info";
    req.timeout = std::chrono::seconds(8);
    req.headers.emplace_back("Content-Type", "application/json");
    req.headers.emplace_back("Cookie", cookies);
    req.body = kSessionInfoBody;
    // The name is a courtesy: any failure leaves it empty.
    if (auto reply = core::send_request(req)) info.user_name = session_user_name(reply->body);
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  core::append_log("enroll", support::fill(T::kInfoLog, {std::to_string(ms.count()), info.logged_in ? "true" : "false",
                                                         info.has_key ? "true" : "false"}));
  return info;
}

core::RequestResult<std::string> poll_device_config(const std::string& base, const std::string& key) {
  core::HttpRequest req;
  req.method = "POST";
  req.url = base + "/qel/screenshot/config?agent_version=" + core::AGENT_VERSION;
  req.timeout = std::chrono::seconds(15);
  req.max_body = POLICY_REPLY_LIMIT;
  req.headers.emplace_back("X-Device-Key", key);
  auto reply = core::send_request(req);
  if (!reply) return core::Fail(std::move(reply.error()));
  auto reason = parse_device_config_reply(reply->body);
  if (!reason) return core::Fail(core::RequestFailure::other(std::move(reason.error())));
  return std::move(*reason);
}

DeviceStatus check_enrollment_status() {
  const core::AgentConfig cfg = core::load_config();
  const std::string key = trimmed_key(cfg);
  if (key.empty()) return idle_device_status();
  const auto server = server_of(cfg);
  if (!server) return device_status_view(core::Fail(core::RequestFailure::other(server.error())));
  return device_status_view(poll_device_config(*server, key));
}

std::string test_connection() {
  const core::AgentConfig cfg = core::load_config();
  const auto server = server_of(cfg);
  if (!server) return server.error();
  const std::string& base = *server;
  core::HttpRequest req;
  req.method = "GET";
  req.url = base + "/web/login";
  req.timeout = std::chrono::seconds(10);
  if (auto reply = core::send_request(req); !reply)
    return support::fill(T::kServerUnreachable, {core::describe_request_error(reply.error())});
  const std::string key = trimmed_key(cfg);
  if (key.empty()) return T::kServerUpNoKey;
  return support::fill(T::kServerUp, {device_status_view(poll_device_config(base, key)).message});
}

void background_enroll(shell::App& app) {
  auto result = enroll_with_session(app, "");
  const std::string text = result ? result->message : support::fill(T::kBackgroundFailed, {result.error()});
  core::notify(app, T::kNotifyTitle, text);
  const auto w = windows();
  const auto show = result ? w.show_info : w.show_failure;
  if (!show) return;
  shell::App* handle = &app;
  (void)app.post([handle, show, text] { show(*handle, text); });
}

void Onboarding::check(shell::App& app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (!trimmed_key(core::load_config()).empty()) return;
  if (support::env_text("QEL_NO_ONBOARD")) return;
  if (shown_.exchange(true)) return;
  core::append_log("enroll", T::kOnboardingLog);
  const auto w = windows();
  if (!w.open_register_window) return;
  shell::App* handle = &app;
  (void)app.post([handle, w] { w.open_register_window(*handle); });
}

}  // namespace agent
