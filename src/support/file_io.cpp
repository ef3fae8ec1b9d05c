/*
 * Reads whole files or their ends, opens files for appending and replaces a file's content in one
 * step. Both readers go through open_regular, which checks the opened descriptor rather than the
 * path, and then read_upto. replace_file writes, syncs and renames a locked temporary file, so the
 * path shows either the old bytes or the new ones; the sweep it runs first uses that lock to tell
 * abandoned files from those still being written. A hook shared behind one mutex can make chosen
 * steps of replace_file fail.
 */
#include "support/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "support/write_errors.h"

namespace fs = std::filesystem;

namespace support {
namespace {

// Held while the hook runs too, so a hook must not call set_file_fault_for_tests: the mutex is not
// recursive.
std::mutex g_fault_mu;
FileFault& fault_hook() {
  static FileFault hook;
  return hook;
}

// The errno value to pretend at this step, or 0 to carry on, which is also the answer when no hook
// is set.
int fault_at(const char* step) {
  std::lock_guard lock(g_fault_mu);
  return fault_hook() ? fault_hook()(step) : 0;
}

// Closes the descriptor on every return path. It must not be copied, as both copies would close
// the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

ReadFailure unreadable(const fs::path& path, int error) {
  return {ReadRefusal::Unreadable, "cannot read " + path.string() + ": " + std::strerror(error)};
}

// Opened without blocking (a FIFO without a writer would hold open() for ever) and checked to be
// a regular file before anything is read.
std::expected<int, ReadFailure> open_regular(const fs::path& path, struct stat& st, bool follow_links) {
  // O_NOFOLLOW refuses a link only as the last part of the path; links among the parent folders
  // are still followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    // Kept at once, since building the message strings may change errno.
    const int e = errno;
    if (e == ENOENT) return std::unexpected(ReadFailure{ReadRefusal::Missing, path.string() + " does not exist"});
    if (e == ELOOP) return std::unexpected(ReadFailure{ReadRefusal::NotRegular, path.string() + " is a link"});
    return std::unexpected(unreadable(path, e));
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string what = S_ISREG(st.st_mode) ? std::string(std::strerror(errno)) : kind_of(st.st_mode);
    ::close(fd);
    return std::unexpected(ReadFailure{ReadRefusal::NotRegular, path.string() + " is " + what + ", not read"});
  }
  // The caller now owns the descriptor, and finds the file's size in `st`.
  return fd;
}

// Reads up to `limit` bytes from `offset`; false on a read error.
bool read_upto(int fd, off_t offset, std::size_t limit, std::string& out) {
  out.clear();
  char buf[65536];
  while (out.size() < limit) {
    // With a limit of 100000, the first call asks for 65536 bytes and the second for at most
    // 34464.
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::pread(fd, buf, want, offset + static_cast<off_t>(out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file is a success: `out` is just shorter than the limit.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Stays in the same folder, so the rename never crosses file systems.
std::string aside_name(const fs::path& path) {
  return path.string() + ".not-a-file-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
}

}  // namespace

std::expected<std::string, ReadFailure> read_regular_file(const fs::path& path, std::size_t limit) {
  struct stat st{};
  auto opened = open_regular(path, st, true);
  if (!opened) return std::unexpected(opened.error());
  Fd fd{*opened};
  const std::string too_large = path.string() + " is larger than " + std::to_string(limit) + " bytes, not read";
  // Refuses by the reported size before reading anything. Files that report 0, as many under /proc
  // do, pass here and are bounded by the read below.
  if (static_cast<std::uintmax_t>(st.st_size) > limit)
    return std::unexpected(ReadFailure{ReadRefusal::TooLarge, too_large});
  std::string out;
  // One byte past the limit tells a file that grew since fstat.
  if (!read_upto(fd.fd, 0, limit + 1, out)) return std::unexpected(unreadable(path, errno));
  if (out.size() > limit) return std::unexpected(ReadFailure{ReadRefusal::TooLarge, too_large});
  return out;
}

std::expected<std::string, ReadFailure> read_regular_tail(const fs::path& path, std::size_t limit) {
  struct stat st{};
  auto opened = open_regular(path, st, false);
  if (!opened) return std::unexpected(opened.error());
  Fd fd{*opened};
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  // A 1000-byte file with a limit of 300 is read from offset 700, so the text may begin inside a
  // line or a character; a file within the limit is read from 0.
  const off_t from = size > limit ? static_cast<off_t>(size - limit) : 0;
  std::string out;
  if (!read_upto(fd.fd, from, limit, out)) return std::unexpected(unreadable(path, errno));
  return out;
}

support::Result<int> open_regular_for_append(const fs::path& path, mode_t mode) {
  // The first round may move an obstacle aside, so that the second can create the file anew.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          mode);
    if (fd >= 0) {
      struct stat st{};
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
        // Regular files never block; later writes need no flag.
        ::fcntl(fd, F_SETFL, O_APPEND);
        return fd;
      }
      ::close(fd);
    } else if (errno != ELOOP && errno != ENXIO && errno != EISDIR && errno != EWOULDBLOCK) {
      return support::Err(std::strerror(errno));
    }
    // A link (ELOOP), a FIFO without reader (ENXIO), a folder, or a file of someone else.
    if (::rename(path.c_str(), aside_name(path).c_str()) != 0)
      return support::Err("cannot move aside " + path.string() + ": " + std::strerror(errno));
  }
  return support::Err(path.string() + " is not a regular file");
}

// Best effort: a file that cannot be opened, is not ours or is still locked is passed over, and a
// listing error ends the sweep quietly.
void remove_unlocked_leftovers(const fs::path& folder, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path file = it->path();
    if (!file.filename().string().starts_with(prefix)) continue;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) continue;
    Fd held{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A writer holds its file locked until it is renamed into place; the lock dies with it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(file.c_str());
  }
}

support::Result<> replace_file(const fs::path& path, const std::string& bytes, mode_t mode) {
  const std::string prefix = path.filename().string() + ".tmp-";
  remove_unlocked_leftovers(path.parent_path(), prefix);
  // mkostemp creates the name anew (O_EXCL): no link or FIFO planted there is followed.
  std::string name = path.string() + ".tmp-XXXXXX";
  // A pretended error skips mkostemp, so no temporary file exists to remove on this return.
  int error = fault_at("create");
  const int raw = error ? -1 : ::mkostemp(name.data(), O_CLOEXEC);
  if (raw < 0) return support::Err(write_failure_reason(error ? error : errno));
  Fd fd{raw};
  (void)::flock(fd.fd, LOCK_EX | LOCK_NB);
  // mkostemp creates the file with mode 0600; fchmod sets the wanted mode whatever the umask.
  if (::fchmod(fd.fd, mode) != 0) error = errno;
  std::size_t done = 0;
  while (!error && done < bytes.size()) {
    if ((error = fault_at("write"))) break;
    const ssize_t n = ::write(fd.fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is tried again, and a short one goes on from `done`.
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (!error) error = fault_at("sync");
  // Synced before the rename; otherwise a crash could leave the new name on a file whose data
  // never reached the disk.
  if (!error && ::fsync(fd.fd) != 0) error = errno;
  if (!error) error = fault_at("rename");
  // Renamed while still open and locked, so that no sweep takes it in between.
  if (!error && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(name.c_str());
    return support::Err(write_failure_reason(error));
  }
  // Syncing the folder makes the rename itself last through a crash. Its failure is not reported,
  // as the new content is already in place.
  const fs::path folder = path.parent_path();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// An empty function turns the faults off again.
void set_file_fault_for_tests(FileFault fault) {
  std::lock_guard lock(g_fault_mu);
  fault_hook() = std::move(fault);
}

}  // namespace support
