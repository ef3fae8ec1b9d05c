// The scripts given to web views (the page layer, the AI sidebar, the tab bar), embedded at build time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace manifest {

// The texts of scripts/<name> in the order a web view runs them, each its own script: one for a
// script file, one per piece for a script split into scripts/<stem>/, one empty text for a script
// the build did not find.
std::vector<std::string_view> script_parts(std::string_view name);

// Those texts joined by ";" lines, as the page tests load them (empty for a script not found).
std::string script_text(std::string_view name);

}  // namespace manifest
