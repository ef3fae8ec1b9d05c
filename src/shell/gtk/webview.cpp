#include "shell/gtk/webview.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/gtk/app.h"
#include "shell/gtk/page_api.h"
#include "shell/gtk/script_call.h"
#include "shell/gtk/web_context.h"
#include "shell/gtk/window.h"
#include "support/main_thread.h"
#include "support/panic.h"
#include "support/trace.h"

namespace shell::gtk {
namespace {

constexpr const char* kGone = "the web view is gone";

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  const Owned<WebKitUserScript, webkit_user_script_unref> script(
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

// Answers one bridge call exactly once, on the main thread, whichever thread replies.
class BridgeReply {
 public:
  BridgeReply(GtkApp& app, WebKitScriptMessageReply* reply, JSCContext* context)
      : app_(app), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~BridgeReply() { send(support::Err("the call got no answer")); }
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  void send(Result<Json> answer) {
    if (sent_.exchange(true)) return;
    auto* reply = reply_;
    auto* context = context_;
    std::string envelope = reply_envelope(answer);
    // The engine's objects belong to the main thread; when the loop is gone they are left as they are.
    app_.post([reply, context, envelope = std::move(envelope)] {
      // Taken over here, where they are released: the task runs once.
      const Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> held_reply(reply);
      const auto held_context = GRef<JSCContext>::adopt(context);
      const auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context, envelope.c_str()));
      webkit_script_message_reply_return_value(reply, value.get());
    });
  }

 private:
  GtkApp& app_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> sent_{false};
};

// What became of a failed main-frame load: none for loads that were cancelled or stopped on
// purpose (a newer navigation, a download). A redirect that the navigation filter refused is
// Stopped: the load had begun, and a new tab is left with nothing to show.
std::optional<LoadFailureKind> failure_kind(const GError* error) {
  if (!error) return LoadFailureKind::Other;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return LoadFailureKind::Stopped;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR) return std::nullopt;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return std::nullopt;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return std::nullopt;
  if (error->domain == G_RESOLVER_ERROR) return LoadFailureKind::NameLookup;
  if (error->domain == G_TLS_ERROR) return LoadFailureKind::Tls;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return LoadFailureKind::Refused;
      case G_IO_ERROR_TIMED_OUT: return LoadFailureKind::TimedOut;
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED: return LoadFailureKind::Reset;
      default: break;
    }
  }
  return LoadFailureKind::Other;
}

std::string error_words(const GError* error) {
  if (!error) return "?";
  return std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) + ": " +
         text_or_empty(error->message);
}

std::string certificate_words(GTlsCertificateFlags flags) {
  static constexpr std::pair<GTlsCertificateFlags, const char*> kFlags[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "wrong host"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not yet valid"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "not valid"},
  };
  std::string out;
  for (const auto& [flag, words] : kFlags)
    if (flags & flag) out += (out.empty() ? "" : ", ") + std::string(words);
  return "certificate: " + (out.empty() ? std::string("not valid") : out);
}

// Physical to logical, for GTK calls: scale factors are whole numbers in GTK 3.
int to_logical(int physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / std::max(scale, 1)));
}

}  // namespace

GtkShellWebView::GtkShellWebView(GtkApp& app, const WebViewSpec& spec, std::string window_label)
    : app_(app),
      label_(spec.label),
      window_label_(std::move(window_label)),
      navigation_filter_(spec.navigation_filter),
      title_hook_(spec.title_hook),
      new_window_request_(spec.new_window_request),
      loading_changed_(spec.loading_changed),
      load_failed_(spec.load_failed),
      load_committed_(spec.load_committed),
      process_ended_(spec.process_ended),
      pointer_lock_(spec.pointer_lock),
      on_reload_key_(spec.on_reload_key),
      on_early_key_(spec.on_early_key),
      process_group_(spec.process_group),
      position_(spec.position),
      size_(spec.size) {}

GtkShellWebView::~GtkShellWebView() {
  if (resolution_handler_) g_signal_handler_disconnect(gdk_screen_get_default(), resolution_handler_);
  for (auto& f : follow_ups_) g_signal_handlers_disconnect_by_data(f.resource.get(), this);
  picture_.reset();
  release_content();
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    if (!gone_) gtk_widget_destroy(view_.get());
  }
}

