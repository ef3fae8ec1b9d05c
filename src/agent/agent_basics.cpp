#include "agent/agent_basics.h"

#include <algorithm>
#include <limits>

#include "platform/idle_time.h"
#include "support/time_text.h"

namespace agent {

std::uint32_t idle_seconds(platform::IdleTime& idle) {
  const auto ms = idle.idle_milliseconds();
  if (!ms) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*ms / 1000, std::numeric_limits<std::uint32_t>::max()));
}

std::string utc_timestamp_text() { return support::utc_text(support::now_unix_seconds()); }

}  // namespace agent
