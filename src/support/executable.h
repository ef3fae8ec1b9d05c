// Where the running program's executable lives.
#pragma once

#include <filesystem>

namespace support {

// Read from /proc/self/exe on the first call and kept: once an update has been renamed over
// the file, the kernel's link names the old, deleted one (" (deleted)" appended). Call it once
// early at start so it is settled before anything can replace the file. Empty when unknown.
const std::filesystem::path& executable_path();

}  // namespace support
