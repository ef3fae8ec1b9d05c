// The application's identity: build-time constants that the rest of the program uses directly.
#pragma once

#include "version.h"

namespace manifest {

inline constexpr const char* kProductName = "QEL Desktop";
inline constexpr const char* kVersion = build_version::kVersion;
inline constexpr const char* kIdentifier = "com.qelvora.desktop";
inline constexpr const char* kAuthors = "QEL Group";
inline constexpr const char* kDescription = "QEL Desktop - Odoo";
inline constexpr const char* kPackageName = "qel-desktop";

}  // namespace manifest
