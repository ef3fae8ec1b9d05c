#include "shell/gtk/menus.h"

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
    if (item.separator || item.id.empty()) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_activate), new ItemChoice{on_choice, item.id},
                            [](gpointer data, GClosure*) { delete static_cast<ItemChoice*>(data); },
                            GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
  }
  return menu;
}

}  // namespace shell::gtk
