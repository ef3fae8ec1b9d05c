#include "app/page_capture.h"

#include <atomic>

#include "support/bidi.h"
#include "support/fill.h"
#include "support/panic.h"
#include "tabs/browser_windows.h"

namespace app {
namespace {

// Held from the request until the picture is taken; a key held down or a second click finds it set.
std::atomic<bool> g_capturing{false};

}  // namespace

shell::ScriptCall capture_call(const support::Result<std::string>& png_base64, agent::CaptureMode mode) {
  if (png_base64)
    return {.body = capture_texts::kShotScript, .args = {{"png", *png_base64}, {"kind", agent::kind_text(mode)}}};
  return {.body = capture_texts::kErrorScript,
          .args = {{"message", support::fill(capture_texts::kFailed, {support::isolate(png_base64.error())})}}};
}

bool page_capture_running() { return g_capturing.load(); }

bool start_page_capture(shell::App& app, agent::CaptureMode mode, agent::CaptureAsker asker,
                        const agent::CaptureServices& services, std::chrono::milliseconds window_wait) {
  if (g_capturing.exchange(true)) return false;
  agent::CaptureRequest request{mode, asker, std::nullopt, window_wait};
  if (auto window = tabs::find_browser_window(app)) {
    if (auto at = window->outer_position()) request.anchor = *at;
  }
  shell::App* handle = &app;
  const bool started = support::spawn("", [handle, request, services] {
    // The flag must drop whatever happens, or no capture would ever run again.
    struct Done {
      ~Done() { g_capturing.store(false); }
    } done;
    const auto result = agent::take_page_capture(request, services);
    shell::ScriptCall call = capture_call(result, request.mode);
    // Windows and web views are looked up on the main thread; a program on its way out gets nothing.
    (void)handle->post([handle, call = std::move(call)] {
      if (auto view = tabs::primary_active_tab_webview(*handle)) (void)view->call(call);
    });
  });
  if (!started) g_capturing.store(false);
  return started;
}

}  // namespace app
