// When the desktop's screenshot question is asked, waited for, taken as refused and asked again.
#include <gtest/gtest.h>

#include "platform/screenshot_permission.h"

namespace {

using platform::PortalAnswer;
using platform::ScreenshotPermission;
using platform::StoredPermission;
using Step = ScreenshotPermission::Step;
using namespace std::chrono_literals;

const ScreenshotPermission::Clock::time_point t0{std::chrono::hours(100)};

TEST(ScreenshotPermission, OneQuestionAtATimeWaitedForAsLongAsItIsOpen) {
  ScreenshotPermission p;
  EXPECT_EQ(p.before_capture(t0, StoredPermission::Unknown), Step::Ask);
  p.asked(t0);
  // No second request while the first is open, however long the user takes.
  for (auto later : {1s, 25s, 90s, 3600s}) EXPECT_EQ(p.before_capture(t0 + later, StoredPermission::Unset), Step::Wait);
  p.answered(PortalAnswer::Granted, StoredPermission::Unknown, t0 + 90s);
  EXPECT_EQ(p.before_capture(t0 + 91s, StoredPermission::Unknown), Step::Ask);
  EXPECT_FALSE(p.needs_store());
}

// A refusal that the store keeps is the user's: nothing is asked until the store changes or a
// long pause is over. One it does not keep came with no answer given, and is asked again after
// a short pause, not on every pass.
TEST(ScreenshotPermission, RefusalsAreNotAskedAgainOnEveryPass) {
  const struct {
    const char* name;
    PortalAnswer answer;
    StoredPermission stored_then;
    StoredPermission stored_now;
    std::chrono::seconds later;
    Step want;
  } cases[] = {
      {"refused, still refused", PortalAnswer::Refused, StoredPermission::No, StoredPermission::No, 60s, Step::Refused},
      {"refused, allowed in the settings", PortalAnswer::Refused, StoredPermission::No, StoredPermission::Yes, 60s,
       Step::Ask},
      {"refused, reset in the settings", PortalAnswer::Refused, StoredPermission::No, StoredPermission::Unset, 60s,
       Step::Ask},
      {"refused, store unreadable", PortalAnswer::Refused, StoredPermission::No, StoredPermission::Unknown, 60s,
       Step::Refused},
      {"refused, after the long pause", PortalAnswer::Refused, StoredPermission::No, StoredPermission::No, 1800s,
       Step::Ask},
      {"cancelled, nothing stored", PortalAnswer::Cancelled, StoredPermission::Unset, StoredPermission::Unset, 60s,
       Step::Refused},
      {"unanswered, within the pause", PortalAnswer::Refused, StoredPermission::Unset, StoredPermission::Unset, 60s,
       Step::Wait},
      {"unanswered, after the pause", PortalAnswer::Refused, StoredPermission::Unset, StoredPermission::Unset, 120s,
       Step::Ask},
      {"unanswered, allowed since", PortalAnswer::Refused, StoredPermission::Unset, StoredPermission::Yes, 10s,
       Step::Ask},
  };
  for (const auto& c : cases) {
    ScreenshotPermission p;
    p.asked(t0);
    p.answered(c.answer, c.stored_then, t0 + 5s);
    EXPECT_TRUE(p.needs_store()) << c.name;
    EXPECT_EQ(p.before_capture(t0 + 5s + c.later, c.stored_now), c.want) << c.name;
  }
}

TEST(ScreenshotPermission, ALostRequestIsAskedAgainAfterThePause) {
  ScreenshotPermission p;
  p.asked(t0);
  p.lost(t0 + 10s);
  EXPECT_EQ(p.before_capture(t0 + 20s, StoredPermission::Unset), Step::Wait);
  EXPECT_EQ(p.before_capture(t0 + 10s + ScreenshotPermission::kAskAgainUnanswered, StoredPermission::Unset), Step::Ask);
}

}  // namespace
