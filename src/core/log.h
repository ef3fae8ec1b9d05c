// The per-user log file and the diagnostics built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/result.h"

namespace shell {
class App;
}

namespace core {

inline constexpr std::uintmax_t ROTATE_THRESHOLD = 262144;
inline constexpr std::size_t TAIL_LINES = 60;
inline constexpr const char* NO_LOG_TEXT = "لا يوجد سجل بعد.";
inline constexpr const char* NO_FOLDER_TEXT = "تعذّر تحديد المجلد";

// APPDATA, else HOME, else "."; followed by the identifier folder. Worked out afresh each call.
std::string app_data_dir();
std::string log_file_path();

// Makes the data folder this user's alone: created 0700, an existing one tightened to 0700 and
// the files an earlier version left readable to 0600 (never through a link); the temporaries of
// a settings save that a kill cut short are removed. It keeps the session cookie, the device
// key's settings and the log. Never fails its caller.
void make_data_dir_private();

// Appends one line; never fails its caller. Any thread.
void append_log(const std::string& tag, const std::string& message);

// For the end of the process: waits for a line being written and keeps every later one out
// (append_log blocks from then on, on every thread, this one included).
void hold_log_for_exit();

// The line append_log writes, for a time given as seconds since 1970.
std::string format_log_line(std::int64_t unix_seconds, const std::string& tag, const std::string& message);

// The last TAIL_LINES lines of the log, or NO_LOG_TEXT when it cannot be read.
std::string read_log_tail();

support::Result<> open_diagnostics_folder(shell::App& app);

// One line describing a window's geometry and every web view's bounds.
std::string describe_layout(const shell::App& app, const std::string& label);

}  // namespace core
