// Outside texts (library and server errors, file names, URLs) put inside an Arabic sentence.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace support
