// The policy poll's reply body, as the server (or whatever answers in its place) sends it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/capture_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto policy = agent::parse_policy_reply(body);
  // The schedule divides by the interval.
  if (policy && policy->interval_minutes == 0) std::abort();
  return 0;
}
