// What the settings window says about the keyboard shortcuts: empty while the desktop gives
// every one of them for the whole session, else which work inside the program's windows only.
#pragma once

#include <string>

namespace core {

void set_shortcut_note(std::string note);
std::string shortcut_note();

}  // namespace core
