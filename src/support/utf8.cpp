/*
 * Inspects, cuts and rewrites UTF-8 text. Decoding and encoding go through libunistring, which
 * refuses malformed sequences, while counting and cutting only ask whether a byte is a
 * continuation byte and so accept malformed text too. The cuts return views into the caller's
 * buffer, which must outlive them.
 */
#include "support/utf8.h"

#include <unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace support {
namespace {

const std::uint8_t* bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The top two bits of a continuation byte are 10: in C3 A9, A9 & C0 gives 80, but C3 & C0 gives
// C0.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view s) { return u8_check(bytes(s), s.size()) == nullptr; }

std::size_t utf8_sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
  ucs4_t uc = 0;
  const int n = u8_mbtoucr(&uc, bytes(s) + i, s.size() - i);
  // On malformed or cut-short input cp keeps its old value, so callers must test the length first.
  if (n <= 0) return 0;
  cp = uc;
  return static_cast<std::size_t>(n);
}

std::size_t utf8_sequence_before_end(std::string_view s, char32_t& cp) {
  ucs4_t uc = 0;
  const std::uint8_t* start = u8_prev(&uc, bytes(s) + s.size(), bytes(s));
  if (!start) return 0;
  cp = uc;
  return static_cast<std::size_t>(bytes(s) + s.size() - start);
}

void append_utf8(std::string& out, char32_t cp) {
  std::uint8_t buf[6];
  const int n = u8_uctomb(buf, cp, sizeof buf);
  if (n > 0) out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::size_t code_point_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // For 61 C3 A9 and a limit of 2, s[2] is the continuation byte A9, so end drops to 1 and only 61
  // is kept.
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(s[end])) --end;
  return s.substr(0, end);
}

std::string_view first_code_points(std::string_view s, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < s.size() && chars < count; ++chars) {
    // Any first byte is taken, so a stray continuation byte at the start counts as a character.
    ++end;
    while (end < s.size() && is_continuation(s[end])) ++end;
  }
  return s.substr(0, end);
}

std::string_view last_code_points(std::string_view s, std::size_t count) {
  std::size_t i = s.size();
  while (i > 0 && count > 0) {
    --i;
    if (!is_continuation(s[i])) --count;
  }
  return s.substr(i);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string escape_control_characters(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char buf[8];
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_sequence_at(s, i, cp);
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      // Only one byte is skipped, so a good sequence right after a bad byte is still decoded.
      ++i;
      continue;
    }
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      // No code point in this branch needs more than four hex digits, so six characters and the
      // terminator fit buf.
      std::snprintf(buf, sizeof buf, "\\u%04x", cp);
      out += buf;
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace support
