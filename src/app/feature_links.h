// What one feature needs of another, wired once at start-up (features never include each
// other's internals).
#pragma once

#include <memory>

#include "agent/enrollment.h"

namespace app {

// What the links made own, kept for as long as they are wired.
struct FeatureLinks {
  std::shared_ptr<agent::Onboarding> onboarding;
};

// Enrolment reads the active tab's cookies, toasts in it and opens the registration window;
// the tabs' navigation filter starts the onboarding check, of an onboarding made here.
FeatureLinks link_features();

}  // namespace app
