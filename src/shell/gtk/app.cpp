#include "shell/gtk/app.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>

#include "shell/gtk/gl_probe.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/gtk/icons.h"
#include "shell/gtk/menus.h"
#include "shell/gtk/webview.h"
#include "shell/gtk/window.h"
#include "support/env.h"
#include "support/main_thread.h"
#include "support/panic.h"
#include "support/trace.h"

namespace shell::gtk {
namespace {

using Task = std::function<void()>;

// How long after a press a page's menu still comes of it: the page's answer to the press can take
// seconds on a loaded machine.
constexpr std::chrono::seconds kPressStillAsks{5};

gboolean run_task(gpointer data) {
  support::guarded([&] { (*static_cast<Task*>(data))(); });
  return G_SOURCE_REMOVE;
}

void free_task(gpointer data) { delete static_cast<Task*>(data); }

struct TimedTask {
  std::shared_ptr<std::atomic<bool>> live;
  Task fn;
};

gboolean run_timed_task(gpointer data) {
  auto* task = static_cast<TimedTask*>(data);
  if (task->live->load()) support::guarded([&] { task->fn(); });
  return G_SOURCE_REMOVE;
}

void free_timed_task(gpointer data) { delete static_cast<TimedTask*>(data); }

}  // namespace

GtkApp::GtkApp(AppConfig config, SingleInstance instance, std::string start_token)
    : config_(std::move(config)),
      instance_(std::move(instance)),
      start_token_(std::move(start_token)),
      desktop_(config_.product_name.empty() ? config_.identifier : config_.product_name) {}

GtkApp::~GtkApp() {
  timers_live_->store(false);
  for (unsigned id : signal_sources_) g_source_remove(id);
  trays_.remove_all();
  std::map<std::string, std::shared_ptr<GtkShellWindow>> windows;
  {
    std::lock_guard lock(mu_);
    windows.swap(windows_);
  }
  windows.clear();
}

Result<> GtkApp::init() {
  rendering_ = choose_rendering(probe_gl(gdk_display_get_default()));
  support::trace("gl probed");
  auto web = WebContext::create(config_.data_dir, config_.pages, rendering_);
  if (!web) return support::Err(web.error());
  web_ = std::move(*web);
  downloads_ = std::make_unique<Downloads>(web_->get(), [this](WebKitWebView* view) {
    std::lock_guard lock(mu_);
    for (const auto& [l, window] : windows_)
      for (const auto& v : window->webviews())
        if (auto* gtk_view = dynamic_cast<GtkShellWebView*>(v.get()); gtk_view && gtk_view->web_view() == view)
          return gtk_view->label();
    return std::string();
  });
  support::trace("web context made");

  // Also the direction the tray's StatusNotifierItem reports on the bus.
  if (config_.right_to_left) gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  if (config_.default_icon) {
    std::vector<Image> sources{*config_.default_icon};
    sources.insert(sources.end(), config_.larger_icons.begin(), config_.larger_icons.end());
    const auto sizes = icon_sizes(sources);
    GList* raw = nullptr;
    for (const auto& p : sizes) raw = g_list_append(raw, p.get());
    const Owned<GList, g_list_free> list(raw);               // the links only: the pixbufs are the sizes'
    if (list) gtk_window_set_default_icon_list(list.get());  // takes its own references
  }

  signal_sources_.push_back(g_unix_signal_add(
      SIGTERM,
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->terminate_signal(SIGTERM);
        return G_SOURCE_CONTINUE;
      },
      this));
  signal_sources_.push_back(g_unix_signal_add(
      SIGINT,
      [](gpointer self) -> gboolean {
        static_cast<GtkApp*>(self)->terminate_signal(SIGINT);
        return G_SOURCE_CONTINUE;
      },
      this));

