/*
 * Cuts width and height independently, then lowers any given minimum that exceeds the cut size.
 */
#include "shell/gtk/window_fit.h"

#include <algorithm>

namespace shell::gtk {
namespace {

int cut(int value, int area, int allowance) {
  if (area <= 0) return value;
  // A height area of 50 less 64 gives -14, which max raises to 1.
  return std::max(1, std::min(value, area - allowance));
}

}  // namespace

FittedSize fit_to_work_area(int width, int height, std::optional<int> min_width, std::optional<int> min_height,
                            int area_width, int area_height) {
  FittedSize out;
  out.width = cut(width, area_width, kFrameAllowanceWidth);
  out.height = cut(height, area_height, kFrameAllowanceHeight);
  // Needs the width already cut: in a 1024 area, a minimum of 1100 drops to 1008.
  if (min_width) out.min_width = std::min(*min_width, out.width);
  if (min_height) out.min_height = std::min(*min_height, out.height);
  return out;
}

}  // namespace shell::gtk
