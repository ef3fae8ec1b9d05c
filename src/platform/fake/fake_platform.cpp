/*
 * Seals and opens text with a key held by each instance, and plays an autostart entry through
 * flags that a test sets and reads back.
 */
#include "platform/fake/fake_platform.h"

#include <sodium.h>

namespace platform {

FakeKeyProtection::FakeKeyProtection() {
  // Only a negative result is a failure: a later instance gets 1, already initialised, and must
  // still draw its key.
  if (sodium_init() >= 0) randombytes_buf(key_.data(), key_.size());
}

support::Result<std::string> FakeKeyProtection::protect(std::string_view clear) {
  if (fail_protect) return support::Err(*fail_protect);
  return seal_with(key_, 't', clear);
}

support::Result<std::string> FakeKeyProtection::unprotect(std::string_view stored) { return open_with(key_, stored); }

support::Result<AutostartState> FakeAutostart::state() {
  calls.push_back("query");
  if (query_fails) return support::Err("no answer");
  if (!enabled) return AutostartState::Off;
  // `stale` counts only while `enabled` is set.
  return stale ? AutostartState::Stale : AutostartState::On;
}

support::Result<> FakeAutostart::enable() {
  calls.push_back("enable");
  // The call is already recorded, and a failed change leaves both flags as they were.
  if (change_fails) return support::Err("cannot enable");
  enabled = true;
  stale = false;
  return {};
}

support::Result<> FakeAutostart::disable() {
  calls.push_back("disable");
  if (change_fails) return support::Err("cannot disable");
  enabled = false;
  stale = false;
  return {};
}

}  // namespace platform
