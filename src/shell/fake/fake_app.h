// An in-memory backend for unit tests: records every call, lets a test fire window events,
// navigations, title changes, menu choices and invoke calls, and runs posted work when the
// test pumps it. Timed work (post_after) waits on a virtual clock that only the test moves
// (advance): nothing sleeps. Needs no display.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace shell {

// How a test's failure shows a call.
inline void PrintTo(const ScriptCall& call, std::ostream* os) {
  *os << "{body: " << call.body << ", args: " << call.args.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (!call.world.empty()) *os << ", world: " << call.world;
  *os << "}";
}

}  // namespace shell

namespace shell::fake {

class FakeApp;

class FakeWebView : public WebView, public PageHost {
 public:
  FakeWebView(FakeApp& app, WebViewSpec spec, std::string window_label);

  std::string label() const override { return spec_.label; }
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
  std::optional<std::chrono::steady_clock::time_point> last_user_input() const override;
  std::optional<std::chrono::steady_clock::time_point> last_follow_up() const override;

  // --- test side ---
  const WebViewSpec& spec() const { return spec_; }
  // A key or button press of the user on this view, at that time.
  void press_by_user(std::chrono::steady_clock::time_point at);
  // A request that a press set off ended at that time.
  void follow_up_ended(std::chrono::steady_clock::time_point at);
  // Runs the navigation filter as the engine would; an allowed navigation becomes the current URL.
  bool navigate(const std::string& url);
  void change_title(const std::string& title);
  // A main-frame load that got no page: the document the hook gave (none without a hook).
  std::optional<std::string> fail_load(const LoadFailure& failure);
  // A page of the server committed at this address.
  void commit_load(const std::string& url);
  // The view's web process ended: the document the hook gave (none without a hook).
  std::optional<std::string> end_process(ProcessEndReason reason);
  std::vector<std::string> evals() const;
  // The script calls, with their arguments as given (only those check_script_call let through).
  std::vector<ScriptCall> calls() const;
  std::vector<std::pair<std::string, Json>> emits() const;
  double zoom() const;
  bool closed() const;
  // Makes geometry calls fail, as a web view that is going away does.
  void fail_geometry(bool fail);
  // The events the current page listens to, through the bridge.
  std::map<std::string, std::set<std::uint64_t>> listeners() const;
  // F5 pressed while the view has the focus: true when the view takes the key.
  bool press_reload_key();

  // The built-in operations of the bridge, for this view's page.
  Result<> close_window() override;
  Result<> hide_window() override;
  Result<> listen(const std::string& event, std::uint64_t handler) override;
  void unlisten(const std::string& event, std::uint64_t handler) override;
  Result<> write_clipboard(const std::string& text) override;

 private:
  // Drops the window's keyboard focus when this view holds it and is out of sight.
  void lose_focus_if_out_of_sight();

  FakeApp& app_;
  WebViewSpec spec_;
  std::string window_label_;
  mutable std::mutex mu_;
  std::string url_;
  std::vector<std::string> evals_;
  std::vector<ScriptCall> calls_;
  std::vector<std::pair<std::string, Json>> emits_;
  double zoom_;
  bool closed_ = false;
  bool fail_geometry_ = false;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  std::optional<std::chrono::steady_clock::time_point> user_input_;
  std::optional<std::chrono::steady_clock::time_point> follow_up_;
};

class FakeWindow : public Window {
 public:
  FakeWindow(FakeApp& app, WindowSpec spec);

  std::string label() const override { return spec_.label; }
  Result<Size> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<> show() override;
  Result<> hide() override;
  Result<> unminimize() override;
  Result<> minimize() override;
  Result<> set_focus() override;
  Result<bool> is_visible() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_minimized() const override;
  Result<Position> outer_position() const override;
  Result<> set_title(const std::string& title) override;
  Result<std::string> title() const override;
  Result<> close() override;
  void set_event_handler(std::function<void(WindowEvent&)> handler) override;
  Result<std::shared_ptr<WebView>> add_webview(const WebViewSpec& spec) override;
  std::vector<std::shared_ptr<WebView>> webviews() const override;

