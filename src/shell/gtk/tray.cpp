// GtkStatusIcon is deprecated in GTK 3 but is the XEmbed tray icon that X11 tray hosts show.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "shell/gtk/tray.h"

#include <gio/gio.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "shell/gtk/icons.h"
#include "shell/gtk/menus.h"
#include "shell/gtk/status_notifier.h"
#include "support/panic.h"

namespace shell::gtk {

// One icon with two ways to be seen: a GtkStatusIcon for XEmbed trays and a StatusNotifier for
// desktops with a watcher. The status icon exists throughout and is only shown or hidden; the
// notifier comes and goes with the watcher. Callbacks of both keep this object's bare address, so
// it must stay in place on the heap and be detached from them before it is freed.
struct Trays::Tray {
  std::string id;
  std::string tooltip;
  std::string title;
  std::vector<MenuItem> items;
  std::vector<GRef<GdkPixbuf>> icon_sizes;            // 16 to 64 px
  std::vector<std::vector<std::uint8_t>> icon_bytes;  // their pixels, for the bus
  std::vector<Image> icons;                           // point into icon_bytes
  bool menu_on_left_click = false;
  std::function<void(const std::string&)> on_menu;

  GRef<GtkStatusIcon> status_icon;  // shown while no watcher has the item
  GRef<GtkWidget> menu;
  GRef<GDBusConnection> bus;
  unsigned watch = 0;
  StatusNotifier* notifier = nullptr;
  // Written on the main thread, read by any_shown() from any thread.
  std::atomic<bool> notifier_registered{false};
  std::atomic<bool> embedded{false};

  void show_xembed(bool on) { gtk_status_icon_set_visible(status_icon.get(), on ? TRUE : FALSE); }
  void start_notifier();
  void stop_notifier();
  void show_menu_at_pointer(GdkEvent* trigger);
};

namespace {

void on_chosen(Trays::Tray& tray, const std::string& item_id) {
  if (tray.on_menu) tray.on_menu(item_id);
}

}  // namespace

void Trays::Tray::show_menu_at_pointer(GdkEvent* trigger) {
  if (menu) gtk_menu_popup_at_pointer(GTK_MENU(menu.get()), trigger);
}

void Trays::Tray::start_notifier() {
  // A notifier that exists, even one still waiting for the watcher's answer, is not started twice.
  if (notifier || !bus) return;
  StatusNotifierSpec spec;
  spec.id = id;
  spec.title = title;
  spec.tooltip = tooltip;
  spec.menu = items;
  spec.icons = icons;
  spec.on_menu = [this](const std::string& item_id) { on_chosen(*this, item_id); };
  spec.on_activate = [this](int, int) {
    if (menu_on_left_click) show_menu_at_pointer(nullptr);
  };
  spec.on_context_menu = [this](int x, int y) {
    if (menu) popup_menu_at_screen_point(GTK_MENU(menu.get()), x, y);
  };
  // The XEmbed icon is hidden only once the watcher has accepted the item, so a slow or refusing
  // watcher does not cost the user a visible icon. After a refusal the notifier is dropped, and
  // the next try comes when the watcher's name appears again.
  spec.on_registered = [this](bool registered) {
    notifier_registered.store(registered);
    if (registered) {
      show_xembed(false);
    } else {
      stop_notifier();
      show_xembed(true);
    }
  };
  notifier = StatusNotifier::start(bus.get(), std::move(spec));
  // A null return brings no on_registered call, so the fallback icon has to be shown here.
  if (!notifier) show_xembed(true);
}

void Trays::Tray::stop_notifier() {
  // Cleared here because release() does not report through on_registered; otherwise any_shown()
  // would go on counting a withdrawn item.
  notifier_registered.store(false);
  if (!notifier) return;
  // Gives up this tray's reference, and bus calls may keep the notifier alive a little longer. The
  // pointer is cleared so that it is not used again and start_notifier() can make a new one.
  notifier->release();
  notifier = nullptr;
}

GRef<GdkPixbuf> pixbuf_from(const Image& image) {
  if (!image.rgba || image.width <= 0 || image.height <= 0) return {};
  const gsize size = static_cast<gsize>(image.width) * image.height * 4;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on the caller's buffer.
  const Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(image.rgba, size));
  return GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
}

