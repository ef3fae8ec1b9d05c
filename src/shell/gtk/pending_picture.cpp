#include "shell/gtk/pending_picture.h"

#include "support/panic.h"

namespace shell::gtk {
namespace {

// The first picture soon enough to show what the page did on leaving (its progress bar); then
// often enough that a text or a button that changes shows up without a noticeable wait.
constexpr guint kFirstMs = 60;
constexpr guint kEveryMs = 250;

}  // namespace

PendingPicture::PendingPicture(GtkLayout* layout, WebKitWebView* view) : layout_(layout), view_(view) {
  GtkWidget* area = gtk_drawing_area_new();
  area_ = GRef<GtkWidget>::retain(area);
  gtk_widget_set_can_focus(area, FALSE);
  gtk_widget_set_no_show_all(area, TRUE);
  g_signal_connect(area, "draw", G_CALLBACK(&PendingPicture::on_draw), this);
  g_signal_connect(area, "realize", G_CALLBACK(&PendingPicture::on_realize), nullptr);
  gtk_layout_put(layout_, area, 0, 0);
}

PendingPicture::~PendingPicture() {
  stop();
  if (area_) {
    g_signal_handlers_disconnect_by_data(area_.get(), this);
    if (gtk_widget_get_parent(area_.get())) gtk_widget_destroy(area_.get());
  }
}

// The picture takes no input: clicks, the wheel and the pointer's moves go to the page below.
void PendingPicture::on_realize(GtkWidget* widget, gpointer) {
  support::guarded([&] {
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(gtk_widget_get_window(widget), none, 0, 0);
    cairo_region_destroy(none);
  });
}

void PendingPicture::start() {
  stop();
  pending_ = true;
  cancellable_ = GRef<GCancellable>::adopt(g_cancellable_new());
  timer_ = g_timeout_add(kFirstMs, &PendingPicture::on_tick, this);
}

void PendingPicture::stop() {
  pending_ = false;
  if (timer_) g_source_remove(std::exchange(timer_, 0u));
  if (cancellable_) g_cancellable_cancel(cancellable_.get());
  cancellable_.reset();
  asking_ = false;
  drop_picture();
}

void PendingPicture::place(int x, int y, int width, int height, bool in_sight) {
  in_sight_ = in_sight;
  gtk_layout_move(layout_, area_.get(), x, y);
  gtk_widget_set_size_request(area_.get(), std::max(width, 0), std::max(height, 0));
  // A picture of another size or place would be wrong until the next one.
  if (!in_sight_) drop_picture();
}

gboolean PendingPicture::on_tick(gpointer data) {
  auto* self = static_cast<PendingPicture*>(data);
  self->timer_ = 0;
  support::guarded([&] {
    self->request();
    self->timer_ = g_timeout_add(kEveryMs, &PendingPicture::on_tick, self);
  });
  return G_SOURCE_REMOVE;
}

void PendingPicture::request() {
  if (!pending_ || asking_ || !in_sight_ || !cancellable_) return;
  if (!gtk_widget_get_mapped(GTK_WIDGET(view_))) return;
  asking_ = true;
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               cancellable_.get(), &PendingPicture::on_snapshot, this);
}

void PendingPicture::on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  GError* raw = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
  GErrorPtr error(raw);
  // Cancelled: the navigation is over, or the picture (and perhaps its owner) is gone.
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    if (surface) cairo_surface_destroy(surface);
    return;
  }
  support::guarded([&] {
    auto* self = static_cast<PendingPicture*>(data);
    self->asking_ = false;
    if (surface && self->pending_ && self->in_sight_) {
      self->show_picture(surface);
      surface = nullptr;
    }
  });
  if (surface) cairo_surface_destroy(surface);
}

void PendingPicture::show_picture(cairo_surface_t* surface) {
  if (picture_) cairo_surface_destroy(picture_);
  picture_ = surface;
  GtkWidget* area = area_.get();
  if (!gtk_widget_get_visible(area)) {
    gtk_widget_show(area);
    // Above the view, and above views added after it.
    if (GdkWindow* window = gtk_widget_get_window(area)) gdk_window_raise(window);
  }
  gtk_widget_queue_draw(area);
}

void PendingPicture::drop_picture() {
  if (picture_) cairo_surface_destroy(std::exchange(picture_, nullptr));
  if (area_ && gtk_widget_get_visible(area_.get())) gtk_widget_hide(area_.get());
}

gboolean PendingPicture::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<PendingPicture*>(data);
    if (!self->picture_) return;
    // The engine's picture is in device pixels; the widget draws in logical ones.
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(self->picture_, &sx, &sy);
    const int w = cairo_image_surface_get_width(self->picture_);
    const int scale = gtk_widget_get_scale_factor(widget);
    if (sx == 1 && scale > 1 && w > gtk_widget_get_allocated_width(widget)) {
      cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    }
    cairo_set_source_surface(cr, self->picture_, 0, 0);
    cairo_paint(cr);
  });
  return TRUE;
}

}  // namespace shell::gtk
