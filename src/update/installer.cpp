/*
 * Swaps a program file for a new one so that the target is never half written. check_replaceable
 * asks beforehand whether the rename could work; create_next_to then makes a locked temporary
 * file, write fills it, and commit flushes, closes and renames it, in that order. A StagedFile
 * that dies uncommitted unlinks its file. The paths of live temporaries also sit in one set behind
 * a mutex, which remove_staged_files clears; files left by an earlier process are not in that set
 * and are found by their name prefix.
 */
#include "update/installer.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "support/file_io.h"
#include "support/write_errors.h"

namespace update {

namespace fs = std::filesystem;

namespace {

// A target named "app" gives ".app.update-". Creation and the later sweep both use this prefix;
// after a change to it, leftovers under the old one are no longer found.
std::string staged_prefix(const fs::path& target) { return "." + target.filename().string() + ".update-"; }

std::string os_error() { return std::strerror(errno); }

// The paths of staged files not yet committed or removed.
std::mutex g_staged_mu;
// Callers hold g_staged_mu for as long as they use the returned reference.
std::set<std::string>& staged_paths() {
  static std::set<std::string> paths;
  return paths;
}

void track(const fs::path& path) {
  std::lock_guard lock(g_staged_mu);
  staged_paths().insert(path.string());
}

void untrack(const fs::path& path) {
  std::lock_guard lock(g_staged_mu);
  staged_paths().erase(path.string());
}

// CAP_FOWNER lets a rename replace another user's file in a sticky folder.
bool may_override_ownership() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // CAP_FOWNER is number 3, so it is found in block 0 under the mask 1 << 3, which is 8.
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

}  // namespace

support::Result<> check_replaceable(const fs::path& target) {
  if (target.empty() || !target.has_filename()) return support::Err("the program's location is unknown");
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // Asked of the effective user and the calling thread's powers, as the rename will be; a
  // read-only mount fails here too.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return support::Err("cannot write to " + folder.string() + ": " + os_error());
  struct stat dir{};
  if (::stat(folder.c_str(), &dir) != 0) return support::Err("cannot write to " + folder.string() + ": " + os_error());
  struct stat file{};
  // In a sticky folder write permission is not enough: replacing a file takes its owner, the
  // folder's owner or the capability. A target that does not exist yet passes. lstat looks at a
  // link itself, because that is what rename replaces.
  if ((dir.st_mode & S_ISVTX) && ::lstat(target.c_str(), &file) == 0) {
    const uid_t me = ::geteuid();
    if (me != dir.st_uid && me != file.st_uid && !may_override_ownership())
      return support::Err("cannot replace " + target.string() + ": " + std::strerror(EPERM));
  }
  return {};
}

void remove_staged_files() {
  std::lock_guard lock(g_staged_mu);
  for (const auto& path : staged_paths()) ::unlink(path.c_str());
  staged_paths().clear();
}

void remove_abandoned_staged_files(const fs::path& target) {
  if (target.empty() || !target.has_filename()) return;
  support::remove_unlocked_leftovers(target.parent_path(), staged_prefix(target));
}

support::Result<StagedFile> StagedFile::create_next_to(const fs::path& target) {
  if (target.empty() || !target.has_filename())
    return support::Err("install failed: the program's location is unknown");
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // The target's own folder is used because rename cannot cross file systems. mkostemp overwrites
  // the six X in place, so tmpl holds the real path afterwards.
  std::string tmpl = (folder / (staged_prefix(target) + "XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return support::Err("install failed: cannot write to " + folder.string() + ": " + os_error());
  // Held until the file is renamed or removed: a later start tells a live download from a dead one.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  track(tmpl);
  return StagedFile(target, fs::path(tmpl), fd);
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(other.fd_), committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;  // the moved-from husk owns nothing to remove
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) {
    ::unlink(path_.c_str());
    untrack(path_);
  }
}

support::Result<> StagedFile::write(std::string_view bytes) {
  // The kernel may take less than it is given: if it accepts 4096 of 10000 bytes, the loop goes on
  // with the other 5904.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return support::Err("install failed: cannot write " + path_.string() + ": " +
                          support::write_failure_reason(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

support::Result<> StagedFile::commit() {
  // The data must reach the disk before the rename, or a power cut could leave the target's name
  // on an incomplete file.
  if (::fsync(fd_) != 0)
    return support::Err("install failed: cannot flush " + path_.string() + ": " + support::write_failure_reason(errno));
  if (::fchmod(fd_, 0755) != 0)
    return support::Err("install failed: cannot make " + path_.string() + " executable: " + os_error());
  int fd = fd_;
  // Cleared before the close so that the destructor cannot close the same number again, which may
  // by then belong to another thread's file.
  fd_ = -1;
  if (::close(fd) != 0) return support::Err("install failed: cannot write " + path_.string() + ": " + os_error());
  if (::rename(path_.c_str(), target_.c_str()) != 0)
    return support::Err("install failed: cannot replace " + target_.string() + ": " + os_error());
  committed_ = true;
  untrack(path_);
  // The rename itself reaches the disk with the folder.
  fs::path folder = target_.parent_path();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new program is already in place here, so a folder that cannot be opened or flushed does
  // not fail the install.
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace update
