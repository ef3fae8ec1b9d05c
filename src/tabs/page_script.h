// The scripts the native side gives to web views: the page scripts of every tab (the pieces of the
// page layer, then those of the AI sidebar, each its own script, build settings filled in) and the
// tab bar's script.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tabs {

// A placeholder of the page script and the build setting that replaces it.
struct ScriptToken {
  std::string_view token;
  std::string_view value;
};
std::span<const ScriptToken> page_script_tokens();

// A double-quoted script string of the text.
std::string js_string_literal(std::string_view text);
// Every token replaced by its value escaped for a script string (without the quotes).
std::string fill_script_tokens(std::string_view script, std::span<const ScriptToken> tokens);

std::vector<std::string> page_scripts();
std::string tab_bar_script();

}  // namespace tabs
