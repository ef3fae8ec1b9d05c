#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <vector>

#include "manifest/identity.h"
#include "shell/shell.h"
#include "support/env.h"
#include "support/file_io.h"
#include "support/time_text.h"
#include "support/utf8.h"
#include "support/write_errors.h"

namespace fs = std::filesystem;

namespace core {
namespace {

std::mutex& log_lock() {
  static std::mutex m;
  return m;
}

// Creates a missing folder for this user alone (its parents as usual).
void create_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  ::mkdir(dir.c_str(), 0700);
}

template <class T>
std::string debug_result(const support::Result<T>& r, const std::string& ok_text) {
  if (r) return "Ok(\"" + ok_text + "\")";
  return "Err(\"" + r.error() + "\")";
}

std::string shortest_number(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "-1";
  return std::string(buf, end);
}

// Far more than TAIL_LINES of any log, far less than memory.
constexpr std::size_t kTailReadLimit = 4 * ROTATE_THRESHOLD;

}  // namespace

std::string app_data_dir() {
  std::string base = ".";
  if (auto v = support::env_text("APPDATA")) {
    base = *v;
  } else if (auto h = support::env_text("HOME")) {
    base = *h;
  }
  return (fs::path(base) / manifest::kIdentifier).string();
}

std::string log_file_path() { return (fs::path(app_data_dir()) / "qel-desktop.log").string(); }

void make_data_dir_private() {
  const fs::path dir = app_data_dir();
  create_private_dir(dir);
  ::chmod(dir.c_str(), 0700);
  // A settings save that a kill ended before its rename left its temporary.
  support::remove_unlocked_leftovers(dir, "qel-agent.json.tmp-");
  // Through no link: a link there would have another file of the user closed.
  for (const char* name : {"qel-desktop.log", "qel-desktop.log.1", "qel-agent.json"}) {
    const int fd = ::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, 0600);
    ::close(fd);
  }
}

std::string format_log_line(std::int64_t unix_seconds, const std::string& tag, const std::string& message) {
  // Messages carry text from pages, files and servers: escaped, so that one entry is one line.
  std::string padded = support::escape_control_characters(tag);
  if (padded.size() < 7) padded.append(7 - padded.size(), ' ');
  return support::utc_text(unix_seconds) + "Z | " + padded + " | " + support::escape_control_characters(message) + "\n";
}

void append_log(const std::string& tag, const std::string& message) {
  const fs::path path = log_file_path();
  const std::string line = format_log_line(support::now_unix_seconds(), tag, message);
  std::lock_guard lock(log_lock());
  std::error_code ec;
  create_private_dir(path.parent_path());
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) > ROTATE_THRESHOLD) {
    // rename(2) replaces the older copy in one step.
    fs::path older = path;
    older += ".1";
    fs::rename(path, older, ec);
  }
  // A link, a FIFO or a device in the log's place is moved aside: lines go to a file of our own,
  // and the start never waits for a reader.
  const auto opened = support::open_regular_for_append(path, 0600);
  if (!opened) return;
  const int fd = *opened;
  // One write, so that lines never mix; a failed or short write is ignored, but a full disk is
  // said once where it can still be seen.
  const ssize_t n = ::write(fd, line.data(), line.size());
  const int error = n < 0 ? errno : 0;
  ::close(fd);
  static bool told_full = false;
  if ((error == ENOSPC || error == EDQUOT) && !told_full) {
    told_full = true;
    std::fprintf(stderr, "%s: %s\n", path.c_str(), support::write_failure_reason(error).c_str());
  }
}

void hold_log_for_exit() {
  // Never released: a line being written is whole, and none starts after this.
  log_lock().lock();
}

std::string read_log_tail() {
  // A folder, a FIFO or a device at the log's path is no log either. The log rotates at
  // ROTATE_THRESHOLD: its end is read, never more than a bound, and from a line's start.
  auto read = support::read_regular_tail(log_file_path(), kTailReadLimit);
  if (!read) return NO_LOG_TEXT;
  std::string text = std::move(*read);
  if (text.size() == kTailReadLimit) {
    const auto first_line_end = text.find('\n');
    text.erase(0, first_line_end == std::string::npos ? text.size() : first_line_end + 1);
  }
  if (!support::is_valid_utf8(text)) return NO_LOG_TEXT;

  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::size_t from = lines.size() > TAIL_LINES ? lines.size() - TAIL_LINES : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

support::Result<> open_diagnostics_folder(shell::App& app) {
  const fs::path folder = fs::path(log_file_path()).parent_path();
  if (folder.empty()) return support::Err(NO_FOLDER_TEXT);
  // The data folder is relative without HOME and APPDATA; a file URI needs the whole path.
  std::error_code ec;
  const fs::path whole = fs::absolute(folder, ec).lexically_normal();
  if (ec || whole.empty()) return support::Err(NO_FOLDER_TEXT);
  return app.open_uri(whole.string());
}

std::string describe_layout(const shell::App& app, const std::string& label) {
  std::string out;
  if (auto w = app.window(label)) {
    const auto inner = w->inner_size();
    const auto scale = w->scale_factor();
    out = "نافذة inner=" +
          debug_result(inner, inner ? std::to_string(inner->width) + "x" + std::to_string(inner->height) : "") +
          " scale=" + (scale ? shortest_number(*scale) : std::string("-1"));
  }
  for (const auto& v : app.webviews()) {
    const auto size = v->size();
    const auto pos = v->position();
    out += " | " + v->label() +
           " size=" + debug_result(size, size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "") +
           " pos=" + debug_result(pos, pos ? std::to_string(pos->x) + "," + std::to_string(pos->y) : "");
  }
  return out;
}

}  // namespace core
