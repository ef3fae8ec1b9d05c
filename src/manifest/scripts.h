// The scripts given to web views (the page layer, the AI sidebar, the tab bar), embedded at build time.
#pragma once

#include <string_view>

namespace manifest {

// The text of scripts/<name>; empty for a script the build did not find.
std::string_view script_text(std::string_view name);

}  // namespace manifest
