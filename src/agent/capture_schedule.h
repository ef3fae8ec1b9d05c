// When the agent takes shots and when it writes its log line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "agent/capture_policy.h"

namespace agent {

using MonoClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds AGENT_TICK{20};
inline constexpr std::chrono::seconds AGENT_STOPPED_RETRY{10};
inline constexpr std::chrono::seconds AGENT_BLOCKED_RETRY{30};
inline constexpr std::chrono::seconds STATUS_LOG_PERIOD{900};
inline constexpr std::uint32_t BREAK_IDLE_SECONDS = 300;
inline constexpr std::chrono::seconds POLL_TIMEOUT{20};
inline constexpr std::chrono::seconds HEARTBEAT_TIMEOUT{15};
// The longest wait a server's Retry-After (on 429 or 503) may ask of the agent.
inline constexpr std::chrono::seconds RETRY_AFTER_MOST{3600};
// The most of a policy reply that is read: its JSON is some hundred bytes.
inline constexpr std::size_t POLICY_REPLY_LIMIT = 64 * 1024;

// Shots are wanted now, unless the user is on a break and the policy pauses then.
bool capture_allowed(const CapturePolicy& policy, std::uint32_t idle_seconds);

// Whole seconds from 0 to jitter_seconds - 1 taken from the sub-second part of the wall clock;
// 0 when jitter_seconds is 0.
std::uint64_t capture_jitter(std::uint64_t jitter_seconds, std::chrono::system_clock::time_point wall_now);

// next_capture_due: starts at the thread's start, so the first allowed pass captures at once,
// and moves only after a capture pass.
class CaptureSchedule {
 public:
  explicit CaptureSchedule(MonoClock::time_point start) : next_capture_due_(start) {}

  // Allowed and due at t (the moment before the shots).
  bool due(const CapturePolicy& policy, std::uint32_t idle_seconds, MonoClock::time_point t) const;
  // After the shots that began at t: the next pass is interval plus jitter from t (saturating).
  void captured(const CapturePolicy& policy, MonoClock::time_point t, std::uint64_t jitter);

  MonoClock::time_point next_capture_due() const { return next_capture_due_; }

 private:
  MonoClock::time_point next_capture_due_;
};

// One timer for every agent log line: the first may come at once, the next no earlier than
// STATUS_LOG_PERIOD later (whole seconds compared).
class StatusLogTimer {
 public:
  // True when a line may be written at `now`; then `now` counts as the last line's time.
  bool take(MonoClock::time_point now);

 private:
  std::optional<MonoClock::time_point> last_status_log_;  // nullopt: no line yet
};

}  // namespace agent
