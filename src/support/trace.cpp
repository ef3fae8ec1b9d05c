#include "support/trace.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace support {

bool tracing() {
  static const bool on = std::getenv("QEL_TRACE") != nullptr;
  return on;
}

void trace(std::string_view step, std::string_view detail) {
  if (!tracing()) return;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  std::string line = "trace " + std::to_string(ts.tv_sec * 1000000LL + ts.tv_nsec / 1000) + " ";
  line.append(step);
  if (!detail.empty()) line.append(" ").append(detail);
  line += '\n';
  // One write, so that lines from several threads do not interleave.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace support
