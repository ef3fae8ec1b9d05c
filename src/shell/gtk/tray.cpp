// GtkStatusIcon is deprecated in GTK 3 but is the XEmbed tray icon that X11 tray hosts show.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "shell/gtk/tray.h"

#include <cstring>

#include "shell/gtk/menus.h"
#include "support/panic.h"

namespace shell::gtk {

struct Trays::Tray {
  std::string id;
  GRef<GtkStatusIcon> icon;
  GRef<GtkWidget> menu;
  bool menu_on_left_click = false;
};

GRef<GdkPixbuf> pixbuf_from(const Image& image) {
  if (!image.rgba || image.width <= 0 || image.height <= 0) return {};
  const gsize size = static_cast<gsize>(image.width) * image.height * 4;
  GBytes* bytes = g_bytes_new(image.rgba, size);
  auto pixbuf = GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

Trays::Trays() = default;
Trays::~Trays() { remove_all(); }

Result<> Trays::create(const TraySpec& spec) {
  if (spec.id.empty()) return support::Err("a tray icon needs an id");
  if (has(spec.id)) return support::Err("a tray icon with id " + spec.id + " exists");
  auto tray = std::make_unique<Tray>();
  tray->id = spec.id;
  tray->menu_on_left_click = spec.menu_on_left_click;
  GtkStatusIcon* icon = nullptr;
  if (spec.icon) {
    auto pixbuf = pixbuf_from(*spec.icon);
    if (!pixbuf) return support::Err("the tray image is empty");
    icon = gtk_status_icon_new_from_pixbuf(pixbuf.get());
  } else {
    icon = gtk_status_icon_new_from_icon_name("application-x-executable");
  }
  if (!icon) return support::Err("cannot create the tray icon");
  tray->icon = GRef<GtkStatusIcon>::adopt(icon);
  gtk_status_icon_set_tooltip_text(icon, spec.tooltip.c_str());
  gtk_status_icon_set_title(icon, spec.tooltip.c_str());
  tray->menu = GRef<GtkWidget>::retain(build_menu(spec.menu, spec.on_menu));
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&Trays::on_popup), tray.get());
  g_signal_connect(icon, "activate", G_CALLBACK(&Trays::on_activate), tray.get());
  gtk_status_icon_set_visible(icon, TRUE);
  std::lock_guard lock(mu_);
  trays_.emplace(spec.id, std::move(tray));
  return {};
}

bool Trays::remove(const std::string& id) {
  std::unique_ptr<Tray> tray;
  {
    std::lock_guard lock(mu_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return false;
    tray = std::move(it->second);
    trays_.erase(it);
  }
  g_signal_handlers_disconnect_by_data(tray->icon.get(), tray.get());
  gtk_status_icon_set_visible(tray->icon.get(), FALSE);
  if (tray->menu) gtk_widget_destroy(tray->menu.get());
  return true;
}

void Trays::remove_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, tray] : trays_) ids.push_back(id);
  }
  for (const auto& id : ids) remove(id);
}

bool Trays::has(const std::string& id) const {
  std::lock_guard lock(mu_);
  return trays_.contains(id);
}

void Trays::set_tooltip(const std::string& id, const std::string& text) {
  GtkStatusIcon* icon = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    icon = it->second->icon.get();
  }
  gtk_status_icon_set_tooltip_text(icon, text.c_str());
}

void Trays::show_menu(Tray& tray) {
  if (!tray.menu) return;
  gtk_menu_popup_at_pointer(GTK_MENU(tray.menu.get()), nullptr);
}

void Trays::on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
  support::guarded([&] { show_menu(*static_cast<Tray*>(data)); });
}

void Trays::on_activate(GtkStatusIcon*, gpointer data) {
  support::guarded([&] {
    auto* tray = static_cast<Tray*>(data);
    if (tray->menu_on_left_click) show_menu(*tray);
  });
}

}  // namespace shell::gtk
