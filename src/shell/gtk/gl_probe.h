// Reads what the choice of rendering mode needs from the machine: GPU device nodes, and EGL on
// the X server that GDK is connected to.
#pragma once

#include <gdk/gdk.h>

#include "shell/gtk/rendering.h"

namespace shell::gtk {

// Main thread, after GTK is up. Without a GPU node EGL is not touched at all; otherwise the EGL
// display initialised here is the one WebKit opens later (same platform, same X connection), so
// the driver is loaded once.
GlFacts probe_gl(GdkDisplay* display);

// Whether a GPU device node can be opened (/dev/dri/renderD*, /dev/nvidiactl); looked up once.
bool gpu_device_node();

}  // namespace shell::gtk
