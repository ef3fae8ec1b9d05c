// System-wide key combinations: passive X11 key grabs on the root window of GDK's display,
// matched by physical key so that a combination means the same key under any layout.
#pragma once

#include <gdk/gdk.h>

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

// Combinations taken inside our own windows, for a session that gives no keys for the whole
// desktop (Wayland) or where another program holds them. Matched by physical key, like the
// global ones: GDK's hardware keycode is the X keycode on X11 and the XKB keycode on Wayland.
class WindowKeys {
 public:
  Result<> add(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler);
  // A key event of one of our windows; true when it is a combination's (it goes no further).
  bool handle(const GdkEventKey& event);
  // The window lost the keyboard: its releases will not come.
  void forget_held();

 private:
  struct Binding {
    ShortcutKeys keys;
    unsigned keycode = 0;
    std::function<void(ShortcutState)> handler;
    bool held = false;
  };
  std::list<Binding> bindings_;
};

// "Ctrl+Shift+S" for the keys {ctrl, shift, "KeyS"}.
std::string shortcut_text(const ShortcutKeys& keys);

}  // namespace shell::gtk
