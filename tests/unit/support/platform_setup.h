// Hands the OS services a test's own identity and texts, and start-up's back afterwards; the values
// are plainly not the program's, so a test that finds them shows they came from the caller.
#pragma once

#include "platform/setup.h"

namespace testsupport {

inline platform::Setup probe_setup() {
  platform::Setup s;
  s.identity = {"org.example.Probe", "probe-app", "Probe App", "A probe of the OS services"};
  platform::Texts& t = s.texts;
  t.waiting_for_permission = "probe: waiting for the desktop";
  t.permission_refused = "probe: the desktop refused";
  t.permission_refused_gnome = " (gnome: ask again)";
  t.permission_refused_other = " (elsewhere: ask again)";
  t.question_expired = "probe: the question expired";
  t.question_coming_title = "probe: question title";
  t.question_coming = "probe: a question comes";
  t.portal_unavailable = "probe: no portal [{}]";
  t.portal_gave_no_picture = "probe: no picture";
  t.portal_went_away = "probe: portal gone";
  t.no_window_places = "probe: no window places";
  t.window_gone = "probe: window gone";
  t.window_minimized = "probe: minimised";
  t.window_not_shown = "probe: not shown";
  t.window_covered = "probe: covered";
  t.window_not_drawn = "probe: not drawn";
  t.window_off_screen = "probe: off screen";
  return s;
}

class ScopedPlatformSetup {
 public:
  explicit ScopedPlatformSetup(platform::Setup setup = probe_setup())
      : saved_{platform::identity(), platform::texts()} {
    platform::set_up(std::move(setup));
  }
  ~ScopedPlatformSetup() { platform::set_up(std::move(saved_)); }
  ScopedPlatformSetup(const ScopedPlatformSetup&) = delete;
  ScopedPlatformSetup& operator=(const ScopedPlatformSetup&) = delete;

 private:
  platform::Setup saved_;
};

}  // namespace testsupport
