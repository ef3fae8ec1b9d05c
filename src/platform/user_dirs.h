// The user's own folders as the desktop names them (xdg-user-dirs).
#pragma once

#include <optional>
#include <string>

namespace platform {

// The desktop's download folder (XDG_DOWNLOAD_DIR); none when the desktop names none, or names
// the home folder itself (what xdg-user-dirs writes once the folder was removed).
std::optional<std::string> user_download_dir();

}  // namespace platform
