// System-wide key combinations: passive X11 key grabs on the root window of GDK's display,
// matched by physical key so that a combination means the same key under any layout.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::gtk {

// Main thread only: it shares GDK's connection to the X server.
class GlobalKeys {
 public:
  GlobalKeys() = default;
  ~GlobalKeys();
  GlobalKeys(const GlobalKeys&) = delete;
  GlobalKeys& operator=(const GlobalKeys&) = delete;

  Result<> add(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler);

  struct Binding {
    ShortcutKeys keys;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    std::function<void(ShortcutState)> handler;
    bool held = false;  // pressed and not yet released: presses now are auto-repeat
  };

 private:
  bool filter_installed_ = false;
  std::list<Binding> bindings_;  // stable addresses for the filter
};

// "Ctrl+Shift+S" for the keys {ctrl, shift, "KeyS"}.
std::string shortcut_text(const ShortcutKeys& keys);

}  // namespace shell::gtk
