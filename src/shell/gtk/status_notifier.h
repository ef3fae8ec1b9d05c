// A StatusNotifierItem on the session bus, with its menu exported as com.canonical.dbusmenu:
// the notification-area icon of desktops that run a StatusNotifierWatcher (KDE, GNOME with its
// indicator extension). The desktop's panel draws the icon and the menu; we answer its calls.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gobject_ref.h"
#include "shell/shell.h"

namespace shell::gtk {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct StatusNotifierSpec {
  std::string id;
  std::string title;
  std::string tooltip;
  std::vector<MenuItem> menu;
  // The icon at every size it is offered in (the pixels are copied).
  std::vector<Image> icons;
  // Main thread. A menu entry chosen in the panel's menu; a click on the icon itself (left or
  // middle); the panel asking us to show the menu ourselves at a point of the screen.
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(int x, int y)> on_activate;
  std::function<void(int x, int y)> on_context_menu;
  // Whether the watcher took the item; false also when the bus name is lost later.
  std::function<void(bool registered)> on_registered;
};

// Main thread only. Lives until release(); the bus may still hold calls for it until they end.
class StatusNotifier {
 public:
  // Exports the objects, takes a bus name of its own and registers with the watcher.
  static StatusNotifier* start(GDBusConnection* bus, StatusNotifierSpec spec);
  // Withdraws the item from the bus (the panel drops it) and drops the owner's reference.
  void release();
  void set_tooltip(const std::string& text);

  // --- for the bus callbacks ---
  struct Export {
    StatusNotifier* owner;
    bool holds_ref;
  };
  void ref() { ++refs_; }
  void unref();
  GVariant* item_property(const char* name) const;
  GVariant* menu_property(const char* name) const;
  void item_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
  void menu_call(const char* method, GVariant* params, GDBusMethodInvocation* invocation);
  void name_acquired();
  void name_lost();
  void watcher_answered(bool ok);
  bool released() const { return released_; }

 private:
  StatusNotifier(GDBusConnection* bus, StatusNotifierSpec spec);
  ~StatusNotifier();
  GVariant* menu_layout(int parent, int depth, const std::vector<std::string>& names) const;
  GVariant* item_properties(int id, const std::vector<std::string>& names) const;
  bool has_item(int id) const;
  unsigned export_object(const char* path, GDBusInterfaceInfo* interface);
  void clicked(int id);

  GRef<GDBusConnection> bus_;
  StatusNotifierSpec spec_;
  std::string bus_name_;
  GRef<GCancellable> cancellable_;
  unsigned item_registration_ = 0;
  unsigned menu_registration_ = 0;
  unsigned name_owner_ = 0;
  int refs_ = 1;
  bool released_ = false;
};

}  // namespace shell::gtk
