// A Retry-After value as a busy server (or whatever answers in its place) sends it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/retry_after.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  constexpr std::chrono::seconds most{3600};
  for (const auto now : {std::chrono::system_clock::time_point{},
                         std::chrono::system_clock::time_point(std::chrono::seconds(1797429095))}) {
    const auto wait = core::parse_retry_after(value, now, most);
    // The agent sleeps this long: never negative, never past the bound.
    if (wait && (wait->count() < 0 || *wait > most)) std::abort();
  }
  return 0;
}
