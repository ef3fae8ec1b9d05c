// The settings file reader: any text gives a record without failing, and the record survives
// being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const core::AgentConfig read = core::parse_config(text);
  // The key goes in as stored; its protection is not what is read here.
  if (core::parse_config(core::format_config(read, read.device_key)) != read) std::abort();
  return 0;
}
