#include "shell/gtk/window.h"

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/gtk/app.h"
#include "shell/gtk/window_fit.h"
#include "support/main_thread.h"
#include "support/panic.h"
#include "support/trace.h"

namespace shell::gtk {
namespace {

constexpr const char* kGone = "the window is gone";

int logical(double v) { return static_cast<int>(std::lround(std::max(v, 1.0))); }

// An X server time stamp, so that the window manager lets a programmatic focus through.
guint32 present_time(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
  return GDK_CURRENT_TIME;
}

// The work area of the monitor a new window opens on: the primary one, else the first (Wayland
// names no primary monitor); 0 x 0 when there is none.
GdkRectangle opening_work_area() {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

Result<std::shared_ptr<GtkShellWindow>> GtkShellWindow::create(GtkApp& app, const WindowSpec& spec) {
  std::shared_ptr<GtkShellWindow> self(new GtkShellWindow(app, spec));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return support::Err("cannot create a window");
  self->window_ = GRef<GtkWidget>::retain(window);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, spec.title.c_str());
  const GdkRectangle area = opening_work_area();
  const FittedSize fitted = fit_to_work_area(
      logical(spec.width), logical(spec.height),
      spec.min_width ? std::optional<int>(logical(*spec.min_width)) : std::nullopt,
      spec.min_height ? std::optional<int>(logical(*spec.min_height)) : std::nullopt, area.width, area.height);
  gtk_window_set_default_size(w, fitted.width, fitted.height);
  if (fitted.min_width || fitted.min_height) {
    GdkGeometry hints{};
    hints.min_width = fitted.min_width.value_or(1);
    hints.min_height = fitted.min_height.value_or(1);
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w, spec.resizable);
  gtk_window_set_decorated(w, spec.decorations);
  if (spec.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  if (spec.maximized) gtk_window_maximize(w);
  gtk_window_set_focus_on_map(w, spec.focused);

  // A layout, not a fixed container: its size request does not grow with its children, so a
  // child far outside the window keeps its size without stretching the window.
  self->layout_ = GRef<GtkWidget>::retain(gtk_layout_new(nullptr, nullptr));
  GtkWidget* layout = self->layout_.get();
  gtk_container_add(GTK_CONTAINER(window), layout);
  if (spec.background) {
    const auto& c = *spec.background;
    char css[160];
    std::snprintf(css, sizeof css, "* { background-color: rgba(%u,%u,%u,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
    self->css_ = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(self->css_.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(layout), GTK_STYLE_PROVIDER(self->css_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_widget_show(layout);

  g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShellWindow::on_delete), self.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&GtkShellWindow::on_destroy), self.get());
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(&GtkShellWindow::on_scale), self.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkShellWindow::on_focus_in), self.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkShellWindow::on_focus_out), self.get());
  g_signal_connect(window, "map-event", G_CALLBACK(&GtkShellWindow::on_map), self.get());
  // Before the window hands the key to its focused web view.
  g_signal_connect(window, "key-press-event", G_CALLBACK(&GtkShellWindow::on_key), self.get());
  g_signal_connect(window, "key-release-event", G_CALLBACK(&GtkShellWindow::on_key), self.get());
  g_signal_connect(window, "unmap-event", G_CALLBACK(&GtkShellWindow::on_unmap), self.get());
  g_signal_connect(layout, "size-allocate", G_CALLBACK(&GtkShellWindow::on_size_allocate), self.get());

  if (support::tracing())
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       support::trace("window mapped");
                       return FALSE;
                     }),
                     nullptr);
  self->last_scale_ = std::max(gtk_widget_get_scale_factor(window), 1);
  if (spec.visible) {
    gtk_widget_show(window);
    // A window opened from the tray or by a command follows no input of ours, so the window
    // manager would leave the focus where it was.
    if (spec.focused) self->present();
  }
  return self;
}

GtkShellWindow::~GtkShellWindow() {
  webviews_.clear();
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (layout_) g_signal_handlers_disconnect_by_data(layout_.get(), this);
    if (!gone_) gtk_widget_destroy(window_.get());
  }
}

int GtkShellWindow::scale() const { return window_ ? std::max(gtk_widget_get_scale_factor(window_.get()), 1) : 1; }

void GtkShellWindow::fire(WindowEvent& event) {
  if (!handler_) return;
  auto handler = handler_;  // the handler may replace itself
  handler(event);
}

