// GtkMenu built from our menu items; choosing an item reports its id.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell::gtk {

using MenuChoice = std::function<void(const std::string& item_id)>;

// A new menu (a floating reference); on_choice runs on the main thread, guarded.
GtkWidget* build_menu(const std::vector<MenuItem>& items, MenuChoice on_choice);

// Opens a menu at a point of the screen (physical pixels) without an input event of our own,
// as when the desktop's panel asks for it.
void popup_menu_at_screen_point(GtkMenu* menu, int x, int y);

}  // namespace shell::gtk
