#pragma once

#include <string>
#include <string_view>

namespace support {

bool is_valid_utf8(std::string_view text);

// The text on one line: control characters (C0, DEL, C1), the line and paragraph separators
// written as \n, \r, \t or \uXXXX, and bytes that are not UTF-8 as \xNN; everything else as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace support