  instance_.listen([this](SingleInstance::Launch launch) {
    // The window that comes forward for the launch presents itself with the launch's token;
    // a token is good for one activation, and for this launch only.
    activation_token_ = std::move(launch.activation_token);
    if (config_.on_second_instance) config_.on_second_instance(*this, launch.args, launch.cwd);
    // A launch that brought no window forward (an update check, say) still ends its startup
    // notification, or the launcher would show it busy until its own time runs out. X11 only: a
    // Wayland token is ended by the activation alone.
    GdkDisplay* display = gdk_display_get_default();
    if (!activation_token_.empty() && display && GDK_IS_X11_DISPLAY(display))
      gdk_notify_startup_complete_with_id(activation_token_.c_str());
    activation_token_.clear();
  });
  return {};
}

// ---- the loop and exit control ---------------------------------------------------------------

bool GtkApp::post(std::function<void()> fn) {
  if (exit_begun_.load() || !fn) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_task, new Task(std::move(fn)), &free_task);
  return true;
}

bool GtkApp::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  if (exit_begun_.load() || !fn) return false;
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT);
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), &run_timed_task,
                     new TimedTask{timers_live_, std::move(fn)}, &free_timed_task);
  return true;
}

int GtkApp::run(std::function<Result<>(App&)> setup, std::function<void(App&, RunEvent&)> on_run_event) {
  setup_ = std::move(setup);
  on_run_event_ = std::move(on_run_event);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        support::guarded([&] { static_cast<GtkApp*>(self)->start_loop(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  return exit_code_;
}

void GtkApp::start_loop() {
  if (setup_) {
    auto done = setup_(*this);
    if (!done) support::panic(done.error());
  }
  RunEvent ready(RunEventKind::Ready);
  if (on_run_event_) on_run_event_(*this, ready);
}

bool GtkApp::request_exit(int code) {
  return post([this, code] { handle_exit_request(code); });
}

bool GtkApp::restart() { return request_exit(kRestartCode); }

void GtkApp::handle_exit_request(std::optional<int> code) {
  if (exit_begun_.load()) return;
  RunEvent event(RunEventKind::ExitRequested, code);
  if (on_run_event_) on_run_event_(*this, event);
  if (event.exit_prevented()) return;
  begin_exit(code.value_or(0));
}

void GtkApp::begin_exit(int code) {
  if (exit_begun_.exchange(true)) return;
  exit_code_ = code;
  timers_live_->store(false);
  trays_.remove_all();
  std::map<std::string, std::shared_ptr<GtkShellWindow>> windows;
  {
    std::lock_guard lock(mu_);
    windows = windows_;
  }
  for (auto& [label, window] : windows) (void)window->close();
  windows.clear();
  if (loop_running_) gtk_main_quit();
}

void GtkApp::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mu_);
    if (windows_.erase(label) == 0) return;
    last = windows_.empty();
  }
  if (last && !exit_begun_.load()) post([this] { handle_exit_request(std::nullopt); });
}

// ---- windows and web views -------------------------------------------------------------------

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowSpec& spec) {
  support::assert_main_thread("App::create_window");
  if (exit_begun_.load()) return support::Err("the application is exiting");
  if (spec.label.empty()) return support::Err("a window needs a label");
  {
    std::lock_guard lock(mu_);
    if (windows_.contains(spec.label)) return support::Err("a window labelled " + spec.label + " exists");
  }
  auto window = GtkShellWindow::create(*this, spec);
  if (!window) return support::Err(window.error());
  support::trace("window made", spec.label);
  {
    std::lock_guard lock(mu_);
    windows_.emplace(spec.label, *window);
  }
  return std::shared_ptr<Window>(*window);
}

std::shared_ptr<GtkShellWindow> GtkApp::gtk_window(const std::string& label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> GtkApp::window(const std::string& label) const { return gtk_window(label); }

std::vector<std::shared_ptr<Window>> GtkApp::windows() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& [label, window] : windows_) out.push_back(window);
  return out;
}

std::shared_ptr<WebView> GtkApp::webview(const std::string& label) const {
  std::lock_guard lock(mu_);
  for (const auto& [l, window] : windows_)
    if (auto view = window->find_webview(label)) return view;
  return nullptr;
}

