// Protects the device key at rest for the current user: a secretbox under a per-user key that
// lives outside the settings file (the Secret Service, else a 0600 key file).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace platform {

// Every protected value begins with this; a stored value without it is a key kept in clear.
inline constexpr std::string_view kProtectedPrefix = "qelp1:";

bool is_protected_value(std::string_view stored);

class KeyProtection {
 public:
  virtual ~KeyProtection() = default;
  // The protected text for a (non-empty) key.
  virtual support::Result<std::string> protect(std::string_view clear) = 0;
  // The key inside a protected text; an error when it cannot be decrypted here.
  virtual support::Result<std::string> unprotect(std::string_view stored) = 0;
};

// The facility in use: the system's, unless a test installed another.
std::shared_ptr<KeyProtection> key_protection();
// Installs a facility (nullptr = the system's again) and returns the one it replaced.
std::shared_ptr<KeyProtection> install_key_protection(std::shared_ptr<KeyProtection> protection);
// The system's facility (platform/linux).
std::shared_ptr<KeyProtection> system_key_protection();

using MasterKey = std::array<std::uint8_t, 32>;

// The sealed form shared by every facility: prefix, a one-letter tag naming where the master key
// lives, ":", then Base64 of nonce and box.
std::string seal_with(const MasterKey& master, char source_tag, std::string_view clear);
// The source tag of a sealed text, or none when the text is not in the sealed form.
std::optional<char> sealed_source(std::string_view stored);
support::Result<std::string> open_with(const MasterKey& master, std::string_view stored);

}  // namespace platform
