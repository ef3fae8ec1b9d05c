/*
 * Cuts white space off a UTF-8 text, front first and then back, one whole character at a time; the
 * result is a view into the caller's text and must not outlive it.
 */
#include "support/trim.h"

#include "support/utf8.h"

namespace support {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  char32_t cp = 0;
  while (!text.empty()) {
    // A length of 0 stops the trimming at this end.
    const std::size_t len = utf8_sequence_at(text, 0, cp);
    if (len == 0 || !is_white_space(cp)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    const std::size_t len = utf8_sequence_before_end(text, cp);
    if (len == 0 || !is_white_space(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace support
