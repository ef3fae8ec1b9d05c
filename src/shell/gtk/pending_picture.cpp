#include "shell/gtk/pending_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "shell/gtk/script_call.h"
#include "support/panic.h"

namespace shell::gtk {
namespace {

// The first picture soon enough to show what the page did on leaving (its progress bar); then
// one soon after each change of the document, at most every kEveryMs. Each picture costs the web
// process a paint of the whole view and this process a copy of it, so without changes (what
// changes without the document, a canvas, is still asked for now and then) they come less and
// less often.
constexpr guint kFirstMs = 60;
constexpr guint kEveryMs = 400;
constexpr guint kSlowestMs = 4000;
// A navigation that has not come by then is a wait the user should see.
constexpr guint kWaitingAfterMs = 1000;
constexpr guint kSpinFrameMs = 50;
constexpr double kSpinTurnS = 1.0;
constexpr int kSpinSize = 44;  // the spinner's plate, logical pixels
constexpr double kDim = 0.16;  // black over the picture once it is marked as waiting
// Changes of the old document, told by an observer in a script world of the program's own: the
// page's scripts can neither reach the handler nor stand in for the calls. Bounded in the page
// (one message per 100 ms at most) and here (one picture per kEveryMs at most).
constexpr const char* kWorld = "qel-picture";
constexpr const char* kDamageHandler = "qelPictureDamage";
constexpr const char* kWatchScript =
    "(function(){var w=window.__qelWatch;if(!w){var due=false;w=window.__qelWatch={o:new MutationObserver("
    "function(){if(due)return;due=true;setTimeout(function(){due=false;"
    "try{webkit.messageHandlers.qelPictureDamage.postMessage(0)}catch(e){}},100)})}}"
    "w.o.observe(document,{subtree:true,childList:true,attributes:true,characterData:true})})();void 0";
constexpr const char* kUnwatchScript = "if(window.__qelWatch)window.__qelWatch.o.disconnect();void 0";
// Page pixels per notch of the wheel (a smooth-scrolling device gives its own fractions).
constexpr double kWheelStep = 60;
// A scroll as the engine would do it: the innermost scrollable box under the pointer, else the
// page. The body of a function of x, y, dx, dy.
constexpr const char* kScrollScript =
    "var e=document.elementFromPoint(x,y);"
    "for(;e&&e!==document.body&&e!==document.documentElement;e=e.parentElement){"
    "var s=getComputedStyle(e);"
    "if((/(auto|scroll|overlay)/.test(s.overflowY)&&dy&&e.scrollHeight>e.clientHeight)||"
    "(/(auto|scroll|overlay)/.test(s.overflowX)&&dx&&e.scrollWidth>e.clientWidth)){"
    "var t=e.scrollTop,l=e.scrollLeft;e.scrollBy(dx,dy);if(e.scrollTop!==t||e.scrollLeft!==l)return;}}"
    "window.scrollBy(dx,dy);";

bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  if (!a || !b || cairo_surface_get_type(a) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_surface_get_type(b) != CAIRO_SURFACE_TYPE_IMAGE)
    return false;
  const int h = cairo_image_surface_get_height(a);
  const int stride = cairo_image_surface_get_stride(a);
  if (cairo_image_surface_get_width(a) != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b) ||
      stride != cairo_image_surface_get_stride(b) ||
      cairo_image_surface_get_format(a) != cairo_image_surface_get_format(b))
    return false;
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  return pa && pb && std::memcmp(pa, pb, static_cast<std::size_t>(stride) * static_cast<std::size_t>(h)) == 0;
}

void spinner_rect(GtkWidget* widget, GdkRectangle* r) {
  r->width = r->height = kSpinSize + 8;  // and its shadow
  r->x = (gtk_widget_get_allocated_width(widget) - r->width) / 2;
  r->y = (gtk_widget_get_allocated_height(widget) - r->height) / 2;
}

// A light plate with a turning arc: readable over any page, dimmed or not.
void draw_spinner(GtkWidget* widget, cairo_t* cr, double turn) {
  GdkRectangle r;
  spinner_rect(widget, &r);
  const double cx = r.x + r.width / 2.0, cy = r.y + r.height / 2.0, radius = kSpinSize / 2.0;
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy + 1, radius + 2, 0, 2 * G_PI);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, radius, 0, 2 * G_PI);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.96);
  cairo_fill(cr);
  cairo_set_line_width(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_arc(cr, cx, cy, radius - 10, 0, 2 * G_PI);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
  cairo_stroke(cr);
  const double from = turn * 2 * G_PI;
  cairo_arc(cr, cx, cy, radius - 10, from, from + 1.4 * G_PI);
  cairo_set_source_rgba(cr, 0.2, 0.24, 0.22, 0.9);
  cairo_stroke(cr);
  cairo_restore(cr);
}

}  // namespace

