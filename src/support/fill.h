// Fills "{}" placeholders in order; extra placeholders stay as they are.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace support {

inline std::string fill(std::string_view templ, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  std::size_t i = 0;
  while (i < templ.size()) {
    if (it != values.end() && templ.compare(i, 2, "{}") == 0) {
      out += *it++;
      i += 2;
    } else {
      out += templ[i++];
    }
  }
  return out;
}

}  // namespace support