Trays::Trays() = default;
Trays::~Trays() { remove_all(); }

// Builds the whole tray before storing it, so each early return leaves trays_ as it was. It uses
// GTK and therefore belongs on the main thread.
Result<> Trays::create(const TraySpec& spec) {
  if (spec.id.empty()) return support::Err("a tray icon needs an id");
  if (has(spec.id)) return support::Err("a tray icon with id " + spec.id + " exists");
  auto tray = std::make_unique<Tray>();
  tray->id = spec.id;
  tray->tooltip = spec.tooltip;
  tray->title = spec.tooltip;
  tray->items = spec.menu;
  tray->menu_on_left_click = spec.menu_on_left_click;
  tray->on_menu = spec.on_menu;
  GtkStatusIcon* icon = nullptr;
  if (spec.icon) {
    std::vector<Image> sources{*spec.icon};
    sources.insert(sources.end(), spec.larger_icons.begin(), spec.larger_icons.end());
    tray->icon_sizes = icon_sizes(sources);
    if (tray->icon_sizes.empty()) return support::Err("the tray image is empty");
    for (const auto& p : tray->icon_sizes) tray->icon_bytes.push_back(rgba_of(p.get()));
    // The images borrow the buffers in icon_bytes, which must not be resized or replaced from here
    // on. A notifier started later makes its own copy of them.
    for (std::size_t i = 0; i < tray->icon_sizes.size(); ++i)
      tray->icons.push_back(Image{gdk_pixbuf_get_width(tray->icon_sizes[i].get()),
                                  gdk_pixbuf_get_height(tray->icon_sizes[i].get()), tray->icon_bytes[i].data()});
    icon = gtk_status_icon_new_from_pixbuf(icon_for_size(tray->icon_sizes, 16).get());
  } else {
    icon = gtk_status_icon_new_from_icon_name("application-x-executable");
  }
  if (!icon) return support::Err("cannot create the tray icon");
  tray->status_icon = GRef<GtkStatusIcon>::adopt(icon);
  // Hidden until it is known whether a watcher is there, so the icon does not appear in an XEmbed
  // tray for a moment and then move.
  gtk_status_icon_set_visible(icon, FALSE);
  gtk_status_icon_set_tooltip_text(icon, spec.tooltip.c_str());
  gtk_status_icon_set_title(icon, spec.tooltip.c_str());
  // The bare pointer stays good after the move into trays_, since moving a unique_ptr leaves the
  // object where it is.
  Tray* t = tray.get();
  tray->menu = GRef<GtkWidget>::retain(build_menu(spec.menu, [t](const std::string& id) { on_chosen(*t, id); }));

  // The tray host says how big it draws the icon: that size, not the 16 px one scaled up by it.
  if (!tray->icon_sizes.empty())
    g_signal_connect(icon, "size-changed", G_CALLBACK(+[](GtkStatusIcon* status, gint size, gpointer data) {
                       gboolean handled = FALSE;
                       support::guarded([&] {
                         auto pixbuf = icon_for_size(static_cast<Tray*>(data)->icon_sizes, size);
                         // Leaving here returns FALSE, and GTK then fits the icon by its own
                         // means.
                         if (!pixbuf || size <= 0) return;
                         // A stored icon of the right width is used as it is. Otherwise the chosen
                         // one is scaled to a square of the wanted size, and if scaling fails the
                         // unscaled one is still set.
                         if (gdk_pixbuf_get_width(pixbuf.get()) != size) {
                           auto fitted = GRef<GdkPixbuf>::adopt(
                               gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_HYPER));
                           if (fitted) pixbuf = fitted;
                         }
                         gtk_status_icon_set_from_pixbuf(status, pixbuf.get());
                         handled = TRUE;
                       });
                       return handled;
                     }),
                     t);

  // The menu opens as the right button comes up over the icon; a left click opens it only when asked.
  g_signal_connect(icon, "button-release-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer data) {
                     gboolean handled = FALSE;
                     support::guarded([&] {
                       // Other buttons return FALSE, which lets GTK go on handling the event.
                       if (event->button != GDK_BUTTON_SECONDARY) return;
                       static_cast<Tray*>(data)->show_menu_at_pointer(reinterpret_cast<GdkEvent*>(event));
                       handled = TRUE;
                     });
                     return handled;
                   }),
                   t);
  // An XEmbed tray that comes or goes (a panel started later, or quit) changes this.
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                     support::guarded([&] {
                       static_cast<Tray*>(data)->embedded.store(gtk_status_icon_is_embedded(GTK_STATUS_ICON(object)) !=
                                                                FALSE);
                     });
                   }),
                   t);
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                     support::guarded([&] {
                       auto* tray = static_cast<Tray*>(data);
                       if (tray->menu_on_left_click) tray->show_menu_at_pointer(nullptr);
                     });
                   }),
                   t);

  GError* raw = nullptr;
  // Without a session bus there can be no watcher, so the tray is not refused but falls back to
  // the XEmbed icon below.
  tray->bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  GErrorPtr no_bus(raw);
  if (tray->bus) {
    // The first answer comes from the loop at once: the watcher is there, or it is not.
    tray->watch = g_bus_watch_name_on_connection(
        tray->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer data) {
          support::guarded([&] { static_cast<Tray*>(data)->start_notifier(); });
        },
        [](GDBusConnection*, const char*, gpointer data) {
          support::guarded([&] {
            auto* tray = static_cast<Tray*>(data);
            // The notifier goes first, so that it is already withdrawn when the XEmbed icon takes
            // over. If the watcher returns, start_notifier() makes a fresh one.
            tray->stop_notifier();
            tray->show_xembed(true);
          });
        },
        t, nullptr);
  } else {
    tray->show_xembed(true);
  }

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
    // Taken out of the map under the lock and torn down outside it, so the GTK and bus calls below
    // do not run while mu_ is held. From here on has() and any_shown() no longer see it.
    tray = std::move(it->second);
    trays_.erase(it);
  }
  // The watch ends first, or a watcher turning up could start a new notifier for a tray that is
  // being removed.
  if (tray->watch) g_bus_unwatch_name(tray->watch);
  tray->stop_notifier();
  // The handlers hold the tray's address and are cut before the icon is hidden, because hiding it
  // can itself change the embedded state and call one of them.
  g_signal_handlers_disconnect_by_data(tray->status_icon.get(), tray.get());
  gtk_status_icon_set_visible(tray->status_icon.get(), FALSE);
  if (tray->menu) gtk_widget_destroy(tray->menu.get());
  return true;
}

