#include "shell/gtk/gtk_app.h"

#include <gtk/gtk.h>

#include "shell/gtk/app.h"

namespace shell::gtk {

Result<std::unique_ptr<App>> build_app(AppConfig config, int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Before anything else: a second launch hands over and ends here.
  auto instance = SingleInstance::acquire(config.identifier, args);
  if (!instance) return support::Err("single instance: " + instance.error());

  if (!gtk_init_check(&argc, &argv)) return support::Err("cannot open the display");
  auto app = std::make_unique<GtkApp>(std::move(config), std::move(*instance));
  if (auto ready = app->init(); !ready) return support::Err(ready.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace shell::gtk
