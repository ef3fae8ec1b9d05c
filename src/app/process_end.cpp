#include "app/process_end.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "core/settings.h"
#include "support/executable.h"
#include "update/installer.h"

namespace app {
namespace {

// Everything that must be whole before the process goes; afterwards no settings save and no log
// line can start.
void settle(std::chrono::milliseconds limit) {
  (void)core::hold_settings_for_exit(limit);
  update::remove_staged_files();
  core::hold_log_for_exit();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

void end_process(int code, std::chrono::milliseconds settle_limit) {
  settle(settle_limit);
  ::_exit(code);
}

void restart_process(const std::vector<std::string>& argv) {
  settle(kSettleLimit);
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

}  // namespace app
