// UTF-8 text: checks, decoding and cuts at a character's start (libunistring below), and the
// ASCII-only lowering of names that are ASCII by rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Well-formed UTF-8: no overlong form, surrogate, code point past U+10FFFF or sequence cut short.
bool is_valid_utf8(std::string_view text);

// The length of the UTF-8 sequence at text[i] (i < text.size()) and its code point; 0 when the
// bytes there are none (overlong, a surrogate, past U+10FFFF, cut short).
std::size_t utf8_sequence_at(std::string_view text, std::size_t i, char32_t& cp);

// The length of the well-formed sequence that ends text, and its code point; 0 when there is none.
std::size_t utf8_sequence_before_end(std::string_view text, char32_t& cp);

// The UTF-8 sequence of a code point (nothing for a surrogate or past U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

bool is_ascii(std::string_view text);

// The characters of the text counted by the bytes that begin one (every byte that is not a
// continuation byte): for well-formed text its code points.
std::size_t code_point_count(std::string_view text);

// The longest prefix of at most `max_bytes` that ends at a character's start: continuation bytes
// at the cut are stepped back over.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The first `count` characters (a character: a byte and the continuation bytes after it), and the
// last `count` characters (each begun by a byte that is not a continuation byte).
std::string_view first_code_points(std::string_view text, std::size_t count);
std::string_view last_code_points(std::string_view text, std::size_t count);

// A..Z to a..z and every other byte as it is: for names that are ASCII by rule (hosts, schemes,
// header names, file extensions), never for text a user reads.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

// The text on one line: control characters (C0, DEL, C1), the line and paragraph separators
// written as \n, \r, \t or \uXXXX, and bytes that are not UTF-8 as \xNN; everything else as it is.
std::string escape_control_characters(std::string_view text);

}  // namespace support
