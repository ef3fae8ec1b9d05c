#include "agent/capture_schedule.h"

#include <limits>

namespace agent {

bool capture_allowed(const CapturePolicy& policy, std::uint32_t idle_seconds) {
  return policy.capture_now && (!policy.pause_on_break || idle_seconds < BREAK_IDLE_SECONDS);
}

std::uint64_t capture_jitter(std::uint64_t jitter_seconds, std::chrono::system_clock::time_point wall_now) {
  using namespace std::chrono;
  if (jitter_seconds == 0) return 0;
  const auto since_epoch = wall_now.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return 0;
  const auto whole = floor<seconds>(since_epoch);
  const auto subsec_ns = static_cast<std::uint64_t>(duration_cast<nanoseconds>(since_epoch - whole).count());
  return subsec_ns % jitter_seconds;
}

bool CaptureSchedule::due(const CapturePolicy& policy, std::uint32_t idle_seconds, MonoClock::time_point t) const {
  return capture_allowed(policy, idle_seconds) && t >= next_capture_due_;
}

void CaptureSchedule::captured(const CapturePolicy& policy, MonoClock::time_point t, std::uint64_t jitter) {
  using Rep = MonoClock::duration::rep;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Seconds to wait, saturating at every step.
  std::uint64_t wait = policy.interval_minutes > kMax / 60 ? kMax : policy.interval_minutes * 60;
  wait = wait > kMax - jitter ? kMax : wait + jitter;
  const auto room = MonoClock::time_point::max() - t;  // never negative: t is a real instant
  const auto room_seconds = static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(room).count());
  if (wait >= room_seconds) {
    next_capture_due_ = MonoClock::time_point::max();
    return;
  }
  next_capture_due_ = t + std::chrono::seconds(static_cast<Rep>(wait));
}

bool StatusLogTimer::take(MonoClock::time_point now) {
  if (last_status_log_ && std::chrono::floor<std::chrono::seconds>(now - *last_status_log_) < STATUS_LOG_PERIOD)
    return false;
  last_status_log_ = now;
  return true;
}

}  // namespace agent
