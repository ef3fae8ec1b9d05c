#include "agent/agent_loop.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "agent/agent_basics.h"
#include "agent/agent_loop_texts.h"
#include "agent/agent_notices.h"
#include "agent/capture_policy.h"
#include "agent/shot_capture.h"
#include "agent/upload_queue.h"
#include "core/address_rules.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/retry_after.h"
#include "core/services.h"
#include "core/settings.h"
#include "platform/idle_time.h"
#include "platform/screen_capture.h"
#include "shell/shell.h"
#include "support/trim.h"

namespace agent {
namespace {

core::HttpRequest device_post(const std::string& base, std::string_view path, const std::string& key,
                              std::chrono::seconds limit) {
  core::HttpRequest req;
  req.method = "POST";
  // AGENT_VERSION is plain ASCII that needs no escaping in a query.
  req.url = base + std::string(path) + "?agent_version=" + core::AGENT_VERSION;
  req.timeout = limit;
  req.headers.emplace_back("X-Device-Key", key);
  return req;
}

// A refused poll's Retry-After (429 and 503 only) lands in `server_wait`.
core::RequestResult<CapturePolicy> poll_policy(AgentLoopState& st, const AgentWorld& world, const std::string& base,
                                               const std::string& key) {
  core::HttpRequest req = device_post(base, "/qel/screenshot/config", key, POLL_TIMEOUT);
  req.max_body = POLICY_REPLY_LIMIT;
  auto reply = core::build_http_agent().send(req);
  if (!reply) {
    const core::RequestFailure& f = reply.error();
    if (f.kind == core::RequestFailure::Kind::Status && (f.status == 429 || f.status == 503) && f.retry_after)
      st.server_wait =
          core::parse_retry_after(*f.retry_after, world.wall_now(), RETRY_AFTER_MOST).value_or(std::chrono::seconds(0));
    return core::Fail(f);
  }
  auto policy = parse_policy_reply(reply->body);
  if (!policy) return core::Fail(core::RequestFailure::other(std::move(policy.error())));
  return std::move(*policy);
}

void send_heartbeat(const std::string& base, const std::string& key) {
  // Neither its answer nor its failure matters.
  (void)core::send_request(device_post(base, "/qel/screenshot/heartbeat", key, HEARTBEAT_TIMEOUT));
}

// The idle time, or 0 when the session cannot tell; that is remembered, and logged when it starts.
std::uint32_t read_idle(AgentLoopState& st, const AgentWorld& world) {
  auto ms = world.idle.idle_milliseconds();
  if (ms) {
    st.idle_unknown.clear();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*ms / 1000, std::numeric_limits<std::uint32_t>::max()));
  }
  std::string text = texts::fill(texts::kIdleUnknown, ms.error());
  if (text != st.idle_unknown) core::append_log("agent", text);
  st.idle_unknown = std::move(text);
  return 0;
}

// What last_error holds after an accepted poll: a lasting reason why shots cannot be what the
// policy asks, else nothing.
std::string lasting_problem(const AgentLoopState& st, const CapturePolicy& policy) {
  if (!policy.capture_now) return {};
  if (!st.capture_failure.empty()) return st.capture_failure;
  if (policy.pause_on_break) return st.idle_unknown;
  return {};
}

// What the user is told instead of "capture active" while nothing can be captured.
Notice capture_problem_notice(const AgentLoopState& st) {
  switch (st.capture_block) {
    case platform::CaptureBlock::WaitingForPermission:
      return {std::string(texts::kCaptureWaitingKey), std::string(texts::kCaptureWaitingTitle), st.capture_failure};
    case platform::CaptureBlock::PermissionRefused:
      return {std::string(texts::kCaptureRefusedKey), std::string(texts::kCaptureRefusedTitle), st.capture_failure};
    case platform::CaptureBlock::NoBlock: break;
  }
  return {std::string(texts::kCaptureFailedKey), std::string(texts::kCaptureFailedTitle), st.capture_failure};
}