void Trays::remove_all() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    // The ids are copied because remove() takes mu_ itself and erases from the map, which would
    // upset this loop.
    for (const auto& [id, tray] : trays_) ids.push_back(id);
  }
  for (const auto& id : ids) remove(id);
}

bool Trays::has(const std::string& id) const {
  std::lock_guard lock(mu_);
  return trays_.contains(id);
}

// Reads only the two atomics and asks GTK nothing, which is what lets other threads call it. A
// tray made visible but not yet embedded in a host does not count.
bool Trays::any_shown() const {
  std::lock_guard lock(mu_);
  for (const auto& [id, tray] : trays_)
    if (tray->notifier_registered.load() || tray->embedded.load()) return true;
  return false;
}

void Trays::set_tooltip(const std::string& id, const std::string& text) {
  Tray* tray = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = trays_.find(id);
    if (it == trays_.end()) return;
    tray = it->second.get();
  }
  // Kept as well as shown, so that a notifier started later begins with the new text. The title
  // stays as it was at creation. The tray is used here after the lock is gone, so no remove() of
  // the same id may run alongside.
  tray->tooltip = text;
  gtk_status_icon_set_tooltip_text(tray->status_icon.get(), text.c_str());
  if (tray->notifier) tray->notifier->set_tooltip(text);
}

}  // namespace shell::gtk