PendingPicture::PendingPicture(GtkLayout* layout, WebKitWebView* view, WebKitUserContentManager* content)
    : layout_(layout), view_(view), content_(GRef<WebKitUserContentManager>::retain(content)) {
  const std::string signal = std::string("script-message-received::") + kDamageHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&PendingPicture::on_damage), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kDamageHandler, kWorld);
  GtkWidget* area = gtk_drawing_area_new();
  area_ = GRef<GtkWidget>::retain(area);
  gtk_widget_set_can_focus(area, FALSE);
  gtk_widget_set_no_show_all(area, TRUE);
  g_signal_connect(area, "draw", G_CALLBACK(&PendingPicture::on_draw), this);
  g_signal_connect(area, "realize", G_CALLBACK(&PendingPicture::on_realize), nullptr);
  gtk_layout_put(layout_, area, 0, 0);
  // Before the engine's own handlers.
  g_signal_connect(view, "button-press-event", G_CALLBACK(&PendingPicture::on_press), this);
  g_signal_connect(view, "scroll-event", G_CALLBACK(&PendingPicture::on_scroll), this);
}

PendingPicture::~PendingPicture() {
  pending_ = false;  // the view may be on its way out too: no more scripts for it
  stop();
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_.get(), kDamageHandler, kWorld);
  if (area_) {
    g_signal_handlers_disconnect_by_data(area_.get(), this);
    // A layout on its way out destroys its children itself, going down their list: destroying
    // this one from its sibling's destroy would free the list's next entry under that walk.
    GtkWidget* parent = gtk_widget_get_parent(area_.get());
    if (parent && !gtk_widget_in_destruction(parent)) gtk_widget_destroy(area_.get());
  }
}

// The picture takes no input: presses, moves and the wheel go to the view below, as if the
// picture were not there (an input shape alone is not enough for a window inside the toplevel).
void PendingPicture::on_realize(GtkWidget* widget, gpointer) {
  support::guarded([&] {
    GdkWindow* window = gtk_widget_get_window(widget);
    gdk_window_set_pass_through(window, TRUE);
    cairo_region_t* none = cairo_region_create();
    gdk_window_input_shape_combine_region(window, none, 0, 0);
    cairo_region_destroy(none);
  });
}

void PendingPicture::start(bool leaves_document) {
  stop();
  pending_ = true;
  marks_ = leaves_document;
  every_ms_ = kEveryMs;
  cancellable_ = GRef<GCancellable>::adopt(g_cancellable_new());
  watch(true);
  schedule(kFirstMs);
  spin_timer_ = g_timeout_add(kWaitingAfterMs, &PendingPicture::on_spin, this);
}

void PendingPicture::stop() {
  // A navigation that ended without a new document leaves the old one, observer and all.
  if (pending_) watch(false);
  pending_ = false;
  waiting_ = false;
  if (timer_) g_source_remove(std::exchange(timer_, 0u));
  if (spin_timer_) g_source_remove(std::exchange(spin_timer_, 0u));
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
  else if (pending_) schedule(kFirstMs);
}

void PendingPicture::schedule(guint ms) {
  if (!pending_) return;
  if (timer_) g_source_remove(std::exchange(timer_, 0u));
  due_at_ = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  timer_ = g_timeout_add(ms, &PendingPicture::on_tick, this);
}

void PendingPicture::watch(bool on) {
  webkit_web_view_evaluate_javascript(view_, on ? kWatchScript : kUnwatchScript, -1, kWorld, nullptr, nullptr, nullptr,
                                      nullptr);
}

// The document changed: a picture soon, kEveryMs after the last one at the earliest.
void PendingPicture::on_damage(WebKitUserContentManager*, JSCValue*, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<PendingPicture*>(data);
    if (!self->pending_) return;
    self->every_ms_ = kEveryMs;
    if (self->asking_) return;  // the answer schedules the next one
    const gint64 now = g_get_monotonic_time();
    const gint64 at = std::max(now + kFirstMs * 1000, self->asked_at_ + kEveryMs * 1000);
    if (self->timer_ && self->due_at_ <= at) return;
    self->schedule(static_cast<guint>((at - now) / 1000));
  });
}

gboolean PendingPicture::on_tick(gpointer data) {
  auto* self = static_cast<PendingPicture*>(data);
  self->timer_ = 0;
  support::guarded([&] {
    self->request();
    // Asked again when this one is in; a picture that does not come still gets a next try.
    if (self->asking_) self->timer_ = g_timeout_add(kSlowestMs, &PendingPicture::on_tick, self);
    else self->schedule(self->every_ms_);
  });
  return G_SOURCE_REMOVE;
}