void after_accepted_poll(AgentLoopState& st, const AgentWorld& world, const CapturePolicy& policy,
                         const std::string& base, const std::string& key) {
  const std::uint32_t idle = read_idle(st, world);
  StatusUpdate polled = accepted_poll_status(policy, utc_timestamp_text());
  polled.last_error = lasting_problem(st, policy);
  world.write_status(polled);

  // "Capture active" waits for this pass's capture: it is not said while nothing can be captured.
  auto notice = policy_notice(policy);
  const bool capturing_notice = notice && notice->key == "capturing";
  if (notice && !capturing_notice && st.notices.take(*notice)) world.notify(notice->title, notice->body);

  send_heartbeat(base, key);

  if (st.log_timer.take(world.now())) {
    const core::AgentStatus s = world.read_status();
    core::append_log("agent", status_line(policy, s.uploaded_count, s.queued_count, s.dropped_count, s.last_error));
  }

  const auto t = world.now();
  if (st.schedule.due(policy, idle, t)) {
    const CaptureOutcome outcome = capture_shots(policy, st.queue,
                                                 CaptureServices{world.screen,
                                                                 [&world] { return idle_seconds(world.idle); },
                                                                 &utc_timestamp_text, world.write_status});
    const platform::CaptureBlock block = outcome.frames == 0 ? platform::capture_block_of(outcome.failure)
                                                             : platform::CaptureBlock::NoBlock;
    // While the desktop asks the user, or after the user refused (which the desktop's settings
    // may lift at any time), the next pass looks again rather than an interval later: the
    // desktop answers those at once, without asking anew.
    if (block == platform::CaptureBlock::NoBlock)
      st.schedule.captured(policy, t, capture_jitter(policy.jitter_seconds, world.wall_now()));
    if (outcome.frames == 0) {
      std::string failure = block == platform::CaptureBlock::NoBlock ? capture_failure_text(outcome) : outcome.failure;
      if (failure != st.capture_failure) core::append_log("agent", failure);
      st.capture_failure = std::move(failure);
      st.capture_block = block;
      StatusUpdate failed;
      failed.last_error = st.capture_failure;
      world.write_status(failed);
    } else {
      if (!st.capture_failure.empty()) core::append_log("agent", std::string(texts::kCaptureWorksAgain));
      st.capture_failure.clear();
      st.capture_block = platform::CaptureBlock::NoBlock;
    }
  }

  if (capturing_notice) {
    const Notice shown = st.capture_failure.empty() ? *notice : capture_problem_notice(st);
    if (st.notices.take(shown)) world.notify(shown.title, shown.body);
  }

  if (st.uploads_held_until && world.now() < *st.uploads_held_until) return;  // the shots wait in the queue
  st.uploads_held_until.reset();
  const auto held = upload_queued_shots(base, key, st.queue,
                                        UploadServices{http_upload_sender(), &utc_timestamp_text, world.write_status,
                                                       world.wall_now});
  if (held && held->count() > 0) st.uploads_held_until = world.now() + *held;
}

void after_failed_poll(AgentLoopState& st, const AgentWorld& world, const core::RequestFailure& polled) {
  const PollFailure failure = describe_poll_failure(polled);
  world.write_status(failure.status);
  if (failure.notice && st.notices.take(*failure.notice)) world.notify(failure.notice->title, failure.notice->body);
  if (st.log_timer.take(world.now())) core::append_log("AGENT-BLOCKED", failure.blocked_line);
}

}  // namespace

AgentWorld system_world(platform::ScreenCapture& screen, platform::IdleTime& idle, NotifyFn notify) {
  return AgentWorld{
      .now = [] { return MonoClock::now(); },
      .wall_now = [] { return std::chrono::system_clock::now(); },
      .sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
      .screen = screen,
      .idle = idle,
      .notify = std::move(notify),
      .write_status = agent_status_writer(),
      .read_status = [] { return core::agent_status(); },
  };
}

std::chrono::seconds pause_after(PassEnd end) {
  switch (end) {
    case PassEnd::Stopped: return AGENT_STOPPED_RETRY;
    case PassEnd::Blocked: return AGENT_BLOCKED_RETRY;
    case PassEnd::Accepted: break;
  }
  return AGENT_TICK;
}

