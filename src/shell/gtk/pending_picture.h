// The page as it now is, over a web view whose main-frame navigation is pending.
//
// From the moment such a navigation starts until the new document is committed, the engine
// paints nothing of the old document: whatever its scripts change (the progress bar of the page
// layer, the login card's give-up text, a clock) stays off the screen, and only stopping the
// navigation would bring it back. A picture of the page taken from the engine is shown over the
// view instead, whenever the page's document changes (and now and then for what changes without
// it). The old page is on its way out, so the picture says so: after a moment it dims and a
// spinner turns on it, at once when it is clicked. The pointer's presses and moves go on to the
// page (a button that the page made usable again still works); the wheel scrolls the page, which
// the engine itself does not do meanwhile.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include "shell/gtk/gobject_ref.h"

namespace shell::gtk {

class PendingPicture {
 public:
  // Main thread; the picture's widget goes into layout, above view.
  PendingPicture(GtkLayout* layout, WebKitWebView* view, WebKitUserContentManager* content);
  ~PendingPicture();
  PendingPicture(const PendingPicture&) = delete;
  PendingPicture& operator=(const PendingPicture&) = delete;

  // A main-frame navigation started / the new document came (or none will come). Without a
  // document before it (a view's first load) there is no old page to mark as waiting.
  void start(bool leaves_document);
  void stop();
  // The view moved or was resized (logical units); in sight or not.
  void place(int x, int y, int width, int height, bool in_sight);

 private:
  static gboolean on_tick(gpointer self);
  static gboolean on_spin(gpointer self);
  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_damage(WebKitUserContentManager*, JSCValue*, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  void request();
  void schedule(guint ms);
  void watch(bool on);
  void show_picture(cairo_surface_t* surface);
  void drop_picture();
  void mark_waiting();
  void scroll_page(double x, double y, double dx, double dy);

  GtkLayout* layout_;
  WebKitWebView* view_;
  GRef<GtkWidget> area_;
  GRef<WebKitUserContentManager> content_;
  GRef<GCancellable> cancellable_;
  cairo_surface_t* picture_ = nullptr;
  guint timer_ = 0;
  guint spin_timer_ = 0;
  guint every_ms_ = 0;    // the time to the next picture; grows while the page stays the same
  gint64 spin_from_ = 0;  // when the spinner started turning (monotonic, µs)
  gint64 asked_at_ = 0;   // when the last picture was asked for
  gint64 due_at_ = 0;     // when the timer asks for the next one
  bool pending_ = false;  // a navigation is under way
  bool asking_ = false;   // a snapshot is on its way
  bool in_sight_ = false;
  bool waiting_ = false;  // dimmed, with the spinner
  bool marks_ = false;    // this navigation leaves a page that is to be marked as waiting
};

}  // namespace shell::gtk
