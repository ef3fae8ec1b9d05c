// Semantic Versioning 2.0.0: parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support {

struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string build;             // ignored by comparison

  static Result<Semver> parse(std::string_view text);
  std::string to_string() const;
  // Precedence: build metadata does not count; a pre-release sorts before its release.
  std::strong_ordering operator<=>(const Semver& other) const;
  bool operator==(const Semver& other) const { return (*this <=> other) == 0; }
};

}  // namespace support
