// Outside texts (library and server errors, file names, URLs) put inside an Arabic sentence.
#pragma once

#include <string>
#include <string_view>

#include "support/utf8.h"

namespace support {

// First-strong isolate: the text keeps its own order, and its Latin words, digits and brackets
// no longer move the Arabic words around it ("(update manifest" and ".(… 503" on the wrong ends).
inline std::string isolate(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 6);
  out += "\u2068";
  out += text;
  out += "\u2069";
  return out;
}

// A text a server chose (an error, a message), for a sentence the user reads: at most `max_bytes`
// (cut at a character's start, "…" after it) and isolated, so that its direction marks, a U+202E
// included, end where it ends.
inline std::string server_text(std::string_view text, std::size_t max_bytes = 300) {
  if (text.empty()) return {};
  if (text.size() <= max_bytes) return isolate(text);
  return isolate(std::string(utf8_prefix(text, max_bytes)) + "…");
}

}  // namespace support
