// Starting a capture for the page in front and handing it the result.
#pragma once

#include <string>

#include "agent/page_capture.h"
#include "shell/shell.h"
#include "support/result.h"

namespace app {

namespace capture_texts {
inline constexpr const char* kFailed = "فشل الالتقاط: {}";
// Bodies of script calls: png, kind; message.
inline constexpr const char* kShotScript = "window.__QEL && window.__QEL.onShot(png, kind);";
inline constexpr const char* kErrorScript = "window.__QEL && window.__QEL.onError(message);";
}  // namespace capture_texts

// The one call that brings a capture's outcome to the page: onShot with the Base64 PNG and the
// kind, or onError with the failure.
shell::ScriptCall capture_call(const support::Result<std::string>& png_base64, agent::CaptureMode mode);

// Reads the anchor here, then captures on a thread of its own and makes the call in the active
// tab of the browser window in front. At most one capture runs at a time: a request while one
// runs is dropped. False when nothing was started.
bool start_page_capture(shell::App& app, agent::CaptureMode mode, agent::CaptureAsker asker,
                        const agent::CaptureServices& services = agent::system_capture_services(),
                        std::chrono::milliseconds window_wait = std::chrono::milliseconds(0));

// Whether a capture is under way (its result may not have reached the loop yet).
bool page_capture_running();

}  // namespace app
