/* A bare WebKitGTK browser for the page tests, driven by WebKitWebDriver: one window, one web view
 * filling it, nothing else. MiniBrowser takes Ctrl+T, Ctrl+W, Ctrl+R, F5 and the zoom keys for its
 * own menus before the page sees them, and a key test must see what the page does with them.
 *
 *   --automation        let WebKitWebDriver drive it (it sets WEBKIT_INSPECTOR_SERVER)
 *   --proxy=URL         every request goes to URL (the test server answers by Host header)
 *   --init-script=FILE  a script run at document start in the main frame, as the program's page
 *                       script is; may be given more than once
 *   --size=WxH          the window's size (default 1000x700)
 *   --title=TEXT        the window's title, for finding it on the X display
 *   --lang=LANG         the languages the pages are told the user reads (navigator.language,
 *                       Accept-Language), e.g. "ar"
 *   --reduced-motion    pages see prefers-reduced-motion: reduce (GTK's animations off)
 *   --compose-im        the test input method below in place of GTK's own
 *   --commands=FILE     page commands are written to FILE, one a line after the time in milliseconds:
 *                       a navigation to /__qelcmd__ as its address (it goes no further, as the
 *                       program's navigation filter takes it), a marked title as "title:PAYLOAD"
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GtkWidget *window;
static WebKitWebView *first_view;
static WebKitUserContentManager *scripts;
static WebKitWebContext *context;
static int width = 1000, height = 700;
static const char *title = "qel-test-browser";
static const char *commands_file;
static GtkWidget *on_create(WebKitWebView *view, WebKitNavigationAction *action, gpointer data);
static void on_ready_to_show(WebKitWebView *view, gpointer data);

/* Page commands are taken where the program's filter takes them: at the navigation's policy
 * decision, before any request, so that one replaced by the next still counts, and so that the
 * page's requests in flight go on: a navigation let through stops every load of the document,
 * its fetches too ("Load failed"), even when the server answers it with no content. */
static void record_command(const char *kind, const char *text) {
  FILE *f = commands_file ? fopen(commands_file, "a") : NULL;
  if (!f) return;
  fprintf(f, "%" G_GINT64_FORMAT " %s%s\n", g_get_real_time() / 1000, kind, text);
  fclose(f);
}

static gboolean on_decide_policy(WebKitWebView *view, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  (void)data;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char *host = uri ? strstr(uri, "://") : NULL;
  const char *path = host ? strchr(host + 3, '/') : NULL;
  if (!path || strncmp(path, "/__qelcmd__", 11) != 0) {
    /* A link clicked with Ctrl or Shift or the middle button that the page left to the engine
     * opens in a window of its own, as a browser's new tab; the page stays. */
    guint mods = webkit_navigation_action_get_modifiers(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        (webkit_navigation_action_get_mouse_button(action) == 2 || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))) {
      GtkWidget *other = on_create(view, action, NULL);
      webkit_web_view_load_request(WEBKIT_WEB_VIEW(other), webkit_navigation_action_get_request(action));
      on_ready_to_show(WEBKIT_WEB_VIEW(other), NULL);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  record_command("", uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

/* The title channel, as the program's title hook takes it. */
static void on_title(WebKitWebView *view, GParamSpec *spec, gpointer data) {
  (void)spec;
  (void)data;
  const char *t = webkit_web_view_get_title(view);
  if (t && strncmp(t, "\001QELCMD:", 8) == 0) record_command("title:", t + 8);
}

static GtkWidget *new_window(WebKitWebView *view) {
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), width, height);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  gtk_widget_show_all(w);
  return w;
}

/* Off the screen, so that it covers nothing a test clicks on. */
static void on_ready_to_show(WebKitWebView *view, gpointer data) {
  (void)data;
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 400, 300);
  gtk_window_set_title(GTK_WINDOW(w), "qel-test-popup");
  gtk_window_move(GTK_WINDOW(w), 5000, 5000);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(view));
  gtk_widget_show_all(w);
}

/* A window the page opens (window.open, Ctrl+click left to the engine) is a window of its own, as
 * a browser gives. */
static GtkWidget *on_create(WebKitWebView *view, WebKitNavigationAction *action, gpointer data);

static void connect_view(WebKitWebView *v) {
  /* as the program's own views: a page may open a window without a click */
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(v), TRUE);
  g_signal_connect(v, "create", G_CALLBACK(on_create), NULL);
  g_signal_connect(v, "decide-policy", G_CALLBACK(on_decide_policy), NULL);
  g_signal_connect(v, "notify::title", G_CALLBACK(on_title), NULL);
}

static GtkWidget *on_create(WebKitWebView *view, WebKitNavigationAction *action, gpointer data) {
  (void)action;
  (void)data;
  WebKitWebView *v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager",
                                                  scripts, "is-controlled-by-automation",
                                                  webkit_web_view_is_controlled_by_automation(view), NULL));
  g_signal_connect(v, "ready-to-show", G_CALLBACK(on_ready_to_show), NULL);
  connect_view(v);
  return GTK_WIDGET(v);
}

/* The test input method (--compose-im): a dead acute starts a composition that the next letter
 * ends ("´" then "e" gives "é"); a key pressed with Ctrl during it is not the input method's and
 * goes on to the page with the composition still open, as ibus passes on the keys its engine does
 * not take. GTK's own input method swallows such keys, so a page never sees them composing. */
