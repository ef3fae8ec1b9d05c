#include "platform/screenshot_permission.h"

namespace platform {

ScreenshotPermission::Step ScreenshotPermission::before_capture(Clock::time_point now, StoredPermission stored) {
  switch (state_) {
    case State::Free: return Step::Ask;
    case State::Asking: return Step::Wait;
    case State::Unanswered:
      if (stored == StoredPermission::Yes || stored == StoredPermission::No) return Step::Ask;
      return now - since_ >= kAskAgainUnanswered ? Step::Ask : Step::Wait;
    case State::Refused:
      // Allowed since, or the refusal forgotten: the desktop's settings changed it.
      if (stored != StoredPermission::Unknown && stored != stored_at_refusal_) return Step::Ask;
      return now - since_ >= kAskAgainAfterRefusal ? Step::Ask : Step::Refused;
  }
  return Step::Ask;
}

void ScreenshotPermission::asked(Clock::time_point now) {
  state_ = State::Asking;
  since_ = now;
}

void ScreenshotPermission::answered(PortalAnswer answer, StoredPermission stored, Clock::time_point now) {
  since_ = now;
  switch (answer) {
    case PortalAnswer::Granted: state_ = State::Free; return;
    case PortalAnswer::Cancelled: break;
    case PortalAnswer::Refused:
      if (stored != StoredPermission::No) {
        state_ = State::Unanswered;
        return;
      }
      break;
  }
  state_ = State::Refused;
  stored_at_refusal_ = stored;
}

void ScreenshotPermission::lost(Clock::time_point now) {
  state_ = State::Unanswered;
  since_ = now;
}

}  // namespace platform
