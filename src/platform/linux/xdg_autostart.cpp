#include "platform/linux/xdg_autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/setup.h"
#include "support/env.h"
#include "support/executable.h"
#include "support/file_io.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Larger than any entry we write by far; a bigger file is not ours and is written anew.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

support::Result<> write_file_atomically(const fs::path& path, const std::string& text, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return support::Err(ec.message());
  return support::replace_file(path, text, mode);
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

std::optional<std::string> desktop_exec_program(std::string_view value) {
  // The string-value escapes first.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: return std::nullopt;
    }
  }
  std::string program;
  if (!text.empty() && text.front() == '"') {
    std::size_t i = 1;
    for (; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') {
        if (++i == text.size()) return std::nullopt;
        const char c = text[i];
        if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
      }
      program += text[i];
    }
    if (i + 1 != text.size()) return std::nullopt;  // unclosed, or arguments after it
  } else {
    if (text.find_first_of(" \t\n\"'\\") != std::string::npos) return std::nullopt;
    program = text;
  }
  // "%%" is a literal "%"; any other field code would add arguments.
  std::string out;
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (program[i] == '%') {
      if (i + 1 == program.size() || program[i + 1] != '%') return std::nullopt;
      ++i;
    }
    out += program[i];
  }
  if (out.empty()) return std::nullopt;
  return out;
}

AutostartState autostart_state_of(std::string_view entry_text, std::string_view program) {
  bool in_entry = false;
  std::optional<std::string> exec;
  int execs = 0;
  while (!entry_text.empty()) {
    const std::size_t end = entry_text.find('\n');
    std::string_view line = entry_text.substr(0, end);
    entry_text.remove_prefix(end == std::string_view::npos ? entry_text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // A desktop may switch an entry off without removing it.
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
      return AutostartState::Off;
    if (key == "Exec") {
      ++execs;
      exec = desktop_exec_program(value);
    }
  }
  return execs == 1 && exec && *exec == program ? AutostartState::On : AutostartState::Stale;
}

// The path kept at start: once an update has replaced the file, /proc/self/exe names a deleted one.
XdgAutostart::XdgAutostart(std::string executable)
    : executable_(executable.empty() ? support::executable_path().string() : std::move(executable)) {}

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
  // The menu entry's icon, installed under the application's id.
  if (!identity().identifier.empty()) text += "Icon=" + identity().identifier + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

support::Result<AutostartState> XdgAutostart::state() {
  auto path = entry_path();
  if (!path) return support::Err(path.error());
  // A folder, a FIFO or a device in the entry's place is no entry a desktop starts.
  auto text = support::read_regular_file(*path, kMaxEntryBytes);
  if (!text) {
    switch (text.error().kind) {
      case support::ReadRefusal::Missing: return AutostartState::Off;
      case support::ReadRefusal::TooLarge: return AutostartState::Stale;
      default: return support::Err("cannot read " + *path);
    }
  }
  return autostart_state_of(*text, executable_);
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
