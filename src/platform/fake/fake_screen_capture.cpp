/*
 * Serves the monitors and pictures that a test lays out, failing for the whole list or for one
 * monitor as its flags say.
 */
#include "platform/fake/fake_screen_capture.h"

namespace platform::fake {

// Matches by name alone, so a Monitor whose other fields are out of date still finds its entry.
const FakeMonitor* FakeScreenCapture::find(const Monitor& monitor) const {
  for (const auto& m : monitors)
    if (m.monitor.name == monitor.name) return &m;
  return nullptr;
}

support::Result<std::vector<Monitor>> FakeScreenCapture::list_monitors() {
  ++list_calls;
  if (list_fails) return support::Err("no monitor list");
  std::vector<Monitor> out;
  for (const auto& m : monitors) out.push_back(m.monitor);
  return out;
}

support::Result<bool> FakeScreenCapture::is_primary(const Monitor& monitor) {
  const FakeMonitor* m = find(monitor);
  if (!m || m->primary_fails) return support::Err("primary query failed");
  // Read from the list as it is now, not from the caller's copy.
  return m->monitor.primary;
}

support::Result<support::RgbaImage> FakeScreenCapture::capture(const Monitor& monitor) {
  const FakeMonitor* m = find(monitor);
  if (!m || m->capture_fails) return support::Err("capture failed");
  if (!m->capture_error.empty()) return support::Err(m->capture_error);
  // Reached only on success, unlike `list_calls`, which counts failed calls too.
  captured.push_back(monitor.name);
  return m->image;
}

}  // namespace platform::fake