// The spinner turns from the moment the wait is marked.
gboolean PendingPicture::on_spin(gpointer data) {
  auto* self = static_cast<PendingPicture*>(data);
  bool again = false;
  support::guarded([&] {
    if (!self->pending_) return;
    if (!self->waiting_) {
      // The second is out: this beat ends, the spinner's own begins.
      self->spin_timer_ = 0;
      self->mark_waiting();
      return;
    }
    again = true;
    if (self->picture_) {
      GdkRectangle r;
      spinner_rect(self->area_.get(), &r);
      gtk_widget_queue_draw_area(self->area_.get(), r.x, r.y, r.width, r.height);
    }
  });
  if (!again && self->spin_timer_ && self->spin_timer_ == g_source_get_id(g_main_current_source()))
    self->spin_timer_ = 0;
  return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void PendingPicture::mark_waiting() {
  if (!pending_ || waiting_ || !marks_) return;
  // Nor on a view too small to hold the spinner (a bar).
  if (gtk_widget_get_allocated_height(area_.get()) < 2 * kSpinSize) return;
  waiting_ = true;
  spin_from_ = g_get_monotonic_time();
  // (the first second's beat, unless that is what calls)
  if (spin_timer_) g_source_remove(std::exchange(spin_timer_, 0u));
  spin_timer_ = g_timeout_add(kSpinFrameMs, &PendingPicture::on_spin, this);
  if (picture_) gtk_widget_queue_draw(area_.get());
}

// A press on the page while its picture shows says at once that the page is waiting; the press
// itself goes on to the page.
gboolean PendingPicture::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<PendingPicture*>(data);
    if (event->type == GDK_BUTTON_PRESS && self->picture_) self->mark_waiting();
  });
  return FALSE;
}

gboolean PendingPicture::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<PendingPicture*>(data);
  if (!self->picture_) return FALSE;
  support::guarded([&] {
    double dx = 0, dy = 0;
    switch (event->direction) {
      case GDK_SCROLL_UP: dy = -1; break;
      case GDK_SCROLL_DOWN: dy = 1; break;
      case GDK_SCROLL_LEFT: dx = -1; break;
      case GDK_SCROLL_RIGHT: dx = 1; break;
      case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy); break;
      default: break;
    }
    if (event->state & GDK_SHIFT_MASK) std::swap(dx, dy);
    if (dx != 0 || dy != 0) self->scroll_page(event->x, event->y, dx, dy);
  });
  return TRUE;
}

void PendingPicture::scroll_page(double x, double y, double dx, double dy) {
  if (!pending_ || !std::isfinite(dx) || !std::isfinite(dy)) return;
  const double zoom = std::max(webkit_web_view_get_zoom_level(view_), 0.01);
  const auto num = [](double v) { return static_cast<std::int64_t>(std::lround(v)); };
  run_script_call(view_, {.body = kScrollScript,
                          .args = {{"x", num(x / zoom)},
                                   {"y", num(y / zoom)},
                                   {"dx", num(std::clamp(dx, -20.0, 20.0) * kWheelStep)},
                                   {"dy", num(std::clamp(dy, -20.0, 20.0) * kWheelStep)}},
                          .world = kWorld});
  // The page moved: show it soon, and keep up while the wheel turns.
  every_ms_ = kEveryMs;
  if (!asking_) schedule(kFirstMs);
}

void PendingPicture::request() {
  if (!pending_ || asking_ || !in_sight_ || !cancellable_) return;
  if (!gtk_widget_get_mapped(GTK_WIDGET(view_))) return;
  asking_ = true;
  asked_at_ = g_get_monotonic_time();
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable_.get(),
                               &PendingPicture::on_snapshot, this);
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
      if (same_pixels(surface, self->picture_)) {
        self->every_ms_ = std::min(self->every_ms_ * 2, kSlowestMs);
      } else {
        self->every_ms_ = kEveryMs;
        self->show_picture(surface);
        surface = nullptr;
      }
    }
    self->schedule(self->every_ms_);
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
    cairo_save(cr);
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
    cairo_restore(cr);
    if (!self->waiting_) return;
    cairo_set_source_rgba(cr, 0, 0, 0, kDim);
    cairo_paint(cr);
    const double turned = static_cast<double>(g_get_monotonic_time() - self->spin_from_) / 1e6 / kSpinTurnS;
    draw_spinner(widget, cr, turned - std::floor(turned));
  });
  return TRUE;
}

}  // namespace shell::gtk
