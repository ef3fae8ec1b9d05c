// The page as it now is, over a web view whose main-frame navigation is pending.
//
// From the moment such a navigation starts until the new document is committed, the engine
// paints nothing of the old document: whatever its scripts change (the progress bar of the page
// layer, the login card's give-up text, a clock) stays off the screen, and only stopping the
// navigation would bring it back. A picture of the page taken from the engine every quarter of a
// second is shown over the view instead; pointer and keys still reach the view underneath.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cairo.h>

#include "shell/gtk/gobject_ref.h"

namespace shell::gtk {

class PendingPicture {
 public:
  // Main thread; the picture's widget goes into layout, above view.
  PendingPicture(GtkLayout* layout, WebKitWebView* view);
  ~PendingPicture();
  PendingPicture(const PendingPicture&) = delete;
  PendingPicture& operator=(const PendingPicture&) = delete;

  // A main-frame navigation started / the new document came (or none will come).
  void start();
  void stop();
  // The view moved or was resized (logical units); in sight or not.
  void place(int x, int y, int width, int height, bool in_sight);

 private:
  static gboolean on_tick(gpointer self);
  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static void on_realize(GtkWidget* widget, gpointer);
  void request();
  void show_picture(cairo_surface_t* surface);
  void drop_picture();

  GtkLayout* layout_;
  WebKitWebView* view_;
  GRef<GtkWidget> area_;
  GRef<GCancellable> cancellable_;
  cairo_surface_t* picture_ = nullptr;
  guint timer_ = 0;
  bool pending_ = false;   // a navigation is under way
  bool asking_ = false;    // a snapshot is on its way
  bool in_sight_ = false;
};

}  // namespace shell::gtk
