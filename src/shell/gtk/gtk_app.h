// The real backend of our framework: GTK 3 windows with WebKitGTK web views.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace shell::gtk {

// Builds the application on the calling (main) thread. When another instance already runs for
// this user, the command line is handed over to it and the process ends at once with code 0.
Result<std::unique_ptr<App>> build_app(AppConfig config, int argc, char** argv);

}  // namespace shell::gtk
