// How the process ends, on every path: the quit sequence, the restart after an update, the
// exit watchdog.
//
// Worker threads (the agent, update checks, page-command threads) are not stopped and joined: a
// request may block in libcurl for up to 45 s and a download for longer, well past the watchdog's
// 2.5 s; cutting each short would take a stop signal through every transfer and still miss a
// thread blocked elsewhere (a name lookup, the key store). So the process never returns through
// main or calls exit(), whose exit handlers (OpenSSL's among them) and global destructors would
// free what those threads are still using. It lets finish what must not be cut (a settings
// save under way, the log line being written), drops half-written update files, and then ends
// with _exit, or becomes the program again with execv. WebKit's network process writes its
// cookies and local storage itself when its connection to this process closes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace app {

// How long the end waits for a settings save under way.
inline constexpr std::chrono::milliseconds kSettleLimit{1500};

// Ends the process with `code`; what the pages of `program` (none: it was never built) lost of
// their log lines is written first. Any thread.
[[noreturn]] void end_process(const shell::App* program, int code, std::chrono::milliseconds settle = kSettleLimit);

// Starts the program at its own path again in this process's place, with `argv`; when that
// fails, ends with exit code 1. `program` as for end_process.
[[noreturn]] void restart_process(const shell::App* program, const std::vector<std::string>& argv);

// The processes whose parent this process already is (read from /proc): at start, those are
// the children of the image it was before an execv.
std::vector<int> current_children();

// For the start of the process, before it starts any process of its own. After a restart the
// old image's web and network processes are still our children: they end once their connection
// is gone, and only we can reap them. They are not ended here, so that the network process
// writes the cookies and site data it holds; a thread waits for each and reaps it.
void reap_former_children();

}  // namespace app
