// A new window's size held to the monitor it opens on: a window larger than the work area opens
// with part of it (the tab bar's buttons, at its right end) off the screen.
#pragma once

#include <optional>

#include "shell/shell.h"

namespace shell::gtk {

// Room left around the content for a title bar and borders that the window manager or GTK adds.
inline constexpr int kFrameAllowanceWidth = 16;
inline constexpr int kFrameAllowanceHeight = 64;

struct FittedSize {
  int width = 0, height = 0;
  std::optional<int> min_width, min_height;
  bool operator==(const FittedSize&) const = default;
};

// The wanted size, and its minimum, cut to the work area less the frame's room; an unknown area
// (0 x 0) cuts nothing.
FittedSize fit_to_work_area(int width, int height, std::optional<int> min_width, std::optional<int> min_height,
                            int area_width, int area_height);

}  // namespace shell::gtk
