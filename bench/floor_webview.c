/* The floor for the tab benchmark: the least a GTK + WebKitGTK program does to show one page.
 * One window of the program's size with one web view on the URL given; the window title follows
 * the page title, which is how the benchmark sees the page arrive. With QEL_TRACE set it writes
 * the same start-up steps as the program ("trace <monotonic us> <step>" on standard error).
 *
 *   floor_webview URL
 *
 * bench/tabs.mjs compiles it with pkg-config (gtk+-3.0, webkit2gtk-4.1). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <webkit2/webkit2.h>

static int tracing;

static void trace(const char *step) {
  if (!tracing) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  fprintf(stderr, "trace %lld %s\n", (long long)ts.tv_sec * 1000000LL + ts.tv_nsec / 1000, step);
}

static void on_title(WebKitWebView *view, GParamSpec *pspec, gpointer window) {
  (void)pspec;
  const gchar *title = webkit_web_view_get_title(view);
  trace("page title");
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
  trace("window title");
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  static const char *steps[] = {"load started", "load redirected", "load committed", "load finished"};
  if (event <= WEBKIT_LOAD_FINISHED) trace(steps[event]);
}

static gboolean on_map(GtkWidget *widget, GdkEvent *event, gpointer data) {
  (void)widget;
  (void)event;
  (void)data;
  trace("window mapped");
  return FALSE;
}

static void on_web_process(WebKitWebContext *context, gpointer data) {
  (void)context;
  (void)data;
  trace("web process starting");
}

int main(int argc, char **argv) {
  tracing = getenv("QEL_TRACE") != NULL;
  setvbuf(stderr, NULL, _IONBF, 0);
  trace("main");
  gtk_init(&argc, &argv);
  trace("toolkit ready");
  if (argc != 2) {
    g_printerr("usage: floor_webview URL\n");
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions", G_CALLBACK(on_web_process), NULL);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  trace("web view made");
  gtk_main();
  return 0;
}
