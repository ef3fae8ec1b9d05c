/*
 * Turns an errno value into the system's text, led by plainer words for a full disk or quota.
 */
#include "support/write_errors.h"

#include <cerrno>
#include <cstring>

namespace support {

std::string write_failure_reason(int error) {
  std::string system = std::strerror(error);
  if (error == ENOSPC) return std::string(kDiskFull) + " (" + system + ")";
  if (error == EDQUOT) return std::string(kQuotaFull) + " (" + system + ")";
  return system;
}

}  // namespace support
