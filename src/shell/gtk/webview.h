// A child web view of a window: placed in the window's GtkLayout, with its own content manager
// (init scripts, the page API and its bridge), navigation filter and title hook.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/gtk/pending_picture.h"
#include "shell/shell.h"

namespace shell::gtk {

class GtkApp;

class GtkShellWebView final : public WebView, private PageHost, public std::enable_shared_from_this<GtkShellWebView> {
 public:
  // Main thread. The web view is put into layout and starts loading its URL.
  static Result<std::shared_ptr<GtkShellWebView>> create(GtkApp& app, GtkLayout* layout, const WebViewSpec& spec,
                                                         std::string window_label);
  ~GtkShellWebView() override;

  std::string label() const override { return label_; }
  std::string window_label() const override { return window_label_; }
  Result<std::string> url() const override;
  Result<Position> position() const override;
  Result<Size> size() const override;
  Result<> set_position(Position p) override;
  Result<> set_size(Size s) override;
  Result<> eval(const std::string& script) override;
  Result<> call(const ScriptCall& call) override;
  Result<> emit(const std::string& event, const Json& payload) override;
  Result<> set_zoom(double factor) override;
  Result<> focus() override;
  Result<> close() override;
  std::optional<std::chrono::steady_clock::time_point> last_user_input() const override { return user_input_; }
  std::optional<std::chrono::steady_clock::time_point> last_follow_up() const override;

  // Puts the widget where the stored physical geometry says, at the current scale factor.
  void apply_geometry();
  bool alive() const { return view_ && !gone_; }
  // The window is being destroyed and takes the widget with it.
  void detach() { gone_ = true; }
  GtkWidget* widget() const { return view_.get(); }
  const std::string& process_group() const { return process_group_; }
  // Which web process of its group the view is in (0 for none).
  int process_slot() const { return process_slot_; }
  WebKitWebView* web_view() const { return alive() ? WEBKIT_WEB_VIEW(view_.get()) : nullptr; }

 private:
  GtkShellWebView(GtkApp& app, const WebViewSpec& spec, std::string window_label);
  int scale() const;
  // The zoom level to give the engine for a zoom factor of ours.
  double engine_zoom(double factor) const;
  static void on_resolution(GObject*, GParamSpec*, gpointer);
  void evaluate_now(const std::string& script);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static gboolean on_load_failed_tls(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  // Shows process_ended's document at the address the page had; false without one.
  bool show_process_end(ProcessEndReason reason, const std::string& at);
  // Shows load_failed's document at the failing address; false without a hook.
  bool show_failure(const LoadFailure& failure);
  static void on_title(GObject*, GParamSpec*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  static gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer);
  static void on_resource_started(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*, gpointer);
  static void on_resource_finished(WebKitWebResource*, gpointer);
  static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_key_handed_back(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_key_release(GtkWidget*, GdkEventKey*, gpointer);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // Empties the content manager (scripts, the bridge) before the page goes; once.
  void release_content();
  // Runs the layout's pending allocation now, so that size() reads what the toolkit gave.
  void settle_allocation();

  // The built-in operations for this view's page.
  Result<> close_window() override;
  Result<> hide_window() override;
  Result<> listen(const std::string& event, std::uint64_t handler) override;
  void unlisten(const std::string& event, std::uint64_t handler) override;
  Result<> write_clipboard(const std::string& text) override;

  GtkApp& app_;
  std::string label_;
  std::string window_label_;
  std::function<bool(const std::string&)> navigation_filter_;
  std::function<void(const std::string&)> title_hook_;
  std::function<void(const std::string&)> new_window_request_;
  std::function<void(bool)> loading_changed_;
  std::function<std::string(const LoadFailure&)> load_failed_;
  std::function<void(const std::string&)> load_committed_;
  std::function<std::string(ProcessEndReason)> process_ended_;
  bool pointer_lock_ = true;
  std::function<void()> on_reload_key_;
  std::function<bool(const PressedKey&)> on_early_key_;
  // A document of the view's own has been committed: its page, not the shell, takes the keys.
  bool committed_ = false;
  // The hardware key of the last early press taken, until it is released: its repeats do nothing.
  guint16 early_key_down_ = 0;
  bool early_key_is_down_ = false;
  // F5 is down: its auto-repeated presses reload nothing.
  bool reload_key_held_ = false;
  guint32 reload_key_released_at_ = 0;
  std::optional<std::chrono::steady_clock::time_point> user_input_;
  // The requests sent soon after a press, still on their way, with that press's time; and when
  // the latest of them ended.
  struct FollowUp {
    GRef<WebKitWebResource> resource;
    std::chrono::steady_clock::time_point press;
  };
  std::vector<FollowUp> follow_ups_;
  std::optional<std::chrono::steady_clock::time_point> follow_up_ended_;
  // Our failure document is on its way: its commit is not a page of the server.
  bool failure_document_pending_ = false;
  // The address of the main-frame load under way, as it started (before any redirect).
  std::string load_started_at_;
  std::string process_group_;
  int process_slot_ = 0;
  GRef<WebKitUserContentManager> content_;
  bool content_released_ = false;
  GRef<GtkWidget> view_;
  GtkLayout* layout_ = nullptr;
  // The page as it is while a navigation holds the engine's painting back.
  std::unique_ptr<PendingPicture> picture_;
  Position position_;
  Size size_;
  // Set on the main thread; read by eval and emit, which any thread may call.
  std::atomic<bool> gone_{false};
  bool zoom_ignores_text_scale_ = false;
  double zoom_ = 1.0;
  gulong resolution_handler_ = 0;
  // The current document's listeners (main thread); a new document starts with none.
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  std::size_t listener_count_ = 0;
};

}  // namespace shell::gtk