PassEnd run_agent_pass(AgentLoopState& st, const AgentWorld& world) {
  const core::AgentConfig cfg = core::load_config();
  const std::string key(support::trim_white_space(cfg.device_key));
  if (!cfg.agent_enabled || key.empty()) {
    StatusUpdate u;
    u.enabled = false;
    u.last_reason = std::string(texts::kStopped);
    world.write_status(u);
    return PassEnd::Stopped;
  }
  // A plain-http or foreign address in the file gets nothing, the key least of all.
  if (const std::string refused = core::server_url_refusal_text(cfg); !refused.empty()) {
    StatusUpdate u;
    u.enabled = true;
    u.last_reason = std::string(texts::kAddressRefusedReason);
    u.last_error = refused;
    world.write_status(u);
    if (st.log_timer.take(world.now())) core::append_log("AGENT-BLOCKED", refused);
    return PassEnd::Blocked;
  }
  const std::string base = core::server_base(cfg.server_url);
  auto policy = poll_policy(st, world, base, key);
  if (!policy) {
    after_failed_poll(st, world, policy.error());
    return PassEnd::Blocked;
  }
  after_accepted_poll(st, world, *policy, base, key);
  return PassEnd::Accepted;
}

std::chrono::seconds pause_after(PassEnd end, std::chrono::seconds server_wait) {
  return std::max(pause_after(end), std::min(server_wait, RETRY_AFTER_MOST));
}

void run_agent_loop(const std::atomic<bool>& stop, const AgentWorld& world) {
  AgentLoopState state(world.now());
  while (!stop.load()) {
    const PassEnd end = run_agent_pass(state, world);
    auto left = pause_after(end, std::exchange(state.server_wait, std::chrono::seconds(0)));
    // A long wait the server asked for is slept in pieces: a stop, or a new key or server in the
    // settings (a new enrolment), ends it.
    const auto asked_of = [] {
      const core::AgentConfig c = core::load_config();
      return std::tuple(c.agent_enabled, std::string(support::trim_white_space(c.device_key)), c.server_url);
    };
    const auto before = left > pause_after(end) ? std::optional(asked_of()) : std::nullopt;
    while (left.count() > 0) {
      const auto piece = before ? std::min(left, AGENT_BLOCKED_RETRY) : left;
      world.sleep(piece);
      left -= piece;
      if (left.count() > 0 && (stop.load() || asked_of() != *before)) break;
    }
  }
}

namespace {

// The toolkit's monitor layout, read on the main thread; the agent waits for it a short while.
support::Result<std::vector<platform::Monitor>> toolkit_monitors(shell::App& app) {
  struct Channel {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::vector<shell::MonitorGeometry>> monitors;
  };
  auto channel = std::make_shared<Channel>();
  if (!app.post([&app, channel] {
        auto found = app.monitors();
        std::lock_guard lock(channel->mu);
        channel->monitors = std::move(found);
        channel->cv.notify_all();
      }))
    return support::Err("the program is ending");
  std::unique_lock lock(channel->mu);
  if (!channel->cv.wait_for(lock, std::chrono::seconds(3), [&] { return channel->monitors.has_value(); }))
    return support::Err("the toolkit did not say where the monitors are");
  std::vector<platform::Monitor> out;
  for (const auto& m : *channel->monitors)
    out.push_back({m.name, m.x, m.y, static_cast<std::uint32_t>(std::max(m.width, 0)),
                   static_cast<std::uint32_t>(std::max(m.height, 0)), m.primary});
  return out;
}

}  // namespace

void agent_thread(shell::App& app, std::shared_ptr<std::atomic<bool>> stop) {
  // Where the session's screen is read through the desktop portal, the layout is the toolkit's.
  platform::set_monitor_source([&app] { return toolkit_monitors(app); });
  // Both open their own display connection per call, on this thread only.
  auto screen = platform::make_system_screen_capture();
  auto idle = platform::make_system_idle_time();
  NotifyFn notify = [&app](const std::string& title, const std::string& body) { core::notify(app, title, body); };
  run_agent_loop(*stop, system_world(*screen, *idle, std::move(notify)));
}

}  // namespace agent