Result<std::shared_ptr<GtkShellWebView>> GtkShellWebView::create(GtkApp& app, GtkLayout* layout,
                                                                 const WebViewSpec& spec, std::string window_label) {
  std::shared_ptr<GtkShellWebView> self(new GtkShellWebView(app, spec, std::move(window_label)));
  self->layout_ = layout;
  self->content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = self->content_.get();

  // The handler exists only in the bridge world, and the relay that reaches it runs only in the
  // top frame: frames of the page have no way to the native side.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld))
    return support::Err("cannot register the page bridge");
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShellWebView::on_bridge_message), self.get());
  add_script(content, bridge_relay_script(), kBridgeWorld);
  add_script(content, page_api_script(), nullptr);
  for (const auto& script : spec.init_scripts) add_script(content, script, nullptr);

  // A related view joins that view's web process; it keeps its own content manager, so the
  // bridge still knows which view called.
  WebKitWebView* related = nullptr;
  if (!spec.process_group.empty()) {
    const auto place = app.place_in_process_group(spec.process_group, spec.views_per_process);
    related = place.related;
    self->process_slot_ = place.slot;
  }
  GtkWidget* view = GTK_WIDGET(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                      app.web().settings(), "user-content-manager", content, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web().get(), "settings",
                                                      app.web().settings(), "user-content-manager", content, nullptr));
  if (!view) return support::Err("cannot create a web view");
  self->view_ = GRef<GtkWidget>::retain(view);
  auto* web = WEBKIT_WEB_VIEW(view);
  if (spec.background) {
    const GdkRGBA rgba = to_gdk(*spec.background);
    webkit_web_view_set_background_color(web, &rgba);
  }
  self->zoom_ignores_text_scale_ = spec.zoom_ignores_text_scale;
  self->zoom_ = spec.zoom > 0 ? spec.zoom : 1.0;
  webkit_web_view_set_zoom_level(web, self->engine_zoom(self->zoom_));
  if (self->zoom_ignores_text_scale_)
    self->resolution_handler_ = g_signal_connect(gdk_screen_get_default(), "notify::resolution",
                                                 G_CALLBACK(&GtkShellWebView::on_resolution), self.get());
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShellWebView::on_decide_policy), self.get());
  g_signal_connect(view, "notify::title", G_CALLBACK(&GtkShellWebView::on_title), self.get());
  g_signal_connect(view, "create", G_CALLBACK(&GtkShellWebView::on_create), self.get());
  g_signal_connect(view, "context-menu", G_CALLBACK(&GtkShellWebView::on_context_menu), self.get());
  g_signal_connect(view, "load-failed", G_CALLBACK(&GtkShellWebView::on_load_failed), self.get());
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(&GtkShellWebView::on_load_failed_tls), self.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShellWebView::on_load_changed), self.get());
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShellWebView::on_process_terminated), self.get());
  g_signal_connect(view, "permission-request", G_CALLBACK(&GtkShellWebView::on_permission_request), self.get());
  g_signal_connect(view, "destroy", G_CALLBACK(&GtkShellWebView::on_destroy), self.get());
  // First, so that a key or button that a later handler takes still counts as the user's.
  g_signal_connect(view, "key-press-event", G_CALLBACK(&GtkShellWebView::on_user_input), self.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(&GtkShellWebView::on_user_input), self.get());
  g_signal_connect(view, "touch-event", G_CALLBACK(&GtkShellWebView::on_user_input), self.get());
  g_signal_connect(view, "resource-load-started", G_CALLBACK(&GtkShellWebView::on_resource_started), self.get());
  g_signal_connect(view, "key-press-event", G_CALLBACK(&GtkShellWebView::on_key_handed_back), self.get());
  if (self->on_reload_key_ || self->on_early_key_) {
    // Before the engine's own handler, which would hand the key to the page.
    g_signal_connect(view, "key-press-event", G_CALLBACK(&GtkShellWebView::on_key_press), self.get());
    g_signal_connect(view, "key-release-event", G_CALLBACK(&GtkShellWebView::on_key_release), self.get());
    g_signal_connect(view, "focus-out-event", G_CALLBACK(&GtkShellWebView::on_focus_out), self.get());
  }
  // The engine's own drop handling loads a dropped link or file in the view.
  if (!spec.accepts_drops) gtk_drag_dest_unset(view);

  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(layout));
  gtk_layout_put(layout, view, to_logical(spec.position.x, scale), to_logical(spec.position.y, scale));
  self->picture_ = std::make_unique<PendingPicture>(layout, web, content);
  self->apply_geometry();
  gtk_widget_show(view);
  webkit_web_view_load_uri(web, resolve_spec_url(spec.url).c_str());
  support::trace("web view made", self->label_);
  return self;
}

