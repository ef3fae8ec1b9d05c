/*
 * Builds a GtkMenu whose entries report their ids through a shared callback, and opens a menu
 * where no real input event is at hand. Each entry owns its copy of the callback and id, so the
 * item list may go away once build_menu returns.
 */
#include "shell/gtk/menus.h"

#include <algorithm>

#include "shell/gtk/gobject_ref.h"
#include "support/panic.h"

namespace shell::gtk {
namespace {

struct ItemChoice {
  MenuChoice on_choice;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  support::guarded([&] {
    auto* choice = static_cast<ItemChoice*>(data);
    if (choice->on_choice) choice->on_choice(choice->id);
  });
}

}  // namespace

GtkWidget* build_menu(const std::vector<MenuItem>& items, MenuChoice on_choice) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* entry = nullptr;
    // An item without an id has nothing to report, so it becomes a separator too and its label is
    // not shown.
    if (item.separator || item.id.empty()) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      // The closure's destroy notify frees the ItemChoice when the handler goes away, normally
      // with the entry.
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(on_activate), new ItemChoice{on_choice, item.id},
          [](gpointer data, GClosure*) { delete static_cast<ItemChoice*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
  }
  return menu;
}

void popup_menu_at_screen_point(GtkMenu* menu, int x, int y) {
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return;
  // The point comes in physical pixels while GDK places in logical ones: at scale 2, x 300 becomes
  // 150. The floor of 1 keeps the division valid.
  const int scale = std::max(1, gdk_window_get_scale_factor(root));
  // The menu takes the pointer and keyboard with the event that opens it; make one.
  const Owned<GdkEvent, gdk_event_free> trigger(gdk_event_new(GDK_BUTTON_PRESS));
  trigger->button.window = GDK_WINDOW(g_object_ref(root));  // the event's own, released with it
  trigger->button.button = GDK_BUTTON_SECONDARY;
  trigger->button.time = GDK_CURRENT_TIME;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root)))
    gdk_event_set_device(trigger.get(), gdk_seat_get_pointer(seat));
  GdkRectangle rect{x / scale, y / scale, 1, 1};
  gtk_menu_popup_at_rect(menu, root, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger.get());
}

}  // namespace shell::gtk
