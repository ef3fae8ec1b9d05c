#pragma once

#include <string>
#include <string_view>

namespace support {

bool is_valid_utf8(std::string_view text);

// The length of the UTF-8 sequence at text[i] (i < text.size()) and its code point; 0 when the
// bytes there are none (overlong, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_sequence_at(std::string_view text, std::size_t i, char32_t& cp);

// The text on one line: control characters (C0, DEL, C1), the line and paragraph separators
// written as \n, \r, \t or \uXXXX, and bytes that are not UTF-8 as \xNN; everything else as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace support
