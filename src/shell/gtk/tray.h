// Tray icons: a StatusNotifierItem while the session bus has a watcher for them, else an XEmbed
// status icon; the same tooltip and menu either way. The icon follows the watcher as it comes
// and goes (a panel started after the program, or restarted).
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
  // Some icon is on the screen (a watcher or an XEmbed tray has it).
  bool any_shown() const;

  struct Tray;

 private:
  mutable std::mutex mu_;  // guards the key set that has() reads
  std::map<std::string, std::unique_ptr<Tray>> trays_;
};

}  // namespace shell::gtk
