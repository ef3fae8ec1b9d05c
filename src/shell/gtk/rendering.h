// Whether web views draw with the GPU: accelerated compositing pays where GL runs on a GPU, but
// where GL is rendered in software (no GPU, many virtual desktops) it only costs memory, about
// 75 MB per web process, and time.
#pragma once

#include <string>

#include "shell/shell.h"

namespace shell::gtk {

// What the machine says about its GL, as far as the choice needs it.
struct GlFacts {
  std::string backend = "X11";   // GDK's display: X11 or Wayland are probed, another is not
  bool probed = true;            // the display is of a kind whose EGL is probed
  bool gpu_node = true;          // a GPU device node can be opened (/dev/dri/renderD*, /dev/nvidiactl)
  bool egl = true;               // an EGL display on the X server could be initialised
  bool software_device = false;  // its EGL device calls itself a software rasteriser
  std::string driver;            // the EGL driver's name where EGL tells it (Mesa)
  std::string vendor;            // the EGL vendor
  std::string error;             // why EGL could not be initialised
};

// Accelerated unless GL is missing or rendered in software; the reason names what was seen.
RenderingMode choose_rendering(const GlFacts& facts);

}  // namespace shell::gtk
