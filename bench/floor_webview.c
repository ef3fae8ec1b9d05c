/* The floor for the tab benchmark: the least a GTK + WebKitGTK program does to show one page.
 * One window of the program's size with one web view on the URL given; the window title follows
 * the page title, which is how the benchmark sees the page arrive.
 *
 *   floor_webview URL
 *
 * bench/tabs.mjs compiles it with pkg-config (gtk+-3.0, webkit2gtk-4.1). */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_title(WebKitWebView *view, GParamSpec *pspec, gpointer window) {
  (void)pspec;
  const gchar *title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title ? title : "");
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: floor_webview URL\n");
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget *view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
