// The log's lines as (tag, message) pairs: the time and the padding are cut off.
#pragma once

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline std::vector<std::pair<std::string, std::string>> parse_log_entries(const std::string& text) {
  constexpr std::size_t kTimeAndBar = 23;  // "YYYY-MM-DD HH:MM:SSZ | "
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < kTimeAndBar) continue;
    const std::string rest = line.substr(kTimeAndBar);
    const auto bar = rest.find(" | ");
    std::string tag = rest.substr(0, bar);
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    out.emplace_back(tag, bar == std::string::npos ? std::string() : rest.substr(bar + 3));
  }
  return out;
}

}  // namespace testsupport