int GtkShellWebView::scale() const { return view_ ? std::max(gtk_widget_get_scale_factor(view_.get()), 1) : 1; }

void GtkShellWebView::apply_geometry() {
  if (!alive()) return;
  const int s = scale();
  gtk_layout_move(layout_, view_.get(), to_logical(position_.x, s), to_logical(position_.y, s));
  gtk_widget_set_size_request(view_.get(), std::max(to_logical(size_.width, s), 0),
                              std::max(to_logical(size_.height, s), 0));
  if (picture_)
    picture_->place(to_logical(position_.x, s), to_logical(position_.y, s), to_logical(size_.width, s),
                    to_logical(size_.height, s), !out_of_sight(position_, size_));
  // Out of sight, the view is no stop of the window's focus chain either (Tab out of a page, or a
  // page's own window.focus(), would take the keys there), and it gives up a focus it holds.
  const bool hidden = out_of_sight(position_, size_);
  gtk_widget_set_can_focus(view_.get(), !hidden);
  if (!hidden) return;
  GtkWidget* top = gtk_widget_get_toplevel(view_.get());
  if (!GTK_IS_WINDOW(top)) return;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
  if (focus && (focus == view_.get() || gtk_widget_is_ancestor(focus, view_.get())))
    gtk_window_set_focus(GTK_WINDOW(top), nullptr);
}

Result<std::string> GtkShellWebView::url() const {
  support::assert_main_thread("WebView::url");
  if (!alive()) return support::Err(kGone);
  return text_or_empty(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view_.get())));
}

Result<Position> GtkShellWebView::position() const {
  support::assert_main_thread("WebView::position");
  if (!alive()) return support::Err(kGone);
  return position_;
}

Result<Size> GtkShellWebView::size() const {
  support::assert_main_thread("WebView::size");
  if (!alive()) return support::Err(kGone);
  // Before the toolkit has laid the view out there is no real size yet, only the one asked for.
  if (!gtk_widget_get_realized(view_.get())) return size_;
  const int s = scale();
  return Size{gtk_widget_get_allocated_width(view_.get()) * s, gtk_widget_get_allocated_height(view_.get()) * s};
}

void GtkShellWebView::settle_allocation() {
  if (alive() && gtk_widget_get_realized(GTK_WIDGET(layout_))) gtk_container_check_resize(GTK_CONTAINER(layout_));
}

Result<> GtkShellWebView::set_position(Position p) {
  support::assert_main_thread("WebView::set_position");
  if (!alive()) return support::Err(kGone);
  position_ = p;
  apply_geometry();
  settle_allocation();
  return {};
}

Result<> GtkShellWebView::set_size(Size s) {
  support::assert_main_thread("WebView::set_size");
  if (!alive()) return support::Err(kGone);
  if (s.width < 0 || s.height < 0) return support::Err("a size cannot be negative");
  size_ = s;
  apply_geometry();
  settle_allocation();
  return {};
}

void GtkShellWebView::evaluate_now(const std::string& script) {
  if (!alive()) return;
  // The result is not reported; "void 0" keeps a value that cannot be carried back from being an error.
  const std::string source = script + "\n;void 0";
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_.get()), source.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

Result<> GtkShellWebView::eval(const std::string& script) {
  if (gone_) return support::Err(kGone);
  std::weak_ptr<GtkShellWebView> weak = weak_from_this();
  if (!app_.post([weak, script] {
        if (auto self = weak.lock()) self->evaluate_now(script);
      }))
    return support::Err("the event loop is gone");
  return {};
}

Result<> GtkShellWebView::call(const ScriptCall& call) {
  if (gone_) return support::Err(kGone);
  if (auto checked = check_script_call(call); !checked) return checked;
  std::weak_ptr<GtkShellWebView> weak = weak_from_this();
  if (!app_.post([weak, call] {
        auto self = weak.lock();
        if (self && self->alive()) run_script_call(self->web_view(), call);
      }))
    return support::Err("the event loop is gone");
  return {};
}

