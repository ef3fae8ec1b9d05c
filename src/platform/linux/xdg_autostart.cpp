#include "platform/linux/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/identity.h"
#include "support/env.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::string self_executable() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

support::Result<> write_file_atomically(const fs::path& path, const std::string& text, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return support::Err(ec.message());
  const fs::path tmp = path.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return support::Err(std::strerror(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return support::Err(error);
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(tmp.c_str());
    return support::Err(error);
  }
  return {};
}

}  // namespace

std::string desktop_exec_value(std::string_view program) {
  // Inside double quotes, '"', '`', '$' and '\' take a backslash.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // a literal '%' is "%%" (field codes)
    quoted += c;
  }
  quoted += '"';
  // Then the escapes of every string value of a desktop entry.
  std::string out;
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

XdgAutostart::XdgAutostart(std::string executable)
    : executable_(executable.empty() ? self_executable() : std::move(executable)) {}

support::Result<std::string> XdgAutostart::entry_path() {
  fs::path base;
  if (auto x = support::env_text("XDG_CONFIG_HOME"); x && fs::path(*x).is_absolute()) {
    base = *x;
  } else if (auto h = support::env_text("HOME"); h && !h->empty()) {
    base = fs::path(*h) / ".config";
  } else {
    return support::Err("HOME is not set");
  }
  const std::string& name = identity().package_name;
  if (name.empty() || name.find('/') != std::string::npos) return support::Err("no package name");
  return (base / "autostart" / (name + ".desktop")).string();
}

std::string XdgAutostart::entry_text() const {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + identity().product_name + "\n";
  text += "Comment=" + identity().description + "\n";
  text += "Exec=" + desktop_exec_value(executable_) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

support::Result<bool> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return support::Err(path.error());
  std::error_code ec;
  const auto kind = fs::status(*path, ec).type();
  if (kind == fs::file_type::not_found) return false;
  // A folder in the entry's place opens like an empty file, and no desktop starts it.
  if (ec || kind != fs::file_type::regular) return support::Err("cannot read " + *path);
  std::ifstream in(*path);
  if (!in) return support::Err("cannot read " + *path);
  // A desktop may switch an entry off without removing it.
  for (std::string line; std::getline(in, line);)
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  return true;
}

support::Result<> XdgAutostart::enable() {
  if (executable_.empty()) return support::Err("the program's own path is unknown");
  auto path = entry_path();
  if (!path) return support::Err(path.error());
  return write_file_atomically(*path, entry_text(), 0644);
}

support::Result<> XdgAutostart::disable() {
  auto path = entry_path();
  if (!path) return support::Err(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return support::Err(std::strerror(errno));
  return {};
}

std::shared_ptr<Autostart> system_autostart() { return std::make_shared<XdgAutostart>(); }

}  // namespace platform
