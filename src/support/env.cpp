/*
 * Reads one environment variable, treating an unset one and one with invalid UTF-8 alike as
 * nullopt.
 */
#include "support/env.h"

#include <cstdlib>

#include "support/utf8.h"

namespace support {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace support
