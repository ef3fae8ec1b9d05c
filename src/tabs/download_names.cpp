#include "tabs/download_names.h"

#include "support/utf8.h"

namespace tabs {
namespace {

// Characters that change how a name reads without being seen: controls, bidi marks, embeddings,
// overrides and isolates, zero-width characters, the byte-order mark, line separators.
bool invisible(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x00AD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB);
}

bool blank_or_dot(char c) { return c == ' ' || c == '.'; }

// Where the extension begins ("x.tar.gz" at ".tar.gz"); npos for none.
std::size_t extension_at(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string::npos;
  if (dot >= 4) {
    const auto before = name.rfind('.', dot - 1);
    if (before != std::string::npos && before > 0 && name.compare(before, dot - before, ".tar") == 0) return before;
  }
  return dot;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // The last part of a path of either kind.
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string clean;
  for (std::size_t i = 0; i < suggested.size();) {
    char32_t cp = 0;
    const std::size_t len = support::utf8_sequence_at(suggested, i, cp);
    if (len == 0) {
      clean += '_';
      ++i;
      continue;
    }
    if (!invisible(cp)) clean.append(suggested.substr(i, len));
    i += len;
  }
  std::size_t first = 0;
  while (first < clean.size() && blank_or_dot(clean[first])) ++first;
  std::size_t last = clean.size();
  while (last > first && blank_or_dot(clean[last - 1])) --last;
  clean = clean.substr(first, last - first);
  if (clean.empty()) return kDefaultDownloadName;
  if (clean.size() <= kDownloadNameMaxBytes) return clean;
  // Shortened in its stem: the extension says what opens it.
  const auto ext_at = extension_at(clean);
  std::string ext = ext_at == std::string::npos ? std::string() : clean.substr(ext_at);
  if (ext.size() > 20) ext.clear();
  std::string stem(support::utf8_prefix(clean, kDownloadNameMaxBytes - ext.size()));
  while (!stem.empty() && blank_or_dot(stem.back())) stem.pop_back();
  if (stem.empty()) stem = kDefaultDownloadName;
  return stem + ext;
}

std::string numbered_name(const std::string& name, int n) {
  const auto at = extension_at(name);
  const std::string mark = " (" + std::to_string(n) + ")";
  if (at == std::string::npos) return name + mark;
  return name.substr(0, at) + mark + name.substr(at);
}

bool runs_as_program(std::string_view name) {
  static constexpr std::string_view kRun[] = {
      ".desktop", ".sh",  ".bash", ".zsh", ".csh", ".ksh", ".fish", ".py",         ".pl",       ".rb",
      ".php",     ".jar", ".exe",  ".msi", ".bat", ".cmd", ".com",  ".scr",        ".appimage", ".run",
      ".bin",     ".deb", ".rpm",  ".js",  ".vbs", ".ps1", ".lnk",  ".flatpakref", ".elf",      ".out",
  };
  const std::string lower = support::ascii_lower(name);
  for (auto ext : kRun)
    if (lower.size() > ext.size() && lower.ends_with(ext)) return true;
  // Without any extension a file may be a program too.
  return lower.find('.') == std::string::npos;
}

}  // namespace tabs
