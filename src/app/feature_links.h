// What one feature needs of another, wired once at start-up (features never include each
// other's internals).
#pragma once

namespace app {

// Enrolment reads the active tab's cookies, toasts in it and opens the registration window;
// the tabs' navigation filter starts the onboarding check.
void link_features();

}  // namespace app
