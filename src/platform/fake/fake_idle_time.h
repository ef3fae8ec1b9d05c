// An idle time that a test sets.
#pragma once

#include <optional>
#include <string>

#include "platform/idle_time.h"

namespace platform::fake {

class FakeIdleTime final : public IdleTime {
 public:
  std::optional<std::uint64_t> milliseconds = 0;  // nullopt: the query fails

  support::Result<std::uint64_t> idle_milliseconds() override {
    if (!milliseconds) return support::Err("no idle time");
    return *milliseconds;
  }
};

}  // namespace platform::fake
