#pragma once

#include <cstdint>
#include <string>

namespace support {

// "YYYY-MM-DD HH:MM:SS" in UTC; a time before 1970 counts as 1970-01-01 00:00:00.
std::string utc_text(std::int64_t unix_seconds);
std::int64_t now_unix_seconds();

}  // namespace support
