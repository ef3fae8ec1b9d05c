// Faults of the file system made real for a test: a file-size limit that makes writes fail
// (EFBIG), a thread without the powers that let root read any file, odd things in a file's place
// (FIFO, link to a device, sparse giant), and a child process for a body that may hang or be
// killed halfway.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Writes past `bytes` fail with EFBIG in this process while it lives (SIGXFSZ ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_{};
};

// This thread without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (capabilities are per thread), so
// that a file of mode 000 is unreadable even to root; given back at the end.
class WithoutFileOverride {
 public:
  WithoutFileOverride() {
    header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
    less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, less);
  }
  ~WithoutFileOverride() { ::syscall(SYS_capset, &header_, saved_); }
  WithoutFileOverride(const WithoutFileOverride&) = delete;
  WithoutFileOverride& operator=(const WithoutFileOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2] = {};
};

enum class OddFile { Fifo, LinkToDevZero, Giant, Unreadable, Folder };

inline const char* odd_file_name(OddFile kind) {
  switch (kind) {
    case OddFile::Fifo: return "a FIFO";
    case OddFile::LinkToDevZero: return "a link to /dev/zero";
    case OddFile::Giant: return "a 300 MB file";
    case OddFile::Unreadable: return "an unreadable file";
    case OddFile::Folder: return "a folder";
  }
  return "?";
}

// Puts `kind` at `path` (which must not exist); false when it could not be made.
inline bool make_odd_file(const std::filesystem::path& path, OddFile kind) {
  switch (kind) {
    case OddFile::Fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case OddFile::LinkToDevZero: return ::symlink("/dev/zero", path.c_str()) == 0;
    case OddFile::Giant: {
      // Sparse: 300 MB that costs no disk, read as zero bytes.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      const bool ok = ::ftruncate(fd, off_t{300} * 1024 * 1024) == 0;
      ::close(fd);
      return ok;
    }
    case OddFile::Unreadable: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0000);
      if (fd < 0) return false;
      const bool ok = ::write(fd, "{}", 2) == 2;
      ::close(fd);
      return ok;
    }
    case OddFile::Folder: return ::mkdir(path.c_str(), 0700) == 0;
  }
  return false;
}

struct ChildEnd {
  bool finished = false;  // false: still running after the limit, and killed
  int signal = 0;         // the signal that ended it, if one did
  std::string text;       // what the body returned (when it returned)
};

// Runs `body` in a forked child, which gets `limit` to finish; its returned text comes back.
inline ChildEnd in_child(std::chrono::seconds limit, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    const std::string text = body();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  ChildEnd end;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ::close(out[0]);
      return end;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    end.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  end.finished = true;
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

}  // namespace testsupport
