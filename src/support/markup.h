// Text for a place that reads markup (a notification body where the desktop's notification
// server renders a subset of HTML): shown as it is written, never as markup.
#pragma once

#include <string>
#include <string_view>

namespace support {

inline std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace support
