// Asking the desktop whether this program may take screenshots, as the desktop portal asks it:
// the portal puts a question on the screen (GNOME: "Allow Applications to Take Screenshots?")
// and answers the request only once the user has. So a request stays open, however long the
// question is up; no second one goes out meanwhile (the desktop would refuse it for the question
// already shown); and a refusal is not asked again on every pass.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace platform {

// What the portal's permission store holds for this program's screenshots, read without asking.
enum class StoredPermission { Yes, No, Unset, Unknown };

// How the portal answered one request.
enum class PortalAnswer { Granted, Cancelled, Refused };

class ScreenshotPermission {
 public:
  using Clock = std::chrono::steady_clock;

  // After a refusal nothing is asked until the store's answer changes (the user allowed it in the
  // desktop's settings, or reset it), the program starts again, or this long pause is over.
  static constexpr std::chrono::minutes kAskAgainAfterRefusal{30};
  // A question that got no answer (the portal gave up on it, or the desktop showed none because
  // an older one is still up) is asked again after this pause, not on every pass.
  static constexpr std::chrono::minutes kAskAgainUnanswered{2};

  enum class State { Free, Asking, Unanswered, Refused };
  enum class Step { Ask, Wait, Refused };

  // Before a capture: send a request now, wait for the open one (or for the pause after an
  // unanswered one), or stay refused. `stored` is read only where it matters.
  Step before_capture(Clock::time_point now, StoredPermission stored);
  // A request went out.
  void asked(Clock::time_point now);
  // Its answer; `stored` as read after it (a refusal is either the user's, kept by the store,
  // or no answer at all).
  void answered(PortalAnswer answer, StoredPermission stored, Clock::time_point now);
  // The open request can no longer be answered (the portal went away).
  void lost(Clock::time_point now);

  State state() const { return state_; }
  // Whether before_capture wants the store read.
  bool needs_store() const { return state_ == State::Refused || state_ == State::Unanswered; }

 private:
  State state_ = State::Free;
  Clock::time_point since_{};
  StoredPermission stored_at_refusal_ = StoredPermission::Unknown;
};

}  // namespace platform
