#include "shell/gtk/gtk_app.h"

namespace shell::gtk {

Result<std::unique_ptr<App>> build_app(AppConfig, int, char**) { return support::Err("not built yet"); }

}  // namespace shell::gtk
