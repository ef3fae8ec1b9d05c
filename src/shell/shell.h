// Our desktop web-view framework: windows holding child web views, the event loop and the
// hand-over of work to it, run events with exit control, the page API with its invoke bridge,
// the local origin serving the embedded pages, menus, tray, shortcuts, notifications, the
// opener, the clipboard, cookies and single instance.
//
// Two backends implement it: gtk/ (GTK 3 + WebKitGTK) and fake/ (in memory, for tests).
// Everything that touches a window or a web view runs on the main thread, except the calls
// marked "any thread", which the backend forwards to the main thread itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace shell {

using support::Result;
using Json = nlohmann::ordered_json;  // keeps keys in the order they were written

// The exit code by which the program asks to be started again (after an update).
inline constexpr int kRestartCode = 2147483647;

// Sizes and positions are in physical pixels (logical x scale factor) unless a name says otherwise.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// A child web view placed wholly above or left of its window's content is out of sight (inactive
// tabs are kept there): it never holds the window's keyboard focus, so no key lands in a page the
// user cannot see.
inline bool out_of_sight(Position p, Size s) {
  return static_cast<long long>(p.x) + s.width <= 0 || static_cast<long long>(p.y) + s.height <= 0;
}

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// An RGBA image, 8 bits per channel, straight alpha, rows top to bottom.
struct Image {
  int width = 0;
  int height = 0;
  const std::uint8_t* rgba = nullptr;  // width * height * 4 bytes, not owned
};

// ---- run events --------------------------------------------------------------------------------

enum class RunEventKind { Ready, ExitRequested, Other };

class RunEvent {
 public:
  RunEvent(RunEventKind kind, std::optional<int> code = std::nullopt) : kind_(kind), code_(code) {}
  RunEventKind kind() const { return kind_; }
  // The exit code of an exit request; none for the request made when the last window is gone.
  std::optional<int> code() const { return code_; }
  void prevent_exit() { prevented_ = true; }
  bool exit_prevented() const { return prevented_; }

