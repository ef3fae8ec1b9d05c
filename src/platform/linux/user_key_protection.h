// Device-key protection for the current user on Linux. The master key comes from the Secret
// Service when one answers in time, else from a 0600 key file under $XDG_DATA_HOME (default
// ~/.local/share)/IDENTIFIER/, IDENTIFIER being the program's (platform/setup.h). A protected
// value names which of the two sealed it.
#pragma once

#include <chrono>
#include <string>

#include "platform/key_protection.h"

namespace platform {

class UserKeyProtection : public KeyProtection {
 public:
  explicit UserKeyProtection(bool use_secret_service = true,
                             std::chrono::milliseconds secret_service_limit = std::chrono::milliseconds(3000));
  support::Result<std::string> protect(std::string_view clear) override;
  support::Result<std::string> unprotect(std::string_view stored) override;

  // The key file, worked out from the environment at each call.
  static support::Result<std::string> key_file_path();

 private:
  bool use_secret_service_;
  std::chrono::milliseconds limit_;
};

}  // namespace platform
