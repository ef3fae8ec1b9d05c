// The GTK application: the event loop, exit control, the window map and the desktop services.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/desktop.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/global_keys.h"
#include "shell/gtk/gobject_ref.h"
#include "shell/gtk/single_instance.h"
#include "shell/gtk/tray.h"
#include "shell/gtk/web_context.h"
#include "shell/shell.h"

namespace shell::gtk {

class GtkShellWindow;

class GtkApp final : public App {
 public:
  // `start_token`: the activation token this process was started with, for its first window.
  GtkApp(AppConfig config, SingleInstance instance, std::string start_token = {});
  ~GtkApp() override;

  // Builds what needs a running GTK: the web context, the default icon, signal sources.
  Result<> init();

  bool post(std::function<void()> fn) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  int run(std::function<Result<>(App&)> setup, std::function<void(App&, RunEvent&)> on_run_event) override;
  bool request_exit(int code) override;
  bool restart() override;
  bool exiting() const override { return exit_begun_.load(); }

  Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override;
  std::shared_ptr<Window> window(const std::string& label) const override;
  std::vector<std::shared_ptr<Window>> windows() const override;
  std::shared_ptr<WebView> webview(const std::string& label) const override;
  std::vector<std::shared_ptr<WebView>> webviews() const override;

  void set_invoke_handler(InvokeHandler handler) override;
  void set_menu_listener(std::function<void(const std::string& item_id)> listener) override;
  Result<> popup_menu(const std::string& window_label, const std::vector<MenuItem>& items,
                      std::optional<Position> at) override;

  Result<> create_tray(const TraySpec& spec) override;
  bool remove_tray(const std::string& id) override;
  bool has_tray(const std::string& id) const override;
  bool tray_shown() const override;
  Result<> global_shortcuts_offered() const override;
  Result<> set_tray_tooltip(const std::string& id, const std::string& text) override;

  Result<> register_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) override;
  Result<> register_window_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) override;
  Result<> notify(const std::string& title, const std::string& body) override;
  Result<> open_uri(const std::string& uri) override;
  Result<> clipboard_write_text(const std::string& text) override;
  void cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;
  RenderingMode rendering_mode() const override { return rendering_; }
  std::vector<MonitorGeometry> monitors() const override;
  void set_download_handler(DownloadHandler handler) override;
  Result<> download_write_to(std::uint64_t id, const std::string& path) override;
  void download_cancel(std::uint64_t id) override;

  // --- for windows and web views (main thread) ---
  WebContext& web() { return *web_; }
  std::shared_ptr<GtkShellWindow> gtk_window(const std::string& label) const;
  // What the bridge of every web view uses: the policy for page calls and the command handler.
  const PageCallPolicy& page_policy() const { return config_.page_policy; }
  const std::map<ContextAction, std::string>& context_menu_labels() const { return config_.context_menu; }
  const InvokeHandler& invoke_handler() const { return invoke_handler_; }
  void menu_chosen(const std::string& item_id);
  // A real button press in one of our web views: the menu a page asks for right after it pops up
  // as that press's (see popup_menu).
  void note_press(const GdkEventButton& event);
  // A key in one of our windows: true when it was an in-window shortcut's (it goes no further).
  bool window_key(const GdkEventKey& event) { return window_keys_.handle(event); }
  void window_focus_lost() { window_keys_.forget_held(); }
  // The activation token the next window to come forward presents itself with (a second
  // launch's while it is handled, else the start's until a window used it); empty for none.
  std::string take_activation_token() {
    if (!activation_token_.empty()) return std::exchange(activation_token_, {});
    return std::exchange(start_token_, {});
  }
  // A window's widget is gone: forget it, and ask to exit when it was the last one.
  void window_destroyed(const std::string& label);
  // True when some window already uses this web-view label.
  bool webview_label_taken(const std::string& label) const;
  // Where a new web view of this process group goes: beside a live view of a process with room
  // (its slot and that view), or into a new process (a new slot, no view).
  struct ProcessPlace {
    int slot = 0;
    WebKitWebView* related = nullptr;
  };
  ProcessPlace place_in_process_group(const std::string& group, int views_per_process);

 private:
  void handle_exit_request(std::optional<int> code);
  void begin_exit(int code);
  void start_loop();
  void terminate_signal(int signal);

  AppConfig config_;
  SingleInstance instance_;
  std::string activation_token_;
  std::string start_token_;
  RenderingMode rendering_;
  std::unique_ptr<WebContext> web_;
  std::unique_ptr<Downloads> downloads_;
  Desktop desktop_;
  Trays trays_;
  GlobalKeys keys_;
  WindowKeys window_keys_;

  std::function<Result<>(App&)> setup_;
  std::function<void(App&, RunEvent&)> on_run_event_;
  InvokeHandler invoke_handler_;
  std::function<void(const std::string&)> menu_listener_;

  mutable std::mutex mu_;  // guards windows_ (lookups may come from any thread)
  std::map<std::string, std::shared_ptr<GtkShellWindow>> windows_;

  std::atomic<bool> exit_begun_{false};
  // False once exit has begun or the application is gone: a timed closure still waiting in the
  // loop then does nothing (it holds the flag, not the application).
  std::shared_ptr<std::atomic<bool>> timers_live_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> loop_running_{false};
  int exit_code_ = 0;
  std::vector<unsigned> signal_sources_;
  int last_process_slot_ = 0;
  Owned<GdkEvent, gdk_event_free> last_press_;
  std::chrono::steady_clock::time_point last_press_at_;
};

}  // namespace shell::gtk
