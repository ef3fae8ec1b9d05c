// The names downloads are saved under: pure functions of what a server or a page suggests, with
// its size bounded, so that they can be fuzzed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tabs {

// The longest file name made, in bytes of UTF-8 (file systems take 255).
inline constexpr std::size_t kDownloadNameMaxBytes = 150;
// The name given to a body that comes with none.
inline constexpr const char* kDefaultDownloadName = "download";

// The name a download is saved under: the last part of what was suggested (no folders), without
// control, bidi and other invisible formatting characters or bytes that are not UTF-8, without
// leading dots or blanks, at most kDownloadNameMaxBytes with its extension kept; never empty.
std::string safe_download_name(std::string_view suggested);
// "name (n).ext" for the n-th file of one name (n >= 2); "x.tar.gz" gives "x (n).tar.gz".
std::string numbered_name(const std::string& name, int n);
// Whether the desktop would run the file rather than show it (scripts, programs, launchers):
// such a file is shown in its folder, never opened.
bool runs_as_program(std::string_view name);

}  // namespace tabs
