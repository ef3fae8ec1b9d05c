// The agent's X11 services on worker threads while the toolkit works, and traps X errors, on the
// main thread, as in the running program. Run by the sanitised and the ThreadSanitizer builds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/idle_time.h"
#include "platform/linux/x_connection.h"
#include "platform/screen_capture.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace {

using namespace std::chrono_literals;

TEST(X11Threads, AgentServicesBesideTheToolkit) {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) GTEST_FAIL() << "needs an X display: DISPLAY is not set (run under Xvfb, as tools/test does)";
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(display));
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);

  // GDK swaps the process's Xlib error handler in and out around each trap; one is held while
  // the services make their first connections. A worker that set the handler meanwhile would be
  // undone by the pop (and its own errors would then end the process) or would take GDK's errors.
  const XErrorHandler outside = XSetErrorHandler(nullptr);
  XSetErrorHandler(outside);
  gdk_x11_display_error_trap_push(display);
  const XErrorHandler trapping = XSetErrorHandler(nullptr);
  XSetErrorHandler(trapping);
  std::atomic<bool> stop{false};
  std::atomic<int> idles{0}, captures{0}, own_errors{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i)
    workers.emplace_back([&] {
      auto screen = platform::make_system_screen_capture();
      auto idle = platform::make_system_idle_time();
      while (!stop.load()) {
        if (idle->idle_milliseconds()) ++idles;
        else ++failures;
        auto monitors = screen->list_monitors();
        if (!monitors || monitors->empty()) {
          ++failures;
          continue;
        }
        if (screen->capture(monitors->front())) ++captures;
        else ++failures;
        // An X error on the agent's own connection is an error result, not the end of the process.
        auto conn = platform::x11::XConnection::open();
        if (!conn) {
          ++failures;
          continue;
        }
        auto bad = conn->reply<xcb_get_geometry_reply_t>(xcb_get_geometry(conn->get(), XCB_WINDOW_NONE),
                                                         xcb_get_geometry_reply);
        if (!bad && bad.error().starts_with("X error: BadDrawable")) ++own_errors;
        else ++failures;
      }
    });
  std::this_thread::sleep_for(300ms);
  // Read and put back at once: the services never touch the process-wide handler.
  EXPECT_EQ(XSetErrorHandler(trapping), trapping) << "a worker thread replaced the X error handler";
  gdk_x11_display_error_trap_pop_ignored(display);

  // The toolkit's traps keep catching its own errors meanwhile.
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  int trapped = 0;
  while (std::chrono::steady_clock::now() < until) {
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(xdisplay, 0, &attributes);  // no such window
    if (gdk_x11_display_error_trap_pop(display) != 0) ++trapped;
    std::this_thread::sleep_for(2ms);
  }
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(XSetErrorHandler(outside), outside) << "a worker thread replaced the X error handler";
  EXPECT_GT(trapped, 0);
  EXPECT_GT(idles.load(), 0);
  EXPECT_GT(captures.load(), 0);
  EXPECT_GT(own_errors.load(), 0);
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
