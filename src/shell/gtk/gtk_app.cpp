#include "shell/gtk/gtk_app.h"

#include "support/trace.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdio>

#include "shell/gtk/app.h"
#include "shell/gtk/gl_probe.h"

namespace shell::gtk {
namespace {

// Without a GPU, GDK's own GL (which nothing of ours draws with) would only load the software
// rasteriser while opening the display; it is kept off for that moment. No thread runs yet
// that could read the environment meanwhile.
bool init_gtk(int& argc, char**& argv) {
  if (gpu_device_node() || g_getenv("GDK_GL")) return gtk_init_check(&argc, &argv);
  g_setenv("GDK_GL", "disable", TRUE);
  const bool up = gtk_init_check(&argc, &argv);
  g_unsetenv("GDK_GL");  // programs we start are not ours to change
  return up;
}

}  // namespace

Result<std::unique_ptr<App>> build_app(AppConfig config, int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Before anything else: a second launch hands over and ends here.
  auto instance = SingleInstance::acquire(config.identifier, config.data_dir, args);
  // Without the lock the program still starts: a second copy beside it is better than none.
  if (!instance) {
    std::fprintf(stderr, "single instance unavailable, starting without it: %s\n", instance.error().c_str());
    instance = SingleInstance();
  } else {
    support::trace("single instance held");
  }

  // The application's id names its windows (WM_CLASS, the Wayland app id), so that the desktop
  // groups them under the desktop entry of that name and shows its icon.
  g_set_prgname(config.identifier.c_str());
  // Read before the toolkit takes it, and not passed on to the processes we start. X11 startup
  // ids stay the toolkit's: it ends the launch's startup notification with them itself.
  std::string start_token = SingleInstance::launch_token();
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  if (!init_gtk(argc, argv)) return support::Err("cannot open the display");
#ifdef GDK_WINDOWING_WAYLAND
  if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) start_token.clear();
#else
  start_token.clear();
#endif
  gdk_set_program_class(config.identifier.c_str());  // the toolkit's start sets its own
  support::trace("toolkit ready");
  auto app = std::make_unique<GtkApp>(std::move(config), std::move(*instance), std::move(start_token));
  if (auto ready = app->init(); !ready) return support::Err(ready.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace shell::gtk
