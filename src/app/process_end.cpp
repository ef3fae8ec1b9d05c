#include "app/process_end.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "core/log.h"
#include "core/page_log.h"
#include "core/settings.h"
#include "support/executable.h"
#include "support/panic.h"
#include "update/installer.h"

namespace app {
namespace {

// Everything that must be whole before the process goes; afterwards no settings save and no log
// line can start.
void settle(const shell::App* program, std::chrono::milliseconds limit) {
  (void)core::hold_settings_for_exit(limit);
  update::remove_staged_files();
  // What pages lost since the last summaries would otherwise go unsaid.
  if (program) core::write_page_log_summaries(*program);
  core::hold_log_for_exit();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

void end_process(const shell::App* program, int code, std::chrono::milliseconds settle_limit) {
  settle(program, settle_limit);
  ::_exit(code);
}

void restart_process(const shell::App* program, const std::vector<std::string>& argv) {
  settle(program, kSettleLimit);
  // The program at the path it started from, which an update may have replaced
  // (/proc/self/exe would still be the old file).
  const auto& exe = support::executable_path();
  const std::string path = exe.empty() ? std::string("/proc/self/exe") : exe.string();
  std::vector<std::string> copy = argv;
  if (copy.empty()) copy.push_back(path);
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  ::execv(path.c_str(), args.data());
  // The log is held; standard error is all there is.
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  ::_exit(1);
}

namespace {

// A /proc stat line, or "" when it cannot be read whole.
std::string read_stat(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) out.clear();
    if (n <= 0 || out.size() > 64 * 1024) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

std::vector<int> current_children() {
  std::vector<int> out;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // A process that ends between the listing and the read fails the read (ESRCH): it is no child
    // to wait for then. A stream would throw from the middle of the read, so plain reads.
    const std::string stat = read_stat(std::string("/proc/") + e->d_name + "/stat");
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) out.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  return out;
}

void reap_former_children() {
  std::vector<int> children = current_children();
  if (children.empty()) return;
  (void)support::spawn("reaper", [children] {
    for (const int pid : children)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  });
}

}  // namespace app