Result<> GtkShellWebView::emit(const std::string& event, const Json& payload) {
  if (gone_) return support::Err(kGone);
  std::weak_ptr<GtkShellWebView> weak = weak_from_this();
  // Only a document that listens to the event gets it; whether it does is known on the main thread.
  if (!app_.post([weak, event, call = emit_call(event, payload)] {
        auto self = weak.lock();
        if (self && self->alive() && self->listeners_.contains(event)) run_script_call(self->web_view(), call);
      }))
    return support::Err("the event loop is gone");
  return {};
}

Result<> GtkShellWebView::set_zoom(double factor) {
  support::assert_main_thread("WebView::set_zoom");
  if (!alive()) return support::Err(kGone);
  if (!(factor > 0) || !std::isfinite(factor)) return support::Err("invalid zoom factor");
  zoom_ = factor;
  webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view_.get()), engine_zoom(factor));
  return {};
}

// The engine scales every page by the font resolution over 96 dpi (GDK_DPI_SCALE, the desktop's
// text scale), on top of the zoom level it is given.
double GtkShellWebView::engine_zoom(double factor) const {
  if (!zoom_ignores_text_scale_) return factor;
  GdkScreen* screen = gdk_screen_get_default();
  const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
  if (!(dpi > 0) || !std::isfinite(dpi)) return factor;
  return factor * 96.0 / dpi;
}

void GtkShellWebView::on_resolution(GObject*, GParamSpec*, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    if (self->alive()) webkit_web_view_set_zoom_level(self->web_view(), self->engine_zoom(self->zoom_));
  });
}

Result<> GtkShellWebView::focus() {
  support::assert_main_thread("WebView::focus");
  if (!alive()) return support::Err(kGone);
  if (out_of_sight(position_, size_)) {
    support::trace("focus refused, out of sight", label_);
    return support::Err("the web view is out of sight");
  }
  support::trace("focus", label_);
  gtk_widget_grab_focus(view_.get());
  return {};
}

Result<> GtkShellWebView::close() {
  support::assert_main_thread("WebView::close");
  if (!alive()) return support::Err(kGone);
  release_content();
  gtk_widget_destroy(view_.get());  // on_destroy tells the window
  return {};
}

// The engine keeps the user content of a closed page (a tab's scripts: some 250 kB of source) in
// the web process that hosted it for as long as that process lives, and tabs share processes
// with a tab that stays. Emptied before the page goes, it leaves next to nothing there.
void GtkShellWebView::release_content() {
  if (!content_ || content_released_) return;
  content_released_ = true;
  WebKitUserContentManager* content = content_.get();
  g_signal_handlers_disconnect_by_data(content, this);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content, kBridgeHandler, kBridgeWorld);
  webkit_user_content_manager_remove_all_scripts(content);
}

gboolean GtkShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  bool handled = false;
  support::guarded([&] { handled = static_cast<GtkShellWebView*>(self)->decide(decision, type); });
  return handled;
}

bool GtkShellWebView::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return false;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = text_or_empty(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The program opens no engine windows; the filter still sees the URL (it may hand it elsewhere).
    if (navigation_filter_) navigation_filter_(uri);
    webkit_policy_decision_ignore(decision);
    return true;
  }
  // The engine asks here for the navigations of frames too and does not say whose they are. Only
  // a frame can show "about:srcdoc" (its parent writes the document; nothing is requested), and
  // refusing it would leave the frame empty. Every other address, "about:blank" included, goes
  // through the filter; a frame refused "about:blank" keeps its first document, which is the same.
  if (uri == "about:srcdoc") return false;
  if (navigation_filter_ && !navigation_filter_(uri)) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;
}

bool GtkShellWebView::show_failure(const LoadFailure& failure) {
  if (!alive() || !load_failed_) return false;
  const std::string html = load_failed_(failure);
  if (html.empty()) return false;
  failure_document_pending_ = true;
  // At the failing address (as the document's own address too, or it would be about:blank), so
  // that the page script takes it for the company page and a reload tries that address again.
  webkit_web_view_load_alternate_html(WEBKIT_WEB_VIEW(view_.get()), html.c_str(), failure.url.c_str(),
                                      failure.url.c_str());
  return true;
}

gboolean GtkShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  bool handled = false;
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    // Our own document was cancelled (a newer navigation came first).
    self->failure_document_pending_ = false;
    const auto kind = failure_kind(error);
    if (!kind) return;
    // The engine names the refused address; the document goes where the load began.
    const std::string at = *kind == LoadFailureKind::Stopped ? self->load_started_at_ : text_or_empty(uri);
    handled = self->show_failure({at, *kind, error_words(error)});
  });
  return handled;
}

