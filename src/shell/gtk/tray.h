// Tray icons: a status icon with a tooltip and a menu.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shell/gtk/gobject_ref.h"
#include "shell/shell.h"

namespace shell::gtk {

// An RGBA image as a pixbuf (the bytes are copied).
GRef<GdkPixbuf> pixbuf_from(const Image& image);

class Trays {
 public:
  Trays();
  ~Trays();
  Trays(const Trays&) = delete;
  Trays& operator=(const Trays&) = delete;

  // Main thread.
  Result<> create(const TraySpec& spec);
  bool remove(const std::string& id);
  void remove_all();
  void set_tooltip(const std::string& id, const std::string& text);
  // Any thread.
  bool has(const std::string& id) const;

 private:
  struct Tray;
  static void on_popup(GtkStatusIcon*, guint button, guint time, gpointer);
  static void on_activate(GtkStatusIcon*, gpointer);
  static void show_menu(Tray& tray);

  mutable std::mutex mu_;  // guards the key set that has() reads
  std::map<std::string, std::unique_ptr<Tray>> trays_;
};

}  // namespace shell::gtk