  // --- test side ---
  const WindowSpec& spec() const { return spec_; }
  void set_scale(double s) { scale_ = s; }
  void set_minimized(bool m) { minimized_ = m; }
  // As on Wayland: whether the window is minimised cannot be read.
  void set_minimized_unknown(bool unknown) { minimized_unknown_ = unknown; }
  void set_focused(bool f) { focused_ = f; }
  // none: reading the position fails
  void set_outer_position(std::optional<Position> p) { outer_ = p; }
  // Fires an event at the window's handler and returns it (to see whether it was prevented).
  WindowEvent fire(WindowEvent event);
  // A user's close request: fired at the handler; the window goes unless it was prevented.
  bool request_close();
  bool destroyed() const { return destroyed_; }
  // The label of the web view that has the window's keyboard focus; empty for none.
  std::string focused_webview() const;
  // As when the window's focus widget went away: no view has the focus.
  void drop_focus();

 private:
  friend class FakeApp;
  friend class FakeWebView;
  FakeApp& app_;
  WindowSpec spec_;
  Size inner_;
  double scale_ = 1.0;
  bool visible_;
  bool focused_;
  bool minimized_ = false;
  bool minimized_unknown_ = false;
  bool destroyed_ = false;
  std::optional<Position> outer_ = Position{};
  std::string title_;
  std::string focus_;  // guarded by the app's lock
  std::function<void(WindowEvent&)> handler_;
  std::vector<std::shared_ptr<FakeWebView>> webviews_;
};

class FakeApp : public App {
 public:
  explicit FakeApp(AppConfig config = {});

  bool post(std::function<void()> fn) override;
  bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  int run(std::function<Result<>(App&)> setup, std::function<void(App&, RunEvent&)> on_run_event) override;
  bool request_exit(int code) override;
  bool restart() override;
  bool exiting() const override;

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
  bool tray_shown() const override { return tray_host_.load(); }
  Result<> set_tray_tooltip(const std::string& id, const std::string& text) override;

