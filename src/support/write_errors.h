// Why writing a file failed, in words the user can act on: a full disk is said plainly, since
// the system's "No space left on device" inside an English sentence is easily missed.
#pragma once

#include <string>

namespace support {

inline constexpr const char* kDiskFull = "القرص ممتلئ — أفرغ بعض المساحة ثم أعد المحاولة";
inline constexpr const char* kQuotaFull = "امتلأت حصّتك من القرص — أفرغ بعض المساحة ثم أعد المحاولة";

// The system's reason for `error` (an errno value); for a full disk or quota, the text above
// with the system's words after it.
std::string write_failure_reason(int error);

}  // namespace support
