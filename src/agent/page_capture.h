// Captures asked for by a person or a page: the program's own window, or the primary monitor,
// as a PNG in Base64 for the page. Nothing here is logged and nothing is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/screen_capture.h"
#include "shell/shell.h"
#include "support/result.h"
#include "support/rgba_image.h"

namespace agent {

inline constexpr std::uint32_t PAGE_CAPTURE_MAX_SIDE = 2560;
inline constexpr std::int32_t MIN_WINDOW_WIDTH = 100;  // a candidate is strictly wider
inline constexpr std::string_view CAPTURE_TITLE_WORD = "QEL";

enum class CaptureMode { Window, Screen };
// The kind text the page receives: "window" even when the window mode fell back to the screen.
std::string_view kind_text(CaptureMode mode);

// Who asked. A page may see only this program's own windows: with none to show, its capture
// fails. A person (the tray item, a shortcut) also gets a window titled with the product word
// or the screen.
enum class CaptureAsker { Person, Page };

struct CaptureRequest {
  CaptureMode mode = CaptureMode::Window;
  CaptureAsker asker = CaptureAsker::Person;
  // The outer top-left corner of the browser window in front, when it could be read.
  std::optional<shell::Position> anchor;
  // How long one of our windows may take to come on the screen: the tray item shows the window
  // just before it asks, and the X server maps it later. Zero: take what is there now.
  std::chrono::milliseconds window_wait{0};
};

namespace capture_texts {
inline constexpr const char* kNoMonitor = "لم يُعثر على أي شاشة";
inline constexpr const char* kNoOwnWindow = "لا تظهر نافذة من نوافذ البرنامج على الشاشة";
inline constexpr const char* kBlank = "الصورة فارغة: لم ترسم النافذة صفحتها بعد";
}  // namespace capture_texts

// How long a window just shown may take to draw its page before its blank picture is a failure.
inline constexpr std::chrono::milliseconds kDrawWait{4000};
inline constexpr std::chrono::milliseconds kDrawPoll{100};

// The picture, at most PAGE_CAPTURE_MAX_SIDE on its longer side (triangle filter), as an 8-bit
// RGBA PNG in standard Base64; or the encoder's error.
support::Result<std::string> encode_capture_png(const support::RgbaImage& image);
// The size encode_capture_png gives an image.
std::pair<std::uint32_t, std::uint32_t> capture_size(std::uint32_t width, std::uint32_t height);

// The primary monitor (the first one when none says it is), encoded.
support::Result<std::string> capture_screen_image(platform::ScreenCapture& screen);

// The windows of the list, in order, that belong to the process, are not minimised and whose
// frame is wider than MIN_WINDOW_WIDTH.
std::vector<platform::WindowId> own_process_windows(platform::DesktopWindows& desktop,
                                                    const std::vector<platform::WindowId>& windows, std::uint32_t pid);

// What the window mode settles on.
struct CaptureTarget {
  enum class Kind { Window, Screen, Error };
  Kind kind = Kind::Error;
  platform::WindowId window = 0;
  std::string error;
  bool operator==(const CaptureTarget&) const = default;
};
CaptureTarget choose_capture_target(platform::DesktopWindows& desktop, std::uint32_t pid,
                                    const CaptureRequest& request);

struct CaptureServices {
  std::function<std::unique_ptr<platform::ScreenCapture>()> screen;
  std::function<std::unique_ptr<platform::DesktopWindows>()> desktop;
  std::uint32_t pid = 0;
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};
// The X11 desktop and this process.
CaptureServices system_capture_services();

// The whole capture, on the calling thread: the Base64 PNG or the error text.
support::Result<std::string> take_page_capture(const CaptureRequest& request, const CaptureServices& services);

}  // namespace agent
