#include "shell/gtk/desktop.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "shell/gtk/gobject_ref.h"
#include "support/markup.h"
#include "support/panic.h"

#include <string_view>

namespace shell::gtk {

Result<> Desktop::notify(const std::string& title, const std::string& body) {
  if (!notify_ready_) {
    if (!notify_init(app_name_.c_str())) return support::Err("the notification service is not available");
    notify_ready_ = true;
  }
  // Every body is plain text; a server that reads markup in bodies gets it escaped, so that a
  // "<b>" in a server's message is shown, not rendered.
  bool markup = false;
  if (GList* caps = notify_get_server_caps()) {
    for (GList* c = caps; c; c = c->next)
      if (c->data && std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
    g_list_free_full(caps, g_free);
  }
  const std::string plain = markup ? support::escape_markup(body) : body;
  auto note = GRef<NotifyNotification>::adopt(notify_notification_new(title.c_str(), plain.c_str(), nullptr));
  if (!note) return support::Err("cannot create a notification");
  GError* raw = nullptr;
  const bool shown = notify_notification_show(note.get(), &raw);
  GErrorPtr error(raw);
  if (!shown) return support::Err("cannot show the notification: " + error_text(error.get()));
  return {};
}

Result<> Desktop::open_uri(const std::string& uri) {
  std::string target = uri;
  // A bare folder or file path becomes a file URI; nothing is ever passed to a shell.
  if (!target.empty() && target.front() == '/') {
    GError* raw = nullptr;
    GText file_uri(g_filename_to_uri(target.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    if (!file_uri) return support::Err("cannot open " + uri + ": " + error_text(error.get()));
    target = file_uri.get();
  } else {
    GText scheme(g_uri_parse_scheme(target.c_str()));
    if (!scheme) return support::Err("cannot open " + uri + ": not a URI");
  }
  GError* raw = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(target.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (!opened) return support::Err("cannot open " + uri + ": " + error_text(error.get()));
  return {};
}

Result<> Desktop::clipboard_write_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return support::Err("the clipboard is not available");
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  // Hands the text to a clipboard manager, if one runs, so that it outlives the program.
  gtk_clipboard_store(clipboard);
  return {};
}

}  // namespace shell::gtk
