#pragma once

#include <string_view>

namespace support {

// Removes Unicode white space (ASCII blanks, NEL, NBSP, the U+2000 spaces, line and paragraph
// separators, ideographic space…) at both ends. Bytes that are not valid UTF-8 are kept.
std::string_view trim_white_space(std::string_view text);

}  // namespace support