Result<Size> GtkShellWindow::inner_size() const {
  support::assert_main_thread("Window::inner_size");
  if (!alive()) return support::Err(kGone);
  int w = 0, h = 0;
  if (gtk_widget_get_realized(layout_.get())) {
    w = gtk_widget_get_allocated_width(layout_.get());
    h = gtk_widget_get_allocated_height(layout_.get());
  } else {
    gtk_window_get_size(GTK_WINDOW(window_.get()), &w, &h);
  }
  const int s = scale();
  return Size{w * s, h * s};
}

Result<double> GtkShellWindow::scale_factor() const {
  support::assert_main_thread("Window::scale_factor");
  if (!alive()) return support::Err(kGone);
  return static_cast<double>(scale());
}

Result<> GtkShellWindow::show() {
  support::assert_main_thread("Window::show");
  if (!alive()) return support::Err(kGone);
  gtk_widget_show(window_.get());
  return {};
}

Result<> GtkShellWindow::hide() {
  support::assert_main_thread("Window::hide");
  if (!alive()) return support::Err(kGone);
  gtk_widget_hide(window_.get());
  return {};
}

Result<> GtkShellWindow::unminimize() {
  support::assert_main_thread("Window::unminimize");
  if (!alive()) return support::Err(kGone);
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
  return {};
}

Result<> GtkShellWindow::minimize() {
  support::assert_main_thread("Window::minimize");
  if (!alive()) return support::Err(kGone);
  gtk_window_iconify(GTK_WINDOW(window_.get()));
  return {};
}

Result<> GtkShellWindow::set_focus() {
  support::assert_main_thread("Window::set_focus");
  if (!alive()) return support::Err(kGone);
  present();
  return {};
}

void GtkShellWindow::present() {
  GtkWindow* w = GTK_WINDOW(window_.get());
  const std::string token = app_.take_activation_token();
  if (!token.empty()) support::trace("present with a launch token", label_);
#ifdef GDK_WINDOWING_WAYLAND
  GdkDisplay* display = gtk_widget_get_display(window_.get());
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gtk_widget_show(window_.get());
    // Without a token GDK would ask the compositor for one and wait for it with no time limit,
    // for ever where the compositor makes none: the window is only shown, and the compositor
    // decides about the focus.
    if (token.empty()) return;
    // The token raises the window, and unminimises it, wherever the compositor honours it.
    gtk_window_set_startup_id(w, token.c_str());
    gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    gtk_window_present_with_time(w, GDK_CURRENT_TIME);
    return;
  }
#endif
  // A launch's startup id tells the window manager which launch the window answers.
  if (!token.empty()) gtk_window_set_startup_id(w, token.c_str());
  // At once too: a minimised window is unmapped, and only this request brings it back.
  gtk_window_present_with_time(w, present_time(window_.get()));
  present_on_map_ = !on_screen_;
}

Result<bool> GtkShellWindow::is_visible() const {
  support::assert_main_thread("Window::is_visible");
  if (!alive()) return support::Err(kGone);
  return static_cast<bool>(gtk_widget_get_visible(window_.get()));
}

Result<bool> GtkShellWindow::is_focused() const {
  support::assert_main_thread("Window::is_focused");
  if (!alive()) return support::Err(kGone);
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(window_.get())));
}

Result<bool> GtkShellWindow::is_minimized() const {
  support::assert_main_thread("Window::is_minimized");
  if (!alive()) return support::Err(kGone);
#ifdef GDK_WINDOWING_WAYLAND
  // GTK 3 is never told there: its state would say "not minimised" of a minimised window.
  if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window_.get())))
    return support::Err("a Wayland desktop does not tell whether a window is minimised");
#endif
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (!gdk) return false;
  return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<Position> GtkShellWindow::outer_position() const {
  support::assert_main_thread("Window::outer_position");
  if (!alive()) return support::Err(kGone);
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  if (!gdk || !gtk_widget_get_mapped(window_.get())) return support::Err("the window is not shown");
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  const int s = scale();
  return Position{frame.x * s, frame.y * s};
}

Result<> GtkShellWindow::set_title(const std::string& title) {
  support::assert_main_thread("Window::set_title");
  if (!alive()) return support::Err(kGone);
  title_ = title;
  gtk_window_set_title(GTK_WINDOW(window_.get()), title.c_str());
  support::trace("window title", label_);
  return {};
}

Result<std::string> GtkShellWindow::title() const {
  support::assert_main_thread("Window::title");
  if (!alive()) return support::Err(kGone);
  return text_or_empty(gtk_window_get_title(GTK_WINDOW(window_.get())));
}

