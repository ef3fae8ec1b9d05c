// Fakes of the platform services for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/key_protection.h"

namespace platform {

// Seals with a master key of its own, chosen at random: a second instance cannot open what the
// first sealed (a settings file copied from another user).
class FakeKeyProtection : public KeyProtection {
 public:
  FakeKeyProtection();
  support::Result<std::string> protect(std::string_view clear) override;
  support::Result<std::string> unprotect(std::string_view stored) override;
  std::optional<std::string> fail_protect;  // the error protect gives, when set

 private:
  MasterKey key_{};
};

class FakeAutostart : public Autostart {
 public:
  support::Result<AutostartState> state() override;
  support::Result<> enable() override;
  support::Result<> disable() override;

  bool enabled = false;
  bool stale = false;  // the entry, when enabled, starts another executable
  bool query_fails = false;
  bool change_fails = false;
  std::vector<std::string> calls;  // "query", "enable", "disable"
};

}  // namespace platform
