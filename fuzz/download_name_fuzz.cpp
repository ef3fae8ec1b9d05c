// A file name as a server's Content-Disposition or a page's download attribute suggests it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/utf8.h"
#include "tabs/download_names.h"

namespace {

// What the name may never hold: a folder part, a leading dot (a hidden file, or ".."), and the
// characters that make a name read otherwise than it is.
bool unsafe(const std::string& name) {
  if (name.empty() || name.size() > tabs::kDownloadNameMaxBytes + 12) return true;
  if (name.front() == '.' || name.front() == ' ') return true;
  if (!support::is_valid_utf8(name)) return true;
  for (const std::string_view bad : {"/", "\\", "\u202E", "\u2066", "\u200F", "\u061C", "\uFEFF"})
    if (name.find(bad) != std::string::npos) return true;
  for (const unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view suggested(reinterpret_cast<const char*>(data), size);
  const std::string name = tabs::safe_download_name(suggested);
  if (name.size() > tabs::kDownloadNameMaxBytes || unsafe(name)) std::abort();
  // Made unique, it stays as safe.
  if (unsafe(tabs::numbered_name(name, 9999))) std::abort();
  (void)tabs::runs_as_program(name);
  return 0;
}
