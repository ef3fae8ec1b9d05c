#pragma once

#include <string_view>

namespace support {

// The start-up trace, off unless QEL_TRACE is set: each step goes to standard error as
// "trace <microseconds of CLOCK_MONOTONIC> <step>", the clock a launching benchmark reads too,
// so that it can place every step after its exec.
bool tracing();
void trace(std::string_view step, std::string_view detail = {});

}  // namespace support
