// Enrolment and device status: the user's login session is read from the web views' cookie
// store, the device is enrolled with it, and the key the server issues is stored (protected) in
// the settings. Everything here that waits on the network or on the cookie store runs off the
// main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "agent/enrollment_rules.h"
#include "shell/shell.h"
#include "support/result.h"

namespace agent {

// What enrolment needs of the windows, wired in at start-up (main thread only, each of them).
struct EnrollmentWindows {
  // Whether a browser window has an active tab, whose profile the cookies are read for.
  std::function<bool(shell::App&)> has_active_tab;
  // Shows the text as an information toast in that tab, when there is one.
  std::function<void(shell::App&, const std::string& text)> show_info;
  // The same for a failure, shown as one.
  std::function<void(shell::App&, const std::string& text)> show_failure;
  std::function<void(shell::App&)> open_register_window;
};
void set_enrollment_windows(EnrollmentWindows windows);

inline constexpr std::chrono::milliseconds kCookieWait{3000};
inline constexpr std::chrono::milliseconds kOnboardingDelay{2500};
// The most of an enrolment answer that is read: a key and a few fields of JSON.
inline constexpr std::size_t ENROLMENT_REPLY_LIMIT = 64 * 1024;

// On the main thread: sends the Cookie header for the URL, or the empty text when there is no
// tab or the store fails.
void collect_page_cookies(shell::App& app, const std::string& url, std::function<void(std::string)> send);
// Off the main thread: the same, waited for at most `wait`; empty on the main thread, for a URL
// that does not parse, when the loop refuses the work or the answer is late.
std::string session_cookie_header(shell::App& app, const std::string& url,
                                  std::chrono::milliseconds wait = kCookieWait);

// Enrols this device with the user's session and stores the key. One at a time.
support::Result<EnrollResult> enroll_with_session(shell::App& app, const std::string& name);
EnrollmentInfo enrollment_info(shell::App& app);
// The reason code of the server's answer to the device key, or why there is none.
core::RequestResult<std::string> poll_device_config(const std::string& base, const std::string& key);
DeviceStatus check_enrollment_status();
std::string test_connection();

// Thread body: the enrolment of the shortcut.
void background_enroll(shell::App& app);

// The offer of the registration window after a tab's navigation, once per run: start-up makes one
// and hands it to the navigation filter.
class Onboarding {
 public:
  // Thread body: after `delay`, without a key and unless QEL_NO_ONBOARD is set, opens the
  // registration window (posted), the first time only. Any thread.
  void check(shell::App& app, std::chrono::milliseconds delay = kOnboardingDelay);
  bool shown() const { return shown_.load(); }

 private:
  std::atomic<bool> shown_{false};
};

}  // namespace agent
