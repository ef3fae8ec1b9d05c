/*
 * Answers the desktop window queries from the public `windows` list, which a test fills and may
 * change between calls. Each query on one window looks it up afresh by id, and an id that is not
 * listed gives an error. An unset optional makes just its own query fail.
 */
#include "platform/fake/fake_desktop_windows.h"

namespace platform::fake {

// The pointer holds only until `windows` changes; of two entries with one id the first is found.
const FakeTopWindow* FakeDesktopWindows::find(WindowId id) const {
  for (const auto& w : windows)
    if (w.id == id) return &w;
  return nullptr;
}

support::Result<std::vector<WindowId>> FakeDesktopWindows::list() {
  if (list_error) return support::Err(*list_error);
  std::vector<WindowId> out;
  for (const auto& w : windows) out.push_back(w.id);
  return out;
}

support::Result<std::uint32_t> FakeDesktopWindows::process_id(WindowId window) {
  const FakeTopWindow* w = find(window);
  if (!w || !w->pid) return support::Err("no process");
  return *w->pid;
}

support::Result<bool> FakeDesktopWindows::is_minimized(WindowId window) {
  const FakeTopWindow* w = find(window);
  if (!w) return support::Err("no window");
  return w->minimized;
}

support::Result<WindowRect> FakeDesktopWindows::rect(WindowId window) {
  const FakeTopWindow* w = find(window);
  if (!w || !w->rect) return support::Err("no rectangle");
  return *w->rect;
}

support::Result<std::string> FakeDesktopWindows::title(WindowId window) {
  const FakeTopWindow* w = find(window);
  if (!w || !w->title) return support::Err("no title");
  return *w->title;
}

support::Result<support::RgbaImage> FakeDesktopWindows::capture(WindowId window) {
  const FakeTopWindow* w = find(window);
  if (!w) return support::Err("no window");
  // Recorded before the error check, so `captured` holds failed attempts too, but not unknown ids.
  captured.push_back(window);
  if (w->capture_error) return support::Err(*w->capture_error);
  return w->image;
}

}  // namespace platform::fake
