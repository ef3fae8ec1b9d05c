/*
 * Turns the gathered GL facts into a yes or no on acceleration with a readable reason, testing
 * them in a fixed order where the first match decides.
 */
#include "shell/gtk/rendering.h"

#include <array>
#include <string_view>

namespace shell::gtk {
namespace {

// Mesa's drivers that rasterise on the CPU.
bool software_driver(std::string_view driver) {
  constexpr std::array<std::string_view, 4> kSoftware = {"swrast", "kms_swrast", "llvmpipe", "softpipe"};
  for (auto name : kSoftware)
    if (driver == name) return true;
  return false;
}

std::string describe(const GlFacts& f) {
  std::string text = f.vendor.empty() ? std::string("EGL") : f.vendor;
  if (!f.driver.empty()) text += ", driver " + f.driver;
  return text;
}

}  // namespace

RenderingMode choose_rendering(const GlFacts& f) {
  // Comes before the other checks because their facts mean nothing when no probe ran.
  if (!f.probed) return {true, "a " + f.backend + " display, whose GL is not probed; left to WebKit"};
  RenderingMode mode = [&]() -> RenderingMode {
    if (!f.gpu_node) return {false, "no GPU device node"};
    if (!f.egl) return {false, "no EGL display" + (f.error.empty() ? std::string() : ": " + f.error)};
    if (f.software_device) return {false, "software GL (" + describe(f) + ")"};
    if (software_driver(f.driver)) return {false, "software GL (" + describe(f) + ")"};
    return {true, "GPU GL (" + describe(f) + ")"};
  }();
  // X11 is the one backend left unnamed: on Wayland, vendor Mesa with driver llvmpipe gives
  // "software GL (Mesa, driver llvmpipe) on Wayland".
  if (f.backend != "X11") mode.reason += " on " + f.backend;
  return mode;
}

}  // namespace shell::gtk
