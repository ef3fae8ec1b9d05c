// The monitors of the desktop and their current pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/rgba_image.h"

namespace platform {

struct Monitor {
  std::string name;
  std::int32_t x = 0;  // position on the desktop, in pixels
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// Why a capture through the desktop gave no picture when the desktop's permission is the reason:
// the error begins with texts().waiting_for_permission or texts().permission_refused.
enum class CaptureBlock { NoBlock, WaitingForPermission, PermissionRefused };
CaptureBlock capture_block_of(std::string_view error);

// Forgets this program's stored answer to the desktop's screenshot question (the portal's
// permission store; a program outside a sandbox is filed under the empty application id, which
// it shares with every other such program) and asks the question again at once. Any thread;
// blocks some seconds at most. Where no portal is used (X11) there is nothing to forget.
enum class AskAgain { Allowed, Asking, NotNeeded };
support::Result<AskAgain> ask_screenshot_permission_again();

// Asks the desktop's screenshot question now (announced) when it has not been answered yet, in a
// session that asks it at all; the picture is not kept. Any thread; blocks some seconds at most.
void ask_screenshot_permission_ahead();

// Called, on the capturing thread, a few seconds before a request that will make the desktop
// ask whether the program may take screenshots: so that its dialog does not come unannounced.
void set_question_notice(std::function<void(const std::string& title, const std::string& body)> notice);

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // Every monitor, in the system's order.
  virtual support::Result<std::vector<Monitor>> list_monitors() = 0;
  virtual support::Result<bool> is_primary(const Monitor& monitor) = 0;
  // What the monitor shows now, full size, alpha 255.
  virtual support::Result<support::RgbaImage> capture(const Monitor& monitor) = 0;
};

// The desktop session's screen (X11: RandR monitors, pixels of the root window; Wayland: the
// desktop portal's screenshot, cut by the monitor layout of the source below). Use it from one thread.
std::unique_ptr<ScreenCapture> make_system_screen_capture();

// Where a Wayland session's monitor layout comes from (the toolkit's, read on its own thread);
// set once at start. Any thread may call the source.
using MonitorSource = std::function<support::Result<std::vector<Monitor>>()>;
void set_monitor_source(MonitorSource source);

}  // namespace platform