 private:
  RunEventKind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

// ---- windows -----------------------------------------------------------------------------------

enum class WindowEventKind { Resized, ScaleChanged, CloseRequested, Focused, Unfocused };

class WindowEvent {
 public:
  WindowEvent(WindowEventKind kind, Size size = {}, double scale = 1.0) : kind_(kind), size_(size), scale_(scale) {}
  WindowEventKind kind() const { return kind_; }
  Size size() const { return size_; }      // Resized: the new inner size
  double scale() const { return scale_; }  // ScaleChanged: the new factor
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  Size size_;
  double scale_;
  bool prevented_ = false;
};

struct WindowSpec {
  std::string label;
  std::string title;
  double width = 800;   // logical
  double height = 600;  // logical
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  bool center = false;
  bool maximized = false;
  std::optional<Rgba> background;
};

// ---- web views ---------------------------------------------------------------------------------

// Why a main-frame load got no page. Stopped: the navigation filter refused a redirect of a load
// already on its way.
enum class LoadFailureKind { NameLookup, Refused, Reset, TimedOut, Tls, Other, Stopped };

struct LoadFailure {
  std::string url;  // the address that could not be loaded (Stopped: the one the load started at)
  LoadFailureKind kind = LoadFailureKind::Other;
  std::string message;  // the engine's own words, for the log
};

// Why the web process that showed a page ended, as the engine tells it: Memory when it ended it
// itself for going over its memory limit; a process that died or was killed (the kernel's
// out-of-memory killer too) is Crashed.
enum class ProcessEndReason { Crashed, Memory, Other };

// A key press as a page's shortcut sees it: `key` is the character in lower case ("t", "1", "=",
// "/"), taken from the Latin layout of the same key when the current one gives another script's
// letter (so that Ctrl+T means the same key under an Arabic layout), or "tab" or "f5".
struct PressedKey {
  std::string key;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

struct WebViewSpec {
  std::string label;
  // An absolute URL, or a path of the local origin such as "/tabs.html".
  std::string url;
  // Scripts run in the top frame at document start, in this order.
  std::vector<std::string> init_scripts;
  // Called for every main-frame navigation before any request is sent; false cancels it.
  std::function<bool(const std::string& url)> navigation_filter;
  // Called whenever the document title changes.
  std::function<void(const std::string& title)> title_hook;
  // Called with the absolute URL when the page asks the engine for a new window (window.open, a
  // link or form with a target); the engine itself never opens one.
  std::function<void(const std::string& url)> new_window_request;
  // Called when a main-frame load gets no page (not when it is cancelled, stopped by the
  // navigation filter or turned into a download): the answer is the HTML of the document shown
  // at the failing address instead, in which the init scripts run and a reload tries the address
  // again; an empty answer leaves the view as it is. Unset: the engine's own error page. A
  // certificate that is not trusted always ends the load; it is never accepted.
  std::function<std::string(const LoadFailure&)> load_failed;
  // Called on the main thread when the web process that showed the page ended: the answer is the
  // HTML of the document shown instead at the page's address (in a web process made anew, the
  // init scripts running in it; a reload tries the address again); an empty answer leaves the
  // view empty until it loads again. Each view of a process that ends is told.
  std::function<std::string(ProcessEndReason)> process_ended;
  // False: a page's request to lock the pointer to it (and hide it) is refused.
  bool pointer_lock = true;
  // Called when a main-frame document from the network (not one of load_failed's) is committed.
  std::function<void(const std::string& url)> load_committed;
  // Called with true when a main-frame load starts and with false when it ends (loaded, failed
  // or stopped): while it is pending the engine keeps painting the old document as it was.
  std::function<void(bool loading)> loading_changed;
  std::optional<Rgba> background;
  // Extra browser arguments; recorded only (WebKitGTK has no such switch).
  std::string browser_args;
  // Web views with the same non-empty group share web processes, at most views_per_process
  // in one (0: no limit): less memory, but a long script in one holds up the others in its
  // process. Without a group a web view gets a process of its own.
  std::string process_group;
  int views_per_process = 0;
  Position position;  // physical, relative to the window
  Size size;          // physical
  double zoom = 1.0;
  // True: zoom is the whole scale of the page, the desktop's text scale (a larger font
  // resolution, which the engine applies to every page on top of its zoom) undone, so that a
  // page laid out for a fixed height (the tab bar) keeps its layout at any text scale.
  bool zoom_ignores_text_scale = false;
  // False: nothing dropped on the view reaches it (the engine would load a dropped link or file).
  bool accepts_drops = true;
  // Called once for each press of F5 (no Ctrl, Alt or Shift) while the view has the keyboard
  // focus, on the main thread; the key goes no further, and the repeats of a held key do nothing.
  // Unset: F5 is the page's.
  std::function<void()> on_reload_key;
  // Called on the main thread for each press with Ctrl held (not its repeats) while the view has
  // the keyboard focus but no document of its own yet (its first page is still on its way, so
  // no page script could take the key); true keeps the key from the engine. Unset: such keys
  // reach the empty document, which does nothing with them.
  std::function<bool(const PressedKey&)> on_early_key;
};

// A function run in a page, its values handed over as values: `body` is the function's body and
// each entry of `args` one of its parameters, so that no value is ever part of the script's text.
// An argument is a string, a number or an object of those (what the engine takes); a list, a truth
// value or null goes as JSON text, which the body parses. Names are plain identifiers.
struct ScriptCall {
  std::string body;
  Json args = Json::object();
  std::string world;  // the script world to run in; empty: the page's own
  bool operator==(const ScriptCall&) const = default;
};

// Why a call cannot be made as it stands (no error: it can).
Result<> check_script_call(const ScriptCall& call);

class WebView {
 public:
  virtual ~WebView() = default;
  virtual std::string label() const = 0;
  virtual std::string window_label() const = 0;
  virtual Result<std::string> url() const = 0;
  virtual Result<Position> position() const = 0;
  virtual Result<Size> size() const = 0;
  virtual Result<> set_position(Position p) = 0;
  virtual Result<> set_size(Size s) = 0;
  // Evaluates a script in the top frame. Any thread; the result is not reported.
  virtual Result<> eval(const std::string& script) = 0;
  // Runs call.body as a function with call.args in the top frame. Any thread; the result is not
  // reported. Fails at once for a call that check_script_call refuses.
  virtual Result<> call(const ScriptCall& call) = 0;
  // Delivers an event to the handlers this page registered with event.listen. Any thread.
  virtual Result<> emit(const std::string& event, const Json& payload) = 0;
  virtual Result<> set_zoom(double factor) = 0;
  // Makes this view its window's keyboard focus: the keys go to its page whenever the window is
  // active. Fails for a view out of sight; a view moved out of sight loses the focus.
  virtual Result<> focus() = 0;
  virtual Result<> close() = 0;
  // When the user last pressed a key or a mouse button, or touched, on this view, as the toolkit
  // delivered it from the display: nothing a page does makes such an event. None before the
  // first. Main thread.
  virtual std::optional<std::chrono::steady_clock::time_point> last_user_input() const = 0;
  // When the latest request that the page sent within kFollowUpStartsWithin of a user's press
  // ended (now while one is still on its way), for requests that end within kFollowUpLongest of
  // that press: what a press set off, seconds later (a report that is made, then handed over).
  // None when no such request was sent. Main thread.
  virtual std::optional<std::chrono::steady_clock::time_point> last_follow_up() const = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Result<Size> inner_size() const = 0;  // physical
  virtual Result<double> scale_factor() const = 0;
  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> minimize() = 0;
  // Brings the window forward: with the activation token of the launch being handled (or of the
  // program's own start) where there is one. A Wayland window without a token is only shown,
  // and the compositor decides about its focus; nothing waits for a token.
  virtual Result<> set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_focused() const = 0;
  // Fails where the desktop does not tell (Wayland).
  virtual Result<bool> is_minimized() const = 0;
  // The top-left corner of the outer frame (the window manager's decorations included), on the screen.
  virtual Result<Position> outer_position() const = 0;
  virtual Result<> set_title(const std::string& title) = 0;
  virtual Result<std::string> title() const = 0;
  // Destroys the window and its web views.
  virtual Result<> close() = 0;
  virtual void set_event_handler(std::function<void(WindowEvent&)> handler) = 0;
  virtual Result<std::shared_ptr<WebView>> add_webview(const WebViewSpec& spec) = 0;
  virtual std::vector<std::shared_ptr<WebView>> webviews() const = 0;
};

// ---- the page API ----------------------------------------------------------------------------

// One call of one of the program's own commands from a page, once the policy let it through.
struct InvokeRequest {
  std::string command;
  Json args;  // always an object
  std::string webview_label;
  std::string window_label;
  std::string origin;  // of the document that sent the call, "scheme://host[:port]"
};

// The page that makes a call: one of the program's own pages, or a remote document at `url`.
struct PageContext {
  bool local = false;
  std::string url;  // the sending document's address
};

// One call from a page, of a built-in operation ("plugin:module|command") or of an own command.
struct PageCall {
  std::string key;
  std::string window_label;
  std::string webview_label;
  PageContext page;
};

class App;

// Decides every page call before it runs: none lets it through, a text refuses it with that text.
// `app` is the program whose page makes the call.
using PageCallPolicy = std::function<std::optional<std::string>(App& app, const PageCall&)>;

// Answers an invoke call exactly once: a value resolves the page's promise, an error text rejects
// it with that text. Callable from any thread.
using InvokeReply = std::function<void(Result<Json>)>;
using InvokeHandler = std::function<void(const InvokeRequest&, InvokeReply)>;

// ---- menus, tray -----------------------------------------------------------------------------

struct MenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool separator = false;
};

// A notification-area icon: a StatusNotifierItem with its menu exported on the session bus when
// the desktop runs a watcher for them, else an icon in the XEmbed system tray.
struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::optional<Image> icon;
  // The same icon drawn larger: the tray offers 16 to 64 px, as panels ask.
  std::vector<Image> larger_icons;
  bool menu_on_left_click = false;
  std::function<void(const std::string& item_id)> on_menu;
};

