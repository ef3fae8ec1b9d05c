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

}  // namespace shell::gtk