Result<> GtkShellWindow::close() {
  support::assert_main_thread("Window::close");
  if (!alive()) return support::Err(kGone);
  gtk_widget_destroy(window_.get());  // on_destroy does the bookkeeping
  return {};
}

Result<> GtkShellWindow::request_close() {
  if (!alive()) return support::Err(kGone);
  gtk_window_close(GTK_WINDOW(window_.get()));  // as the title bar's button: delete-event first
  return {};
}

void GtkShellWindow::set_event_handler(std::function<void(WindowEvent&)> handler) { handler_ = std::move(handler); }

Result<std::shared_ptr<WebView>> GtkShellWindow::add_webview(const WebViewSpec& spec) {
  support::assert_main_thread("Window::add_webview");
  if (!alive()) return support::Err(kGone);
  if (spec.label.empty()) return support::Err("a web view needs a label");
  if (app_.webview_label_taken(spec.label)) return support::Err("a web view labelled " + spec.label + " exists");
  auto view = GtkShellWebView::create(app_, GTK_LAYOUT(layout_.get()), spec, label_);
  if (!view) return support::Err(view.error());
  webviews_.push_back(*view);
  return std::shared_ptr<WebView>(*view);
}

std::vector<std::shared_ptr<WebView>> GtkShellWindow::webviews() const { return {webviews_.begin(), webviews_.end()}; }

std::shared_ptr<GtkShellWebView> GtkShellWindow::find_webview(const std::string& label) const {
  for (const auto& v : webviews_)
    if (v->label() == label) return v;
  return nullptr;
}

void GtkShellWindow::forget_webview(const std::string& label) {
  std::erase_if(webviews_, [&](const auto& v) { return v->label() == label; });
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  bool keep = false;
  support::guarded([&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    WindowEvent event(WindowEventKind::CloseRequested);
    self->fire(event);
    keep = event.close_prevented();
  });
  return keep;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    if (self->gone_) return;
    self->gone_ = true;
    // The app may hold the last reference; keep this object alive until we are done here.
    auto keep = self->shared_from_this();
    // The children go with the window; their objects only learn that they are gone.
    for (const auto& v : self->webviews_) v->detach();
    self->webviews_.clear();
    self->app_.window_destroyed(self->label_);
  });
}

void GtkShellWindow::on_size_allocate(GtkWidget*, GdkRectangle* rect, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    const int s = self->scale();
    const Size size{rect->width * s, rect->height * s};
    if (size == self->last_size_) return;
    self->last_size_ = size;
    // Size requests changed while GTK is allocating are not applied until something else asks
    // for a new allocation, so the handler (which resizes the children) runs after this one.
    std::weak_ptr<GtkShellWindow> weak = self->weak_from_this();
    self->app_.post([weak, size] {
      auto window = weak.lock();
      if (!window || !window->alive() || size != window->last_size_) return;
      WindowEvent event(WindowEventKind::Resized, size);
      window->fire(event);
    });
  });
}

void GtkShellWindow::on_scale(GObject*, GParamSpec*, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    const int s = self->scale();
    if (s == self->last_scale_) return;
    self->last_scale_ = s;
    for (const auto& v : self->webviews_) v->apply_geometry();
    WindowEvent event(WindowEventKind::ScaleChanged, {}, s);
    self->fire(event);
  });
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  support::guarded([&] {
    support::trace("window focus in", static_cast<GtkShellWindow*>(data)->label_);
    WindowEvent event(WindowEventKind::Focused);
    static_cast<GtkShellWindow*>(data)->fire(event);
  });
  return FALSE;
}

gboolean GtkShellWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->on_screen_ = true;
    if (!self->present_on_map_) return;
    self->present_on_map_ = false;
    gtk_window_present_with_time(GTK_WINDOW(self->window_.get()), present_time(self->window_.get()));
  });
  return FALSE;
}

gboolean GtkShellWindow::on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkShellWindow*>(data)->on_screen_ = false;
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWindow*>(data);
    self->app_.window_focus_lost();
    WindowEvent event(WindowEventKind::Unfocused);
    self->fire(event);
  });
  return FALSE;
}

gboolean GtkShellWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  bool handled = false;
  support::guarded([&] { handled = static_cast<GtkShellWindow*>(data)->app_.window_key(*event); });
  return handled;
}

}  // namespace shell::gtk