gboolean GtkShellWebView::on_load_failed_tls(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags errors,
                                             gpointer data) {
  // Handled or not, nothing of the page loads: no exception is ever made for the certificate.
  bool handled = false;
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    self->failure_document_pending_ = false;
    handled = self->show_failure({text_or_empty(uri), LoadFailureKind::Tls, certificate_words(errors)});
  });
  return handled;
}

void GtkShellWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (support::tracing()) {
    static constexpr const char* kSteps[] = {"load started", "load redirected", "load committed", "load finished"};
    if (const int step = static_cast<int>(event); step >= 0 && step < 4)
      support::trace(kSteps[step], static_cast<GtkShellWebView*>(data)->label_);
  }
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) {
    support::guarded([&] {
      auto* self = static_cast<GtkShellWebView*>(data);
      if (self->picture_) {
        if (event == WEBKIT_LOAD_STARTED) self->picture_->start(self->committed_);
        else self->picture_->stop();
      }
      if (event == WEBKIT_LOAD_STARTED) self->load_started_at_ = text_or_empty(webkit_web_view_get_uri(view));
      if (self->alive() && self->loading_changed_) self->loading_changed_(event == WEBKIT_LOAD_STARTED);
    });
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    // The new document paints itself from here on.
    if (self->picture_) self->picture_->stop();
    self->committed_ = true;
    // A new document: the old one's listeners went with it.
    self->listeners_.clear();
    self->listener_count_ = 0;
    if (self->failure_document_pending_) {
      self->failure_document_pending_ = false;
      return;
    }
    if (self->load_committed_) self->load_committed_(text_or_empty(webkit_web_view_get_uri(view)));
  });
}

// The view shows nothing of its own now, and nothing the page script did will run: the document
// of the hook, loaded in a new web process, takes its place once the engine's own work on the
// ended process is done.
void GtkShellWebView::on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    if (!self->alive() || !self->process_ended_) return;
    if (self->picture_) self->picture_->stop();
    const ProcessEndReason why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? ProcessEndReason::Crashed
                                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? ProcessEndReason::Memory
                                                                                      : ProcessEndReason::Other;
    std::string at = text_or_empty(webkit_web_view_get_uri(view));
    if (at.empty()) at = self->load_started_at_;
    if (at.empty()) return;  // no page to come back to: the view's next load makes a process anew
    std::weak_ptr<GtkShellWebView> weak = self->weak_from_this();
    (void)self->app_.post([weak, why, at] {
      if (auto held = weak.lock()) (void)held->show_process_end(why, at);
    });
  });
}

bool GtkShellWebView::show_process_end(ProcessEndReason reason, const std::string& at) {
  if (!alive() || !process_ended_) return false;
  const std::string html = process_ended_(reason);
  if (html.empty()) return false;
  failure_document_pending_ = true;
  webkit_web_view_load_alternate_html(WEBKIT_WEB_VIEW(view_.get()), html.c_str(), at.c_str(), at.c_str());
  return true;
}

gboolean GtkShellWebView::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  bool handled = false;
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    if (self->pointer_lock_ || !WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return;
    webkit_permission_request_deny(request);
    handled = true;
  });
  // Not handled: the engine's own answer (it refuses every request but the pointer lock).
  return handled;
}

void GtkShellWebView::on_title(GObject*, GParamSpec*, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    if (!self->alive() || !self->title_hook_) return;
    support::trace("page title", self->label_);
    self->title_hook_(text_or_empty(webkit_web_view_get_title(WEBKIT_WEB_VIEW(self->view_.get()))));
  });
}

// No engine-made window: the request goes to the owner, which opens a tab or the system's
// browser, or refuses it.
namespace {

std::optional<ContextAction> context_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return ContextAction::Back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return ContextAction::Forward;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return ContextAction::Stop;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return ContextAction::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return ContextAction::Cut;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return ContextAction::Copy;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return ContextAction::Paste;
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return ContextAction::PasteAsPlainText;
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return ContextAction::Delete;
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return ContextAction::SelectAll;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return ContextAction::OpenLink;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return ContextAction::CopyLinkAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return ContextAction::CopyImage;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD: return ContextAction::CopyImageAddress;
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return ContextAction::InsertEmoji;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return ContextAction::NoGuessesFound;
    default: return std::nullopt;
  }
}

}  // namespace

