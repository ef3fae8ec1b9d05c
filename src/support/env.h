#pragma once

#include <optional>
#include <string>

namespace support {

// The variable's value when it is set and valid UTF-8; a value that is not valid Unicode counts as absent.
std::optional<std::string> env_text(const char* name);

}  // namespace support
