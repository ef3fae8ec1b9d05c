// Reading and replacing the program's own small files so that no file can hang or flood it: a
// FIFO, a device, a link to /dev/zero or a file of gigabytes is refused rather than read, and a
// file is replaced by a temporary renamed over it, never written in place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "support/result.h"

namespace support {

enum class ReadRefusal { Missing, NotRegular, TooLarge, Unreadable };

struct ReadFailure {
  ReadRefusal kind = ReadRefusal::Unreadable;
  std::string text;  // English, for the log: what was found and why it is not read
};

// The whole file if it is a regular file of at most `limit` bytes (a link to one counts). Never
// blocks: a FIFO or a device is refused before a byte is read.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// The last `limit` bytes of a regular file (all of a smaller one), with the same refusals but
// for the size, and a symbolic link refused too (NotRegular): for a file the program only ever
// writes itself, through no link.
std::expected<std::string, ReadFailure> read_regular_tail(const std::filesystem::path& path, std::size_t limit);

// Opens `path` to append to it (created with `mode` when missing), never through a symbolic link
// and never blocking: anything but a regular file of this user at that path (a link, a FIFO, a
// device, a folder) is renamed aside to "PATH.not-a-file-PID-TIME" and a new file made in its
// place. The file descriptor, or the system's reason.
support::Result<int> open_regular_for_append(const std::filesystem::path& path, mode_t mode);

// Replaces `path` with `bytes` in one step: a new temporary in the same folder ("PATH.tmp-XXXXXX",
// held under an exclusive lock while written), flushed, then renamed over the file. On any
// failure the old file is left as it was and the temporary removed; the error is
// write_failure_reason's. Temporaries of earlier processes that died in a save (no lock on them
// any more) are removed first.
support::Result<> replace_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode);

// Removes the files of `folder` whose names start with `prefix` that are regular and that no live
// process holds locked (a writer that was killed); those being written are left.
void remove_unlocked_leftovers(const std::filesystem::path& folder, const std::string& prefix);

// For tests: called at each step of replace_file (before it happens); a non-zero errno makes that
// step fail as if the system had said so. Steps: "create", "write", "sync", "close", "rename".
using FileFault = std::function<int(const char* step)>;
void set_file_fault_for_tests(FileFault fault);

}  // namespace support