std::vector<std::shared_ptr<WebView>> GtkApp::webviews() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<WebView>> out;
  for (const auto& [l, window] : windows_)
    for (auto& view : window->webviews()) out.push_back(std::move(view));
  return out;
}

bool GtkApp::webview_label_taken(const std::string& label) const { return webview(label) != nullptr; }

GtkApp::ProcessPlace GtkApp::place_in_process_group(const std::string& group, int views_per_process) {
  std::map<int, std::pair<int, WebKitWebView*>> slots;  // slot -> live views, one of them
  {
    std::lock_guard lock(mu_);
    for (const auto& [l, window] : windows_)
      for (const auto& view : window->gtk_webviews())
        if (auto* web = view->web_view(); web && view->process_group() == group) {
          auto& [count, member] = slots[view->process_slot()];
          ++count;
          member = web;
        }
  }
  // The oldest process with room, so processes fill up one after the other.
  for (const auto& [slot, members] : slots)
    if (views_per_process <= 0 || members.first < views_per_process) return {slot, members.second};
  return {++last_process_slot_, nullptr};
}

// ---- the page API ----------------------------------------------------------------------------

void GtkApp::set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }

// ---- menus, tray, desktop services -----------------------------------------------------------

void GtkApp::set_menu_listener(std::function<void(const std::string& item_id)> listener) {
  menu_listener_ = std::move(listener);
}

void GtkApp::menu_chosen(const std::string& item_id) {
  if (menu_listener_) menu_listener_(item_id);
}

Result<> GtkApp::popup_menu(const std::string& window_label, const std::vector<MenuItem>& items,
                            std::optional<Position> at) {
  support::assert_main_thread("App::popup_menu");
  auto window = gtk_window(window_label);
  if (!window || !window->alive()) return support::Err("no window labelled " + window_label);
  GtkWidget* widget = window->widget();
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !gtk_widget_get_visible(widget)) return support::Err("the window is not shown");
  GtkWidget* menu = build_menu(items, [this](const std::string& id) { menu_chosen(id); });
  gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
  // The menu goes once it closes; later, because an item's activation comes after the close.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT_IDLE,
                         [](gpointer m) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(m));
                           return G_SOURCE_REMOVE;
                         },
                         g_object_ref(shell), g_object_unref);
                   }),
                   nullptr);
  // Requests come from pages through the loop, without an input event of their own; the menu
  // needs one to take the pointer and keyboard grab, and it measures the release of the button
  // from that event's time: a release more than half a second after it, off an item, closes the
  // menu. So a menu asked for right after a press in this window pops up as that press's, and a
  // click whose release comes after the menu has shown leaves it open. Without such a press
  // (a key, or a page on its own), an event made here stands in for it.
  Owned<GdkEvent, gdk_event_free> trigger(gtk_get_current_event());
  bool from_press = false;
  if (!trigger && last_press_ && std::chrono::steady_clock::now() - last_press_at_ < kPressStillAsks) {
    GdkWindow* pressed = last_press_->button.window;
    if (pressed && gdk_window_get_toplevel(pressed) == gdk) {
      trigger.reset(gdk_event_copy(last_press_.get()));
      from_press = true;
    }
  }
  auto made_here = [&] {
    trigger.reset(gdk_event_new(GDK_BUTTON_PRESS));
    trigger->button.window = GDK_WINDOW(g_object_ref(gdk));  // the event's own, released with it
    trigger->button.button = 3;
    trigger->button.time = GDK_CURRENT_TIME;
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk)))
      gdk_event_set_device(trigger.get(), gdk_seat_get_pointer(seat));
  };
  if (!trigger) made_here();
  auto pop = [&] {
    if (at) {
      // Physical pixels in, logical ones for GTK (whose scale factors are whole numbers).
      const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
      GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
      gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger.get());
    } else {
      gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger.get());
    }
  };
  pop();
  // The grab at the press's time fails when another grab came after it; the menu then does not
  // show, and goes up as one made now.
  if (from_press && !gtk_widget_get_visible(menu)) {
    made_here();
    pop();
  }
  return {};
}