// ---- global shortcuts ---------------------------------------------------------------------------

// A key combination named by its physical key, so that it means the same key under any keyboard
// layout: `code` is a W3C UI Events key code ("KeyS"). Exactly the modifiers given must be held.
struct ShortcutKeys {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  std::string code;
  bool operator==(const ShortcutKeys&) const = default;
};

enum class ShortcutState { Pressed, Released };

struct Cookie {
  std::string name;
  std::string value;
};

// How web views draw: with accelerated compositing on the GPU, or without it because GL is
// missing or rendered in software.
struct RenderingMode {
  bool accelerated = true;
  std::string reason;  // what the choice rests on, for the log
};

// One monitor as the toolkit lays the desktop out, in physical pixels.
struct MonitorGeometry {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  bool primary = false;
  bool operator==(const MonitorGeometry&) const = default;
};

// ---- downloads ---------------------------------------------------------------------------------

// A body the engine saves instead of showing: an answer it has no viewer for or that asks to be
// saved (an attachment), a link or a script with a download name, a blob: or data: address.
enum class DownloadEventKind {
  Started,    // url and webview_label are known; nothing is written yet
  NameKnown,  // the answer has come: the handler gives a destination now, or the download ends
  Progress,   // received grew
  Finished,   // the whole body is at the destination
  Failed,     // ended without a file (error says why; cancelled when it was ended on request)
};

