// Top-level windows that a test lays out: whose they are, where, their titles and pictures, and
// the queries that fail.
#pragma once

#include <optional>
#include <vector>

#include "platform/desktop_windows.h"

namespace platform::fake {

struct FakeTopWindow {
  WindowId id = 0;
  std::optional<std::uint32_t> pid;  // none: the query fails
  bool minimized = false;
  std::optional<WindowRect> rect;
  std::optional<std::string> title;
  support::RgbaImage image;
  std::optional<std::string> capture_error;
};

class FakeDesktopWindows final : public DesktopWindows {
 public:
  std::vector<FakeTopWindow> windows;  // topmost first
  std::optional<std::string> list_error;
  std::vector<WindowId> captured;

  support::Result<std::vector<WindowId>> list() override;
  support::Result<std::uint32_t> process_id(WindowId window) override;
  support::Result<bool> is_minimized(WindowId window) override;
  support::Result<WindowRect> rect(WindowId window) override;
  support::Result<std::string> title(WindowId window) override;
  support::Result<support::RgbaImage> capture(WindowId window) override;

 private:
  const FakeTopWindow* find(WindowId id) const;
};

}  // namespace platform::fake