// The engine's menu is English and offers what the program does not (downloads, new windows,
// the inspector): it keeps only the items the program names, in its words, in their order.
gboolean GtkShellWebView::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                          gpointer data) {
  gboolean cancel = FALSE;
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    const auto& labels = self->app_.context_menu_labels();
    if (labels.empty()) return;
    std::vector<GRef<WebKitContextMenuItem>> kept;
    bool separator_due = false;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      if (webkit_context_menu_item_is_separator(item)) {
        separator_due = !kept.empty();
        continue;
      }
      const WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
      GRef<WebKitContextMenuItem> keep;
      if (stock == WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS) {
        keep = GRef<WebKitContextMenuItem>::retain(item);  // its label is the suggested word
      } else if (auto action = context_action(stock)) {
        if (auto label = labels.find(*action); label != labels.end())
          // New items are floating: sunk here, so that the menu adds a reference of its own.
          keep = GRef<WebKitContextMenuItem>::retain(
              webkit_context_menu_item_new_from_stock_action_with_label(stock, label->second.c_str()));
      }
      if (!keep) continue;
      if (separator_due) kept.push_back(GRef<WebKitContextMenuItem>::retain(webkit_context_menu_item_new_separator()));
      separator_due = false;
      kept.push_back(std::move(keep));
    }
    if (kept.empty()) {
      cancel = TRUE;  // nothing of it is ours to offer
      return;
    }
    webkit_context_menu_remove_all(menu);
    for (auto& item : kept) webkit_context_menu_append(menu, item.get());
  });
  return cancel;
}

GtkWidget* GtkShellWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    if (!self->alive() || !self->new_window_request_ || !action) return;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string url = request ? text_or_empty(webkit_uri_request_get_uri(request)) : std::string();
    if (!url.empty()) self->new_window_request_(url);
  });
  return nullptr;
}

namespace {

// The engine answers a key press that its page left alone by handing the same event to the window
// again, marking the view it came from to pass its next press on to the window instead of to the
// page. When the focus has moved to another view before the answer (the key before it switched the
// tab), the press arrives at that other view, whose page would take a key pressed in another page,
// and the mark stays on the first view: the first key typed into it once it is shown again never
// reaches its page. The presses that reached each view, by their time and key, tell such a press
// apart. Main thread only.
struct SeenPress {
  guint32 time = 0;
  guint16 keycode = 0;
  GtkWidget* view = nullptr;
};
std::array<SeenPress, 32> g_presses;
std::size_t g_next_press = 0;
bool g_handing_back = false;

void forget_presses(GtkWidget* view) {
  for (auto& p : g_presses)
    if (p.view == view) p = {};
}

}  // namespace

void GtkShellWebView::on_destroy(GtkWidget*, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    // Whoever destroys the widget (a close, or the window taking its children with it).
    self->picture_.reset();
    self->release_content();
    forget_presses(self->view_.get());
    if (self->gone_.exchange(true)) return;
    if (auto window = self->app_.gtk_window(self->window_label_)) window->forget_webview(self->label_);
  });
}

namespace {

bool is_plain_f5(const GdkEventKey* event) {
  constexpr guint kModifiers = GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK;
  return event->keyval == GDK_KEY_F5 && (event->state & kModifiers) == 0;
}

// A printable ASCII character of a key value, in lower case; 0 for anything else.
char ascii_of(guint keyval) {
  const gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_lower(keyval));
  return c > 0x20 && c < 0x7f ? static_cast<char>(c) : 0;
}

std::string utf8_of(gunichar c) {
  char buf[8] = {};
  const int n = g_unichar_to_utf8(c, buf);
  return std::string(buf, static_cast<std::size_t>(n));
}