void GtkApp::note_press(const GdkEventButton& event) {
  if (event.send_event || event.type != GDK_BUTTON_PRESS) return;
  last_press_.reset(gdk_event_copy(reinterpret_cast<const GdkEvent*>(&event)));
  last_press_at_ = std::chrono::steady_clock::now();
}

Result<> GtkApp::create_tray(const TraySpec& spec) { return trays_.create(spec); }
bool GtkApp::remove_tray(const std::string& id) { return trays_.remove(id); }
bool GtkApp::has_tray(const std::string& id) const { return trays_.has(id); }
bool GtkApp::tray_shown() const { return trays_.any_shown(); }

Result<> GtkApp::set_tray_tooltip(const std::string& id, const std::string& text) {
  if (!trays_.has(id)) return support::Err("no tray icon with id " + id);
  if (!post([this, id, text] { trays_.set_tooltip(id, text); })) return support::Err("the event loop is gone");
  return {};
}

Result<> GtkApp::register_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) {
  support::assert_main_thread("App::register_shortcut");
  return keys_.add(keys, std::move(handler));
}

Result<> GtkApp::register_window_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) {
  support::assert_main_thread("App::register_window_shortcut");
  return window_keys_.add(keys, std::move(handler));
}

void GtkApp::terminate_signal(int signal) {
  support::guarded([&] {
    if (config_.on_terminate_signal) config_.on_terminate_signal(*this, signal);
  });
}

std::vector<MonitorGeometry> GtkApp::monitors() const {
  support::assert_main_thread("App::monitors");
  std::vector<MonitorGeometry> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  bool named_primary = false;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    GdkRectangle r{};
    gdk_monitor_get_geometry(m, &r);
    const int s = std::max(gdk_monitor_get_scale_factor(m), 1);
    const char* model = gdk_monitor_get_model(m);
    MonitorGeometry g{model && *model ? model : "monitor-" + std::to_string(i),
                      r.x * s,
                      r.y * s,
                      r.width * s,
                      r.height * s,
                      gdk_monitor_is_primary(m) != FALSE};
    named_primary = named_primary || g.primary;
    out.push_back(std::move(g));
  }
  if (!named_primary && !out.empty()) out.front().primary = true;
  return out;
}

Result<> GtkApp::global_shortcuts_offered() const {
  GdkDisplay* display = gdk_display_get_default();
  // On XWayland a key grab holds only while one of XWayland's own windows has the focus, so a
  // Wayland session has no global keys for us whichever backend GDK took.
  const auto wayland = support::env_text("WAYLAND_DISPLAY");
  if (display && GDK_IS_X11_DISPLAY(display) && (!wayland || wayland->empty())) return {};
  return support::Err("a Wayland session grabs no keys for a program, and no GlobalShortcuts portal is used");
}

Result<> GtkApp::notify(const std::string& title, const std::string& body) {
  // libnotify and its lazy set-up are not for other threads; core::notify hands calls over.
  if (!g_main_context_is_owner(g_main_context_default()))
    return support::Err("notifications are shown from the event loop's thread only");
  return desktop_.notify(title, body);
}
Result<> GtkApp::open_uri(const std::string& uri) { return desktop_.open_uri(uri); }
Result<> GtkApp::clipboard_write_text(const std::string& text) { return desktop_.clipboard_write_text(text); }

void GtkApp::cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  web_->cookies_for(url, std::move(done));
}

}  // namespace shell::gtk

namespace shell::gtk {

void GtkApp::set_download_handler(DownloadHandler handler) {
  support::assert_main_thread("App::set_download_handler");
  if (downloads_) downloads_->set_handler(std::move(handler));
}

Result<> GtkApp::download_write_to(std::uint64_t id, const std::string& path) {
  support::assert_main_thread("App::download_write_to");
  if (!downloads_) return support::Err("no downloads before start");
  return downloads_->write_to(id, path);
}

void GtkApp::download_cancel(std::uint64_t id) {
  support::assert_main_thread("App::download_cancel");
  if (downloads_) downloads_->cancel(id);
}

}  // namespace shell::gtk
