#include "support/executable.h"

#include <string>
#include <string_view>
#include <system_error>

namespace support {

const std::filesystem::path& executable_path() {
  // Never destroyed: detached threads (the update check) may read it while the process exits.
  static const std::filesystem::path& path = *new std::filesystem::path([] {
    std::error_code ec;
    auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string s = ec ? std::string() : link.string();
    constexpr std::string_view gone = " (deleted)";
    if (s.size() > gone.size() && s.ends_with(gone)) s.resize(s.size() - gone.size());
    return std::filesystem::path(s);
  }());
  return path;
}

}  // namespace support