  Result<> register_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) override;
  Result<> register_window_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) override;
  Result<> notify(const std::string& title, const std::string& body) override;
  Result<> open_uri(const std::string& uri) override;
  Result<> clipboard_write_text(const std::string& text) override;
  void cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;
  RenderingMode rendering_mode() const override { return {true, "fake backend"}; }
  std::vector<MonitorGeometry> monitors() const override { return {{"fake", 0, 0, 1366, 768, true}}; }
  void set_download_handler(DownloadHandler handler) override;
  Result<> download_write_to(std::uint64_t id, const std::string& path) override;
  void download_cancel(std::uint64_t id) override;

  // --- test side ---
  // Runs posted closures (and those they post) until none is left; returns how many ran.
  int pump();
  // Moves the virtual clock of post_after on by `by`: each closure that comes due on the way runs
  // at its time, earliest first (in the order handed over when due together), followed by the
  // posted work it caused (pump); one armed meanwhile runs too if it comes due within `by`. None
  // runs once exit has begun. Returns how many timed closures ran.
  int advance(std::chrono::milliseconds by);
  // The delays of the timed closures still waiting, in the order they were handed over.
  std::vector<std::chrono::milliseconds> timers() const;
  // The virtual clock: how far advance has moved it since the start.
  std::chrono::milliseconds clock() const;
  // Starts the loop as run() does, without blocking: setup, then Ready. Returns setup's result.
  Result<> start(std::function<Result<>(App&)> setup, std::function<void(App&, RunEvent&)> on_run_event);
  // The exit code once an exit was let through.
  std::optional<int> exit_code() const;
  // The framework's own request when the last window is destroyed (no code).
  void request_exit_without_code();
  // Fails every later post, as the real loop does once it is gone.
  void close_loop();

  // An invoke call from a page, as the policy let it through; the reply is returned once given.
  std::optional<Result<Json>> invoke(const InvokeRequest& request);
  // A request as the page API sends it from the document at `document_url` in a web view, through
  // the whole bridge: bounds, the configured policy, built-in operations, commands.
  std::optional<Result<Json>> bridge(const std::string& webview_label, const std::string& document_url,
                                     std::string_view request_text);
  void set_page_policy(PageCallPolicy policy) { config_.page_policy = std::move(policy); }
  void choose_menu_item(const std::string& id);
  void choose_tray_item(const std::string& tray_id, const std::string& item_id);
  // Fires the handler of a registered combination as the key goes down or up; false when none.
  bool press_shortcut(const ShortcutKeys& keys);
  bool release_shortcut(const ShortcutKeys& keys);
  // The same for a combination taken inside our windows, pressed in one of them.
  bool press_window_shortcut(const ShortcutKeys& keys);
  // Registering this physical key fails with the text, as when another program holds it.
  void refuse_shortcut(const std::string& code, std::string error);
  // A session without global shortcuts: why, as global_shortcuts_offered says it.
  void offer_no_global_shortcuts(std::string reason) {
    std::lock_guard lock(mu_);
    no_global_shortcuts_ = std::move(reason);
  }
  Result<> global_shortcuts_offered() const override {
    std::lock_guard lock(mu_);
    if (no_global_shortcuts_) return support::Err(*no_global_shortcuts_);
    return {};
  }
  void terminate_signal(int signal = 15);  // SIGTERM
  void set_cookies(const std::string& url, std::vector<Cookie> cookies);
  void fail_notifications(bool fail) { fail_notify_ = fail; }
  void fail_window_creation(std::optional<std::string> error) { fail_create_ = std::move(error); }
  // Popups and clipboard writes fail with the text while it is set.
  void fail_popups(std::optional<std::string> error) { fail_popup_ = std::move(error); }
  void fail_clipboard(std::optional<std::string> error) { fail_clipboard_ = std::move(error); }

  struct Notification {
    std::string title, body;
    bool from_loop = false;  // shown by posted work that pump() ran
  };
  struct Popup {
    std::string window_label;
    std::vector<MenuItem> items;
    std::optional<Position> at;
  };
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened_uris() const;
  std::vector<std::string> clipboard() const;
  std::vector<Popup> popups() const;
  std::vector<ShortcutKeys> shortcuts() const;
  std::vector<ShortcutKeys> window_shortcuts() const;
  std::optional<TraySpec> tray(const std::string& id) const;
  std::vector<std::string> tooltips(const std::string& id) const;
  // Whether the desktop shows our tray icon (a tray host runs); yes unless a test says otherwise.
  void set_tray_host(bool present) { tray_host_.store(present); }
  std::vector<std::shared_ptr<FakeWindow>> fake_windows() const;
  std::shared_ptr<FakeWindow> fake_window(const std::string& label) const;
  std::shared_ptr<FakeWebView> fake_webview(const std::string& label) const;
  int restarts() const { return restarts_; }
  // A download of the engine: the event goes to the handler (none: false). A destination or a
  // cancel that the handler asks for is recorded.
  bool fire_download(const DownloadEvent& event);
  std::map<std::uint64_t, std::string> download_destinations() const;
  std::vector<std::uint64_t> cancelled_downloads() const;
  // Makes download_write_to fail with the text while set.
  void fail_download_destination(std::optional<std::string> error) { fail_destination_ = std::move(error); }

 private:
  friend class FakeWindow;
  friend class FakeWebView;
  void handle_exit_request(std::optional<int> code);

  AppConfig config_;
  mutable std::mutex mu_;  // guards the queue and the records that other threads reach
  std::deque<std::function<void()>> queue_;
  struct Timer {
    std::chrono::milliseconds due;
    std::chrono::milliseconds delay;
    std::uint64_t order;
    std::function<void()> fn;
  };
  std::vector<Timer> timers_;  // in the order handed over
  std::chrono::milliseconds clock_{0};
  std::uint64_t timers_made_ = 0;
  bool loop_closed_ = false;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::function<void(App&, RunEvent&)> on_run_event_;
  InvokeHandler invoke_handler_;
  std::function<void(const std::string&)> menu_listener_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
  std::map<std::string, TraySpec> trays_;
  std::map<std::string, std::vector<std::string>> tooltips_;
  std::atomic<bool> tray_host_{true};
  std::optional<std::string> no_global_shortcuts_;
  std::vector<std::pair<ShortcutKeys, std::function<void(ShortcutState)>>> shortcuts_;
  std::map<std::string, std::string> refused_shortcuts_;
  std::vector<std::pair<ShortcutKeys, std::function<void(ShortcutState)>>> window_shortcuts_;
  std::vector<Notification> notifications_;
  std::vector<std::string> opened_;
  std::vector<std::string> clipboard_;
  std::vector<Popup> popups_;
  std::map<std::string, std::vector<Cookie>> cookies_;
  bool fail_notify_ = false;
  std::optional<std::string> fail_create_;
  std::optional<std::string> fail_popup_;
  std::optional<std::string> fail_clipboard_;
  DownloadHandler download_handler_;
  std::map<std::uint64_t, std::string> download_destinations_;
  std::vector<std::uint64_t> cancelled_downloads_;
  std::optional<std::string> fail_destination_;
};

}  // namespace shell::fake
