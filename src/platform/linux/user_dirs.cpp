/*
 * Gives the user's download directory from GLib, or nothing when it is unset, relative, the root
 * or the home directory itself.
 */
#include "platform/user_dirs.h"

#include <glib.h>

#include <filesystem>

namespace platform {

std::optional<std::string> user_download_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir || dir[0] != '/') return std::nullopt;
  auto plain = [](const char* p) {
    // Normalized for comparison only: "/home/u/" and "/home/u/." both become "/home/u".
    std::string s = std::filesystem::path(p ? p : "").lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  const std::string named = plain(dir);
  if (named == "/" || named == plain(g_get_home_dir())) return std::nullopt;
  return std::string(dir);
}

}  // namespace platform