struct DownloadEvent {
  DownloadEventKind kind = DownloadEventKind::Started;
  std::uint64_t id = 0;
  // The web view whose page asked for it; empty when it is none of ours.
  std::string webview_label;
  std::string url;
  // NameKnown: the name the server or the page suggests, unchecked (it may hold folders or worse).
  std::string suggested_name;
  std::string mime_type;
  // NameKnown: the length the answer announces, when it does.
  std::optional<std::uint64_t> expected_bytes;
  std::uint64_t received = 0;
  std::string error;
  bool cancelled = false;
};

// Called on the main thread for every event of every download, in order. Without a handler the
// engine's downloads are all cancelled at once.
using DownloadHandler = std::function<void(const DownloadEvent&)>;

// How long after a user's press a request that the page sends still counts as one the press set
// off, and how long such a request may run and still count when it ends.
inline constexpr std::chrono::seconds kFollowUpStartsWithin{10};
inline constexpr std::chrono::seconds kFollowUpLongest{180};

// ---- the application ---------------------------------------------------------------------------

class App {
 public:
  virtual ~App() = default;

  // Hands a closure to the event loop. False once exit has begun or the loop is gone. Any thread.
  virtual bool post(std::function<void()> fn) = 0;
  // Hands a closure to the event loop to run once `delay` has passed, in place of a thread that
  // would sleep and then post. False once exit has begun or the loop is gone; one that comes due
  // after exit has begun does not run. Any thread.
  virtual bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Runs the event loop on the main thread until an exit is let through, and returns its code
  // (kRestartCode for a restart). When the loop starts, setup runs once (an error text is a
  // failure: the process ends with exit code 101), then the run-event handler sees Ready.
  virtual int run(std::function<Result<>(App&)> setup, std::function<void(App&, RunEvent&)> on_run_event) = 0;
  // Asks the loop to exit; the run-event handler may prevent it. False when it cannot be posted.
  virtual bool request_exit(int code) = 0;
  // Asks for an exit with kRestartCode; when it is let through, run returns that code and the
  // caller starts the program again in its place.
  virtual bool restart() = 0;
  // True once an exit has been let through.
  virtual bool exiting() const = 0;

  virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) = 0;
  virtual std::shared_ptr<Window> window(const std::string& label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  virtual std::shared_ptr<WebView> webview(const std::string& label) const = 0;
  virtual std::vector<std::shared_ptr<WebView>> webviews() const = 0;

  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  virtual void set_menu_listener(std::function<void(const std::string& item_id)> listener) = 0;
  // Shows a popup menu in a window at a point of its content (physical pixels), or at the pointer.
  virtual Result<> popup_menu(const std::string& window_label, const std::vector<MenuItem>& items,
                              std::optional<Position> at) = 0;

  virtual Result<> create_tray(const TraySpec& spec) = 0;
  // Removes the tray icon; false when none has that id.
  virtual bool remove_tray(const std::string& id) = 0;
  virtual bool has_tray(const std::string& id) const = 0;
  // Whether a tray icon of ours is on the screen now: a watcher took its StatusNotifierItem or an
  // XEmbed tray embedded it. Without one a hidden window could not be brought back. Any thread.
  virtual bool tray_shown() const = 0;
  // Any thread.
  virtual Result<> set_tray_tooltip(const std::string& id, const std::string& text) = 0;

  // Takes the key combination for the whole desktop. The handler runs on the main thread, once
  // when the combination is pressed and once when it is released: the presses that auto-repeat
  // sends while it is held are not reported. Fails when another program holds the combination.
  virtual Result<> register_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) = 0;
  // Whether this session lets a program take keys for the whole desktop at all, or why not (a
  // Wayland session gives no key grabs); a refusal of register_shortcut then says nothing of others.
  virtual Result<> global_shortcuts_offered() const = 0;
  // Takes the key combination inside the program's own windows only: whichever of them has the
  // keyboard focus, before its page sees the key. For the combinations the desktop would not
  // give; the handler runs on the main thread as register_shortcut's does (press, then release;
  // a held key's repeats are not reported).
  virtual Result<> register_window_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) = 0;

  virtual Result<> notify(const std::string& title, const std::string& body) = 0;
  // Opens a URL or a folder with the system's default handler; never through a shell.
  virtual Result<> open_uri(const std::string& uri) = 0;
  virtual Result<> clipboard_write_text(const std::string& text) = 0;
  // The cookies that a request to this URL would carry. The answer comes on the main thread.
  virtual void cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) = 0;
  // How the web views draw on this machine; chosen once at start.
  virtual RenderingMode rendering_mode() const = 0;
  // The desktop's monitors, the primary one marked (the first when the session names none).
  // Main thread.
  virtual std::vector<MonitorGeometry> monitors() const = 0;

  // Downloads, main thread. The handler sees every event; on NameKnown it calls download_write_to
  // (or download_cancel) before it returns.
  virtual void set_download_handler(DownloadHandler handler) = 0;
  // The body goes into a new file at this path; the engine never replaces a file that is there.
  virtual Result<> download_write_to(std::uint64_t id, const std::string& path) = 0;
  // Ends the download; its Failed event follows (cancelled), and nothing of it stays on disk.
  virtual void download_cancel(std::uint64_t id) = 0;

  // The state that the rooms above the shell keep for this running program (its tabs, the
  // rations of its pages, its downloads): one T per type, made on first use and kept as long as
  // the App, so that a second App (a test's next case) starts afresh. Any thread: only the
  // lookup is locked, and a T guards its own fields. A T is plain data whose destructor calls
  // nothing: it is destroyed with the App, after the backend's windows and posted work.
  template <class T>
  T& state() const {
    std::lock_guard lock(state_mu_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

 private:
  mutable std::mutex state_mu_;
  mutable std::map<std::type_index, std::shared_ptr<void>> states_;
};

// The items of a page's context menu that the program keeps, by what they do.
enum class ContextAction {
  Back,
  Forward,
  Stop,
  Reload,
  Cut,
  Copy,
  Paste,
  PasteAsPlainText,
  Delete,
  SelectAll,
  OpenLink,
  CopyLinkAddress,
  CopyImage,
  CopyImageAddress,
  InsertEmoji,
  NoGuessesFound,
};

// ---- building the application -----------------------------------------------------------------

// The embedded pages: looked up by exact path key, answered decompressed.
struct LocalPages {
  std::string origin;  // "scheme://host" the pages are served at
  std::function<std::optional<std::string>(const std::string& path)> get;
  std::function<std::string(const std::string& path)> content_type;
};

struct AppConfig {
  std::string identifier;  // names the runtime socket and the windows' class
  std::string product_name;
  std::string data_dir;  // cookies and local storage persist here
  LocalPages pages;
  std::optional<Image> default_icon;
  // The same icon drawn larger, for the sizes window lists and task bars ask for.
  std::vector<Image> larger_icons;
  // The program's texts read right to left: native menus and windows are laid out that way too.
  bool right_to_left = false;
  // A page's context menu in the program's words: only the engine's items named here, with
  // these labels (a spelling suggestion keeps its word). Empty: the engine's own menu.
  std::map<ContextAction, std::string> context_menu;
  // Decides the calls that pages make through the page API; without one, every call is refused.
  PageCallPolicy page_policy;
  // Called on the main thread when a second launch hands itself over. Its activation token is
  // held meanwhile for the window that comes forward (Window::set_focus).
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)> on_second_instance;
  // Called on the main thread with the signal's number when SIGTERM or SIGINT arrives (the
  // session is ending, or someone ends the program).
  std::function<void(App&, int signal)> on_terminate_signal;
};

}  // namespace shell