// The key as a page's shortcut handler names it (see PressedKey).
PressedKey pressed_key_of(const GdkEventKey* event) {
  PressedKey k;
  k.ctrl = (event->state & GDK_CONTROL_MASK) != 0;
  k.shift = (event->state & GDK_SHIFT_MASK) != 0;
  k.alt = (event->state & GDK_MOD1_MASK) != 0;
  k.meta = (event->state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0;
  if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab) {
    k.key = "tab";
    return k;
  }
  if (event->keyval == GDK_KEY_F5) {
    k.key = "f5";
    return k;
  }
  if (const char c = ascii_of(event->keyval)) {
    k.key = std::string(1, c);
    return k;
  }
  // Another script's letter: the Latin layout's letter or digit on the same key, where there is one.
  GdkKeymapKey* raw_keys = nullptr;
  guint* raw_keyvals = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keycode(gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
                                         event->hardware_keycode, &raw_keys, &raw_keyvals, &n)) {
    const Owned<GdkKeymapKey, g_free> keys(raw_keys);
    const Owned<guint, g_free> keyvals(raw_keyvals);
    for (gint i = 0; i < n && k.key.empty(); ++i) {
      const char c = keys.get()[i].level == 0 ? ascii_of(keyvals.get()[i]) : 0;
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) k.key = std::string(1, c);
    }
  }
  // A layout without a Latin group (Arabic alone): the key's name on a pc105 keyboard, as the
  // engine's own key code ("KeyT") names it.
  if (k.key.empty()) {
    static constexpr const char* kRows[] = {"1234567890-=", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static constexpr guint16 kFirst[] = {10, 24, 38, 52};
    for (int row = 0; row < 4 && k.key.empty(); ++row) {
      const std::string_view keys = kRows[row];
      const int at = static_cast<int>(event->hardware_keycode) - kFirst[row];
      if (at >= 0 && at < static_cast<int>(keys.size())) k.key = std::string(1, keys[static_cast<std::size_t>(at)]);
    }
    if (event->hardware_keycode == 61) k.key = "/";
  }
  if (k.key.empty()) {
    const gunichar c = gdk_keyval_to_unicode(event->keyval);
    if (c) k.key = utf8_of(g_unichar_tolower(c));
  }
  return k;
}

bool is_modifier_key(const GdkEventKey* event) { return event->is_modifier != 0; }

}  // namespace

// A press from the display's input devices; one that another client sent to the window
// (XSendEvent) is no act of the user.
gboolean GtkShellWebView::on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (event && !event->any.send_event) self->user_input_ = std::chrono::steady_clock::now();
  if (event && event->type == GDK_BUTTON_PRESS) self->app_.note_press(event->button);
  if (event && event->type == GDK_KEY_PRESS && support::tracing())
    support::trace("key", self->label_ + " " + std::to_string(event->key.keyval));
  return FALSE;
}

namespace {
// Requests followed at once; a page that sends more after a press gains nothing by it.
constexpr std::size_t kMaxFollowUps = 64;
}  // namespace

void GtkShellWebView::on_resource_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                                          gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    if (!self->user_input_ || !resource) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - *self->user_input_ > kFollowUpStartsWithin) return;
    // A request that outlived its press counts no more (a page's long poll).
    std::erase_if(self->follow_ups_, [&](const FollowUp& f) {
      if (now - f.press <= kFollowUpLongest) return false;
      g_signal_handlers_disconnect_by_data(f.resource.get(), self);
      return true;
    });
    if (self->follow_ups_.size() >= kMaxFollowUps) return;
    self->follow_ups_.push_back({GRef<WebKitWebResource>::retain(resource), *self->user_input_});
    g_signal_connect(resource, "finished", G_CALLBACK(&GtkShellWebView::on_resource_finished), self);
  });
}

// Also after a failure, which the engine reports first.
void GtkShellWebView::on_resource_finished(WebKitWebResource* resource, gpointer data) {
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    const auto now = std::chrono::steady_clock::now();
    auto& list = self->follow_ups_;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->resource.get() != resource) continue;
      if (now - it->press <= kFollowUpLongest) self->follow_up_ended_ = now;
      g_signal_handlers_disconnect_by_data(resource, self);
      list.erase(it);
      return;
    }
  });
}

std::optional<std::chrono::steady_clock::time_point> GtkShellWebView::last_follow_up() const {
  support::assert_main_thread("WebView::last_follow_up");
  const auto now = std::chrono::steady_clock::now();
  for (const auto& f : follow_ups_)
    if (now - f.press <= kFollowUpLongest) return now;
  return follow_up_ended_;
}

// A press handed back by the engine to a view other than the one its page saw it in goes back to
// that view, whose engine takes it as the answer it waits for and passes it on; this view's page
// never sees it.
gboolean GtkShellWebView::on_key_handed_back(GtkWidget* widget, GdkEventKey* event, gpointer) {
  if (g_handing_back || event->type != GDK_KEY_PRESS || event->time == 0) return FALSE;
  bool handled = false;
  support::guarded([&] {
    for (auto& p : g_presses) {
      if (!p.view || p.time != event->time || p.keycode != event->hardware_keycode) continue;
      if (p.view == widget) return;  // the engine's own hand-back to the view it came from
      GtkWidget* origin = p.view;
      p = {};
      g_handing_back = true;
      gtk_widget_event(origin, reinterpret_cast<GdkEvent*>(event));
      g_handing_back = false;
      handled = true;
      return;
    }
    g_presses[g_next_press] = {event->time, event->hardware_keycode, widget};
    g_next_press = (g_next_press + 1) % g_presses.size();
  });
  return handled;
}