typedef struct {
  WebKitInputMethodContext parent;
  GString *preedit;
} ComposeIM;
typedef struct {
  WebKitInputMethodContextClass parent;
} ComposeIMClass;
G_DEFINE_TYPE(ComposeIM, compose_im, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

static gboolean compose_im_enabled;

static void compose_get_preedit(WebKitInputMethodContext *ctx, gchar **text, GList **underlines, guint *cursor) {
  ComposeIM *im = (ComposeIM *)ctx;
  if (text) *text = g_strdup(im->preedit->str);
  if (underlines) *underlines = NULL;
  if (cursor) *cursor = (guint)g_utf8_strlen(im->preedit->str, -1);
}

static void compose_end(ComposeIM *im, const char *commit) {
  g_string_truncate(im->preedit, 0);
  g_signal_emit_by_name(im, "preedit-changed");
  g_signal_emit_by_name(im, "preedit-finished");
  if (commit) g_signal_emit_by_name(im, "committed", commit);
}

static gboolean compose_filter(WebKitInputMethodContext *ctx, GdkEventKey *e) {
  ComposeIM *im = (ComposeIM *)ctx;
  if (e->type != GDK_KEY_PRESS || e->is_modifier) return FALSE;
  gboolean composing = im->preedit->len > 0;
  if (!composing && e->keyval == GDK_KEY_dead_acute) {
    g_string_assign(im->preedit, "\xc2\xb4");
    g_signal_emit_by_name(im, "preedit-started");
    g_signal_emit_by_name(im, "preedit-changed");
    return TRUE;
  }
  if (!composing || (e->state & GDK_CONTROL_MASK)) return FALSE;
  gunichar c = gdk_keyval_to_unicode(e->keyval);
  if (c < 0x20) {
    compose_end(im, NULL);
    return FALSE;
  }
  char out[16] = "\xc2\xb4";
  if (c == 'e') strcpy(out, "\xc3\xa9");
  else if (c == 'a') strcpy(out, "\xc3\xa1");
  else out[2 + g_unichar_to_utf8(c, out + 2)] = 0;
  compose_end(im, out);
  return TRUE;
}

static void compose_reset(WebKitInputMethodContext *ctx) {
  ComposeIM *im = (ComposeIM *)ctx;
  if (im->preedit->len) compose_end(im, NULL);
}

static void compose_finalize(GObject *o) {
  g_string_free(((ComposeIM *)o)->preedit, TRUE);
  G_OBJECT_CLASS(compose_im_parent_class)->finalize(o);
}

static void compose_im_init(ComposeIM *im) { im->preedit = g_string_new(""); }

static void compose_im_class_init(ComposeIMClass *k) {
  WebKitInputMethodContextClass *c = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(k);
  c->get_preedit = compose_get_preedit;
  c->filter_key_event = compose_filter;
  c->reset = compose_reset;
  G_OBJECT_CLASS(k)->finalize = compose_finalize;
}

static WebKitWebView *new_view(gboolean automation) {
  WebKitWebView *v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                  scripts, "is-controlled-by-automation", automation, NULL));
  connect_view(v);
  if (compose_im_enabled) {
    WebKitInputMethodContext *im = g_object_new(compose_im_get_type(), NULL);
    webkit_web_view_set_input_method_context(v, im);
    g_object_unref(im);
  }
  return v;
}

/* The first browsing context the driver asks for is the window we already show. */
static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
  (void)session;
  (void)data;
  if (first_view) {
    WebKitWebView *v = first_view;
    first_view = NULL;
    return v;
  }
  WebKitWebView *v = new_view(TRUE);
  new_window(v);
  return v;
}

static void on_automation_started(WebKitWebContext *ctx, WebKitAutomationSession *session, gpointer data) {
  (void)ctx;
  (void)data;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "qel-test-browser");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

static void add_script(const char *file) {
  gchar *text = NULL;
  GError *err = NULL;
  if (!g_file_get_contents(file, &text, NULL, &err)) {
    fprintf(stderr, "qel-test-browser: %s\n", err->message);
    exit(2);
  }
  WebKitUserScript *s = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(scripts, s);
  webkit_user_script_unref(s);
  g_free(text);
}

int main(int argc, char **argv) {
  g_set_prgname("qel-test-browser");
  gtk_init(&argc, &argv);
  gboolean automation = FALSE;
  const char *proxy = NULL;
  context = webkit_web_context_new_ephemeral();
  scripts = webkit_user_content_manager_new();
  const char *url = NULL;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (strcmp(a, "--automation") == 0) automation = TRUE;
    else if (strncmp(a, "--proxy=", 8) == 0) proxy = a + 8;
    else if (strncmp(a, "--init-script=", 14) == 0) add_script(a + 14);
    else if (strncmp(a, "--title=", 8) == 0) title = a + 8;
    else if (strncmp(a, "--commands=", 11) == 0) commands_file = a + 11;
    else if (strncmp(a, "--size=", 7) == 0) sscanf(a + 7, "%dx%d", &width, &height);
    else if (strncmp(a, "--lang=", 7) == 0) {
      const char *langs[] = {a + 7, NULL};
      webkit_web_context_set_preferred_languages(context, langs);
    } else if (strcmp(a, "--compose-im") == 0) compose_im_enabled = TRUE;
    else if (strcmp(a, "--reduced-motion") == 0)
      g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, NULL);
    else if (a[0] != '-') url = a;
  }
  if (proxy) {
    WebKitNetworkProxySettings *ps = webkit_network_proxy_settings_new(proxy, NULL);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, ps);
    webkit_network_proxy_settings_free(ps);
  }
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  }
  WebKitWebView *view = new_view(automation);
  first_view = automation ? view : NULL;
  window = new_window(view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  if (url) webkit_web_view_load_uri(view, url);
  gtk_main();
  return 0;
}
