#include "support/trim.h"

namespace support {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point that starts at `at`, and its length; length 0 when the bytes are not UTF-8.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  const unsigned char c = s[at];
  if (c < 0x80) return {c, 1};
  std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
  if (len == 0 || at + len > s.size()) return {0, 0};
  char32_t cp = c & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char d = s[at + k];
    if ((d & 0xc0) != 0x80) return {0, 0};
    cp = (cp << 6) | (d & 0x3f);
  }
  return {cp, len};
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    auto [cp, len] = decode_at(text, 0);
    if (len == 0 || !is_white_space(cp)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Step back to the start of the last code point.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    auto [cp, len] = decode_at(text, start);
    if (len != text.size() - start || !is_white_space(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace support