gboolean GtkShellWebView::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (g_handing_back) return FALSE;
  bool handled = false;
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    if (self->on_early_key_ && !self->committed_ && (event->state & GDK_CONTROL_MASK) && !is_modifier_key(event)) {
      if (self->early_key_is_down_ && self->early_key_down_ == event->hardware_keycode) {
        handled = true;  // a repeat of a press already taken
        return;
      }
      const PressedKey key = pressed_key_of(event);
      if (key.key.empty() || !self->on_early_key_(key)) return;
      self->early_key_is_down_ = true;
      self->early_key_down_ = event->hardware_keycode;
      handled = true;
      return;
    }
    if (!self->on_reload_key_ || !is_plain_f5(event)) return;
    handled = true;
    // A held key repeats its presses, without releases in between (or, where the server cannot
    // tell repeats, with a release at the very same time): one press, one reload.
    const bool repeat = self->reload_key_held_ ||
                        (self->reload_key_released_at_ != 0 && event->time == self->reload_key_released_at_);
    self->reload_key_held_ = true;
    if (repeat) return;
    support::trace("reload key", self->label_);
    self->on_reload_key_();
  });
  return handled;
}

gboolean GtkShellWebView::on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  bool handled = false;
  support::guarded([&] {
    auto* self = static_cast<GtkShellWebView*>(data);
    if (self->early_key_is_down_ && event->hardware_keycode == self->early_key_down_) {
      self->early_key_is_down_ = false;
      handled = true;
      return;
    }
    if (event->keyval != GDK_KEY_F5 || !self->reload_key_held_) return;
    self->reload_key_held_ = false;
    self->reload_key_released_at_ = event->time;
    handled = true;
  });
  return handled;
}

gboolean GtkShellWebView::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  // The release may reach another widget: the next press is a new one.
  static_cast<GtkShellWebView*>(data)->reload_key_held_ = false;
  static_cast<GtkShellWebView*>(data)->early_key_is_down_ = false;
  return FALSE;
}

gboolean GtkShellWebView::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                            gpointer data) {
  support::guarded([&] { static_cast<GtkShellWebView*>(data)->bridge_message(value, reply); });
  return TRUE;
}

namespace {

std::string string_property(JSCValue* object, const char* name) {
  auto value = GRef<JSCValue>::adopt(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  GText text(jsc_value_to_string(value.get()));
  return text_or_empty(text.get());
}

}  // namespace

void GtkShellWebView::bridge_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
  auto reply = std::make_shared<BridgeReply>(app_, raw_reply, jsc_value_get_context(value));
  if (!alive()) {
    reply->send(support::Err(kGone));
    return;
  }
  // {url, request} from the relay: the sending document's address and the page's request text.
  std::string url, request;
  if (jsc_value_is_object(value)) {
    url = string_property(value, "url");
    request = string_property(value, "request");
  }
  const BridgeCaller caller{label_, window_label_, url};
  route_bridge_request(app_, caller, request, local_origin(), app_.page_policy(), *this, app_.invoke_handler(),
                       [reply](Result<Json> answer) { reply->send(std::move(answer)); });
}

Result<> GtkShellWebView::close_window() {
  auto window = app_.gtk_window(window_label_);
  if (!window) return support::Err("the window is gone");
  return window->request_close();
}

Result<> GtkShellWebView::hide_window() {
  auto window = app_.gtk_window(window_label_);
  if (!window) return support::Err("the window is gone");
  return window->hide();
}

Result<> GtkShellWebView::listen(const std::string& event, std::uint64_t handler) {
  if (listener_count_ >= kMaxListenersPerDocument) return support::Err("too many event listeners");
  if (listeners_[event].insert(handler).second) ++listener_count_;
  return {};
}

void GtkShellWebView::unlisten(const std::string& event, std::uint64_t handler) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  if (it->second.erase(handler) > 0) --listener_count_;
  if (it->second.empty()) listeners_.erase(it);
}

Result<> GtkShellWebView::write_clipboard(const std::string& text) { return app_.clipboard_write_text(text); }

}  // namespace shell::gtk
