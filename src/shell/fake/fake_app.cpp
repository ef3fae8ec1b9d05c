/*
 * Plays the windowing system in memory, so that code written against the shell interfaces runs
 * without a display: calls on windows, web views, trays and the clipboard change plain fields or
 * are recorded for a test to read. The test plays the user and the loop: fire, press and choose
 * functions call the registered handlers directly, pump runs posted work, and advance moves a
 * virtual clock that timers wait on. The app's mutex guards its lists and each window's views and
 * focus label, and a view has its own mutex, released before the app's is taken. Handlers run with
 * neither held, so they can call back in. Closing the last window or asking for an exit queues a
 * request, and once one is accepted no more work can be posted.
 */
#include "shell/fake/fake_app.h"

#include <algorithm>
#include <future>

namespace shell::fake {

namespace {
// True on a thread while pump() runs posted work: that thread is then the event loop.
thread_local bool in_pump = false;

// Runs posted or timed work as the loop would, marked as such for what it records meanwhile.
template <typename Fn>
void run_pumped(Fn& fn) {
  // Cleared by the destructor, so the mark also goes when fn throws.
  struct Flag {
    Flag() { in_pump = true; }
    ~Flag() { in_pump = false; }
  } flag;
  fn();
}
}  // namespace

// ---- web view ----------------------------------------------------------------------------------

FakeWebView::FakeWebView(FakeApp& app, WebViewSpec spec, std::string window_label)
    : app_(app), spec_(std::move(spec)), window_label_(std::move(window_label)), url_(spec_.url), zoom_(spec_.zoom) {
  if (!url_.empty() && url_.front() == '/') url_ = "qel://localhost" + url_;
}

Result<std::string> FakeWebView::url() const {
  std::lock_guard lock(mu_);
  if (closed_) return support::Err("web view closed");
  return url_;
}

Result<Position> FakeWebView::position() const {
  std::lock_guard lock(mu_);
  // fail_geometry_ makes position and size calls fail on a view that is still open; eval, emit and
  // zoom go on working.
  if (closed_ || fail_geometry_) return support::Err("web view unavailable");
  return spec_.position;
}

Result<Size> FakeWebView::size() const {
  std::lock_guard lock(mu_);
  if (closed_ || fail_geometry_) return support::Err("web view unavailable");
  return spec_.size;
}

// The inner block gives up mu_ before the focus check, which locks it again. On failure the old
// position stays.
Result<> FakeWebView::set_position(Position p) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || fail_geometry_) return support::Err("web view unavailable");
    spec_.position = p;
  }
  lose_focus_if_out_of_sight();
  return {};
}

Result<> FakeWebView::set_size(Size s) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || fail_geometry_) return support::Err("web view unavailable");
    spec_.size = s;
  }
  lose_focus_if_out_of_sight();
  return {};
}

// Takes the focus away from a view that was moved or shrunk out of view. The window then has no
// focused view, and the focus does not pass to another one.
void FakeWebView::lose_focus_if_out_of_sight() {
  bool hidden;
  {
    std::lock_guard lock(mu_);
    hidden = out_of_sight(spec_.position, spec_.size);
  }
  if (!hidden) return;
  // Looked up before app_.mu_ is locked below, because fake_window locks that same non-recursive
  // mutex.
  auto window = app_.fake_window(window_label_);
  if (!window) return;
  std::lock_guard lock(app_.mu_);
  // focus_ holds a label, so a focus that belongs to another view of the window is left alone.
  if (window->focus_ == spec_.label) window->focus_.clear();
}

// The script is recorded, not run; evals() gives the scripts back in the order they came.
Result<> FakeWebView::eval(const std::string& script) {
  std::lock_guard lock(mu_);
  if (closed_) return support::Err("web view closed");
  evals_.push_back(script);
  return {};
}

Result<> FakeWebView::call(const ScriptCall& call) {
  // Checked before closed_, so a bad call reports its own error even on a closed view.
  if (auto checked = check_script_call(call); !checked) return checked;
  std::lock_guard lock(mu_);
  if (closed_) return support::Err("web view closed");
  calls_.push_back(call);
  return {};
}

// Recorded for every open view, whether or not listeners_ has an entry for the event.
Result<> FakeWebView::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mu_);
  if (closed_) return support::Err("web view closed");
  emits_.emplace_back(event, payload);
  return {};
}

Result<> FakeWebView::set_zoom(double factor) {
  std::lock_guard lock(mu_);
  if (closed_) return support::Err("web view closed");
  zoom_ = factor;
  return {};
}

Result<> FakeWebView::focus() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return support::Err("web view closed");
    // The same test as in lose_focus_if_out_of_sight: a view that would lose the focus at its
    // present place cannot gain it there.
    if (out_of_sight(spec_.position, spec_.size)) return support::Err("web view out of sight");
  }
  auto window = app_.fake_window(window_label_);
  if (!window) return support::Err("window destroyed");
  std::lock_guard lock(app_.mu_);
  window->focus_ = spec_.label;
  return {};
}

std::optional<std::chrono::steady_clock::time_point> FakeWebView::last_user_input() const {
  std::lock_guard lock(mu_);
  return user_input_;
}

// The test chooses the time, so a press can be placed in the past. A later call replaces the
// earlier one, whichever time is newer.
void FakeWebView::press_by_user(std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mu_);
  user_input_ = at;
}

std::optional<std::chrono::steady_clock::time_point> FakeWebView::last_follow_up() const {
  std::lock_guard lock(mu_);
  return follow_up_;
}

void FakeWebView::follow_up_ended(std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(mu_);
  follow_up_ = at;
}

// The result tells whether the view has a handler for the key, not what the handler did.
bool FakeWebView::press_reload_key() {
  if (!spec_.on_reload_key) return false;
  spec_.on_reload_key();
  return true;
}

// First marks the view closed, so that a second close and later calls on a kept pointer report an
// error, then takes it out of the app's lists, so that lookups by label no longer find it.
Result<> FakeWebView::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return support::Err("web view closed");
    closed_ = true;
  }
  std::lock_guard lock(app_.mu_);
  for (auto& w : app_.windows_) {
    auto& v = w->webviews_;
    v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == this; }), v.end());
    // Otherwise the window would go on naming a view it no longer has.
    if (w->focus_ == spec_.label) w->focus_.clear();
  }
  return {};
}

// A navigation the page starts: the filter can refuse it, and the URL then stays as it was.
// Without a filter everything is let through. load_committed is not called here; commit_load does
// that.
bool FakeWebView::navigate(const std::string& url) {
  if (spec_.navigation_filter && !spec_.navigation_filter(url)) return false;
  std::lock_guard lock(mu_);
  url_ = url;
  return true;
}

void FakeWebView::change_title(const std::string& title) {
  if (spec_.title_hook) spec_.title_hook(title);
}

// Three outcomes: nullopt when the view has no hook, an empty text when the hook offers no
// document (the URL stays), or the document to show, and then the view stands at the URL that
// failed.
std::optional<std::string> FakeWebView::fail_load(const LoadFailure& failure) {
  if (!spec_.load_failed) return std::nullopt;
  std::string document = spec_.load_failed(failure);
  if (document.empty()) return document;
  std::lock_guard lock(mu_);
  url_ = failure.url;
  return document;
}

std::optional<std::string> FakeWebView::end_process(ProcessEndReason reason) {
  if (!spec_.process_ended) return std::nullopt;
  return spec_.process_ended(reason);
}

// Sets the URL without asking the navigation filter. The hook runs after the lock is released, so
// it can call url() and gets the new address.
void FakeWebView::commit_load(const std::string& url) {
  {
    std::lock_guard lock(mu_);
    url_ = url;
  }
  if (spec_.load_committed) spec_.load_committed(url);
}

// Returns a copy made under the lock, so a test can go through it while other threads add more.
std::vector<std::string> FakeWebView::evals() const {
  std::lock_guard lock(mu_);
  return evals_;
}

std::vector<ScriptCall> FakeWebView::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::pair<std::string, Json>> FakeWebView::emits() const {
  std::lock_guard lock(mu_);
  return emits_;
}

double FakeWebView::zoom() const {
  std::lock_guard lock(mu_);
  return zoom_;
}

bool FakeWebView::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void FakeWebView::fail_geometry(bool fail) {
  std::lock_guard lock(mu_);
  fail_geometry_ = fail;
}

std::map<std::string, std::set<std::uint64_t>> FakeWebView::listeners() const {
  std::lock_guard lock(mu_);
  return listeners_;
}

// Takes the way of the user's close button, so the window's handler may prevent it. The page gets
// success either way: the result says that the request was delivered, not that the window is gone.
Result<> FakeWebView::close_window() {
  auto window = app_.fake_window(window_label_);
  if (!window || window->destroyed()) return support::Err("window destroyed");
  window->request_close();
  return {};
}

Result<> FakeWebView::hide_window() {
  auto window = app_.fake_window(window_label_);
  if (!window) return support::Err("window destroyed");
  return window->hide();
}

Result<> FakeWebView::listen(const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mu_);
  std::size_t count = 0;
  // The limit covers all events of the document together: 1000 ids under one name and 24 under
  // another make 1024, and the next call is refused, even for an id already held.
  for (const auto& [name, ids] : listeners_) count += ids.size();
  if (count >= kMaxListenersPerDocument) return support::Err("too many event listeners");
  listeners_[event].insert(handler);
  return {};
}

void FakeWebView::unlisten(const std::string& event, std::uint64_t handler) {
  std::lock_guard lock(mu_);
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(handler);
  // An event without handlers loses its entry, so listeners() names just the events that are still
  // listened to.
  if (it->second.empty()) listeners_.erase(it);
}

Result<> FakeWebView::write_clipboard(const std::string& text) { return app_.clipboard_write_text(text); }

// ---- window ------------------------------------------------------------------------------------

FakeWindow::FakeWindow(FakeApp& app, WindowSpec spec)
    : app_(app),
      spec_(std::move(spec)),
      inner_{static_cast<int>(spec_.width), static_cast<int>(spec_.height)},
      visible_(spec_.visible),
      focused_(spec_.visible && spec_.focused),
      title_(spec_.title) {}

Result<Size> FakeWindow::inner_size() const {
  if (destroyed_) return support::Err("window destroyed");
  return inner_;
}

Result<double> FakeWindow::scale_factor() const {
  if (destroyed_) return support::Err("window destroyed");
  return scale_;
}

// Showing gives no focus; hide() took it away, and set_focus has to bring it back.
Result<> FakeWindow::show() {
  if (destroyed_) return support::Err("window destroyed");
  visible_ = true;
  return {};
}

Result<> FakeWindow::hide() {
  if (destroyed_) return support::Err("window destroyed");
  visible_ = false;
  focused_ = false;
  return {};
}

Result<> FakeWindow::unminimize() {
  if (destroyed_) return support::Err("window destroyed");
  minimized_ = false;
  return {};
}

Result<> FakeWindow::minimize() {
  if (destroyed_) return support::Err("window destroyed");
  // visible_ stays as it was: a minimized window still reports itself visible, but no longer
  // focused.
  minimized_ = true;
  focused_ = false;
  return {};
}

Result<> FakeWindow::set_focus() {
  if (destroyed_) return support::Err("window destroyed");
  // At most one window has the focus, so all give it up first. If this window is hidden, none has
  // it afterwards.
  for (auto& w : app_.fake_windows()) w->focused_ = false;
  focused_ = visible_;
  return {};
}

Result<bool> FakeWindow::is_visible() const {
  if (destroyed_) return support::Err("window destroyed");
  return visible_;
}

Result<bool> FakeWindow::is_focused() const {
  if (destroyed_) return support::Err("window destroyed");
  return focused_;
}

Result<bool> FakeWindow::is_minimized() const {
  if (destroyed_) return support::Err("window destroyed");
  // Plays a desktop that does not tell whether a window is minimized; callers must cope with the
  // error.
  if (minimized_unknown_) return support::Err("not told");
  return minimized_;
}

Result<Position> FakeWindow::outer_position() const {
  if (destroyed_) return support::Err("window destroyed");
  // Without a position set for it, the window acts as on a desktop that tells none.
  if (!outer_) return support::Err("no position");
  return *outer_;
}

Result<> FakeWindow::set_title(const std::string& title) {
  if (destroyed_) return support::Err("window destroyed");
  title_ = title;
  return {};
}

Result<std::string> FakeWindow::title() const {
  if (destroyed_) return support::Err("window destroyed");
  return title_;
}

// destroyed_ is set first, so that every later call on a kept pointer reports an error. Of two
// windows, closing the first leaves one in the list and asks nothing; closing the second empties
// it and queues an exit request.
Result<> FakeWindow::close() {
  if (destroyed_) return support::Err("window destroyed");
  destroyed_ = true;
  visible_ = false;
  bool last = false;
  {
    std::lock_guard lock(app_.mu_);
    auto& ws = app_.windows_;
    ws.erase(std::remove_if(ws.begin(), ws.end(), [&](const auto& p) { return p.get() == this; }), ws.end());
    // Decided under the lock but acted on after it, since the exit request goes through post,
    // which locks the same mutex.
    last = ws.empty();
  }
  // The framework asks to exit, without a code, once the last window is gone.
  if (last) app_.request_exit_without_code();
  return {};
}

void FakeWindow::set_event_handler(std::function<void(WindowEvent&)> handler) { handler_ = std::move(handler); }

std::string FakeWindow::focused_webview() const {
  std::lock_guard lock(app_.mu_);
  return focus_;
}

void FakeWindow::drop_focus() {
  std::lock_guard lock(app_.mu_);
  focus_.clear();
}

Result<std::shared_ptr<WebView>> FakeWindow::add_webview(const WebViewSpec& spec) {
  if (destroyed_) return support::Err("window destroyed");
  // Labels are unique across all windows, not just in this one, because the app finds a view by
  // its label alone. The lookup locks app_.mu_ and so comes before the lock below.
  if (app_.webview(spec.label)) return support::Err("a web view with the label `" + spec.label + "` already exists");
  auto v = std::make_shared<FakeWebView>(app_, spec, spec_.label);
  std::lock_guard lock(app_.mu_);
  webviews_.push_back(v);
  return std::shared_ptr<WebView>(v);
}

std::vector<std::shared_ptr<WebView>> FakeWindow::webviews() const {
  std::lock_guard lock(app_.mu_);
  return {webviews_.begin(), webviews_.end()};
}

// Updates the size or scale before the handler runs, so a handler that asks the window sees the
// new value. The event is returned with what the handler set on it, which is how request_close
// learns of a refusal.
WindowEvent FakeWindow::fire(WindowEvent event) {
  if (event.kind() == WindowEventKind::Resized) inner_ = event.size();
  if (event.kind() == WindowEventKind::ScaleChanged) scale_ = event.scale();
  if (handler_) handler_(event);
  return event;
}

// True when the window was closed, false when the handler prevented it. close() itself asks no
// handler.
bool FakeWindow::request_close() {
  auto ev = fire(WindowEvent(WindowEventKind::CloseRequested));
  if (ev.close_prevented()) return false;
  (void)close();
  return true;
}

// ---- application -------------------------------------------------------------------------------

FakeApp::FakeApp(AppConfig config) : config_(std::move(config)) {}

// False means fn was dropped and will not run: the loop is closed or an exit was accepted.
// Otherwise it waits for the next pump.
bool FakeApp::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (loop_closed_ || exit_code_) return false;
  queue_.push_back(std::move(fn));
  return true;
}

bool FakeApp::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // An empty fn is refused here because advance takes an empty function for a timer to be dropped.
  if (loop_closed_ || exit_code_ || !fn) return false;
  delay = std::max(delay, std::chrono::milliseconds(0));
  // The delay is kept beside the due time so that timers() can report what was asked for. The
  // running number settles the order of timers due at the same moment.
  timers_.push_back({clock_ + delay, delay, timers_made_++, std::move(fn)});
  return true;
}

// Moves the virtual clock and runs what falls due on the way. With timers at 50 and 100 ms,
// advance(70 ms) from 0 runs the first, leaves the clock at 70 and returns 1; another 30 ms runs
// the second. Work posted by timers is run too but not counted.
int FakeApp::advance(std::chrono::milliseconds by) {
  int ran = 0;
  std::chrono::milliseconds until;
  {
    std::lock_guard lock(mu_);
    // The end is fixed before anything runs. A timer that sets another one for 10 ms at clock 50
    // sees it run in the same call if the end is 60 or later. A negative step counts as zero.
    until = clock_ + std::max(by, std::chrono::milliseconds(0));
  }
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      // Searched anew in each round, because the timer just run may have added others. Equal due
      // times run in the order they were set.
      auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (next == timers_.end() || next->due > until) break;
      // The clock stands at the timer's due time while it runs, so a delay set from inside counts
      // from there and not from the end of the step.
      clock_ = std::max(clock_, next->due);
      // After an accepted exit the timers still due are taken off the list without being run.
      if (!exit_code_) fn = std::move(next->fn);
      timers_.erase(next);
    }
    if (!fn) continue;
    run_pumped(fn);
    ++ran;
    // What the timer posted runs before the next timer, as it would in a loop with time to spare
    // between the two.
    pump();
  }
  std::lock_guard lock(mu_);
  clock_ = until;
  return ran;
}

std::vector<std::chrono::milliseconds> FakeApp::timers() const {
  std::lock_guard lock(mu_);
  std::vector<std::chrono::milliseconds> out;
  for (const auto& t : timers_) out.push_back(t.delay);
  return out;
}

std::chrono::milliseconds FakeApp::clock() const {
  std::lock_guard lock(mu_);
  return clock_;
}

Result<> FakeApp::start(std::function<Result<>(App&)> setup, std::function<void(App&, RunEvent&)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  if (setup) {
    auto r = setup(*this);
    // A failed setup ends the start: the Ready event is not sent.
    if (!r) return r;
  }
  RunEvent ready(RunEventKind::Ready);
  if (on_run_event_) on_run_event_(*this, ready);
  return {};
}

// Returns 101 when setup fails, -1 when the queue runs dry without an exit, and otherwise the exit
// code. Timers do not run here; they need advance.
int FakeApp::run(std::function<Result<>(App&)> setup, std::function<void(App&, RunEvent&)> on_run_event) {
  if (auto r = start(std::move(setup), std::move(on_run_event)); !r) return 101;
  while (!exit_code_) {
    if (pump() == 0) {
      std::lock_guard lock(mu_);
      // Looked at again under the lock, since another thread may have posted after pump found the
      // queue empty.
      if (queue_.empty() && !exit_code_) return -1;  // nothing left that could end the loop
    }
  }
  return *exit_code_;
}

// The handler may prevent the exit; exit_code_ then stays empty and the app goes on. A request
// without a code, as after the last window, ends with 0. A restart is an exit with kRestartCode,
// which is counted as well.
void FakeApp::handle_exit_request(std::optional<int> code) {
  RunEvent ev(RunEventKind::ExitRequested, code);
  if (on_run_event_) on_run_event_(*this, ev);
  if (ev.exit_prevented()) return;
  std::lock_guard lock(mu_);
  exit_code_ = code.value_or(0);
  if (code == kRestartCode) ++restarts_;
}

bool FakeApp::request_exit(int code) {
  // Queued, so the handler is not called inside this call but during the next pump. True says that
  // the request was queued, not that the exit will happen.
  return post([this, code] { handle_exit_request(code); });
}

void FakeApp::request_exit_without_code() {
  post([this] { handle_exit_request(std::nullopt); });
}

bool FakeApp::restart() { return request_exit(kRestartCode); }

// Turns true once a request was accepted; one that is still queued does not count.
bool FakeApp::exiting() const {
  std::lock_guard lock(mu_);
  return exit_code_.has_value();
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

void FakeApp::close_loop() {
  std::lock_guard lock(mu_);
  // Refuses new work from now on; what is already in the queue still runs at the next pump.
  loop_closed_ = true;
}

// Runs until the queue is empty, including work that the tasks post themselves, so a task that
// reposts itself each time would keep it from returning. The calling thread counts as the event
// loop meanwhile.
int FakeApp::pump() {
  int ran = 0;
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) break;
      // Taken out under the lock and run without it, so that the task can post again.
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    run_pumped(fn);
    ++ran;
  }
  return ran;
}

Result<std::shared_ptr<Window>> FakeApp::create_window(const WindowSpec& spec) {
  // A test sets fail_create_ to the error text that window creation shall give.
  if (fail_create_) return support::Err(*fail_create_);
  if (window(spec.label)) return support::Err("a window with the label `" + spec.label + "` already exists");
  auto w = std::make_shared<FakeWindow>(*this, spec);
  std::lock_guard lock(mu_);
  windows_.push_back(w);
  return std::shared_ptr<Window>(w);
}

std::shared_ptr<Window> FakeApp::window(const std::string& label) const { return fake_window(label); }

std::vector<std::shared_ptr<Window>> FakeApp::windows() const {
  std::lock_guard lock(mu_);
  // The copy shares ownership, so the windows stay alive for the caller even if they are closed
  // meanwhile.
  return {windows_.begin(), windows_.end()};
}

std::shared_ptr<WebView> FakeApp::webview(const std::string& label) const { return fake_webview(label); }

std::vector<std::shared_ptr<WebView>> FakeApp::webviews() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<WebView>> out;
  // In the order of the windows, and within a window in the order the views were added.
  for (const auto& w : windows_) out.insert(out.end(), w->webviews_.begin(), w->webviews_.end());
  return out;
}

void FakeApp::set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }

void FakeApp::set_menu_listener(std::function<void(const std::string&)> listener) {
  menu_listener_ = std::move(listener);
}

Result<> FakeApp::popup_menu(const std::string& window_label, const std::vector<MenuItem>& items,
                             std::optional<Position> at) {
  if (!window(window_label)) return support::Err("no window `" + window_label + "`");
  std::lock_guard lock(mu_);
  if (fail_popup_) return support::Err(*fail_popup_);
  // Nothing is shown; the test reads the entry through popups() and picks an item with
  // choose_menu_item.
  popups_.push_back({window_label, items, at});
  return {};
}

Result<> FakeApp::create_tray(const TraySpec& spec) {
  std::lock_guard lock(mu_);
  if (trays_.count(spec.id)) return support::Err("a tray icon with the id `" + spec.id + "` already exists");
  trays_[spec.id] = spec;
  return {};
}

bool FakeApp::remove_tray(const std::string& id) {
  std::lock_guard lock(mu_);
  return trays_.erase(id) > 0;
}

bool FakeApp::has_tray(const std::string& id) const {
  std::lock_guard lock(mu_);
  return trays_.count(id) > 0;
}

Result<> FakeApp::set_tray_tooltip(const std::string& id, const std::string& text) {
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return support::Err("no tray icon `" + id + "`");
  it->second.tooltip = text;
  // The tray entry holds the current tooltip, this list all that were set through here. The list
  // outlives remove_tray, which erases just the tray entry.
  tooltips_[id].push_back(text);
  return {};
}

// Three refusals in turn: no global shortcuts at all, a code the test had refused, and keys
// already taken. The second goes by the code alone, whatever the modifiers; the third compares the
// whole combination.
Result<> FakeApp::register_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) {
  std::lock_guard lock(mu_);
  if (no_global_shortcuts_) return support::Err(*no_global_shortcuts_);
  if (auto it = refused_shortcuts_.find(keys.code); it != refused_shortcuts_.end()) return support::Err(it->second);
  for (const auto& s : shortcuts_)
    if (s.first == keys) return support::Err("shortcut " + keys.code + " is already registered");
  shortcuts_.emplace_back(keys, std::move(handler));
  return {};
}

// A list of its own: the same keys may be registered here and globally, and refusals set for
// global shortcuts do not apply.
Result<> FakeApp::register_window_shortcut(const ShortcutKeys& keys, std::function<void(ShortcutState)> handler) {
  std::lock_guard lock(mu_);
  for (const auto& s : window_shortcuts_)
    if (s.first == keys) return support::Err("shortcut " + keys.code + " is already registered");
  window_shortcuts_.emplace_back(keys, std::move(handler));
  return {};
}

void FakeApp::refuse_shortcut(const std::string& code, std::string error) {
  std::lock_guard lock(mu_);
  refused_shortcuts_[code] = std::move(error);
}

Result<> FakeApp::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mu_);
  if (fail_notify_) return support::Err("no notification service");
  // in_pump records whether the call came from work run by pump or advance, so a test can tell on
  // which side of the loop the notice was sent.
  notifications_.push_back({title, body, in_pump});
  return {};
}

void FakeApp::set_download_handler(DownloadHandler handler) { download_handler_ = std::move(handler); }

Result<> FakeApp::download_write_to(std::uint64_t id, const std::string& path) {
  if (fail_destination_) return support::Err(*fail_destination_);
  std::lock_guard lock(mu_);
  // A second path for the same download replaces the first.
  download_destinations_[id] = path;
  return {};
}

void FakeApp::download_cancel(std::uint64_t id) {
  std::lock_guard lock(mu_);
  cancelled_downloads_.push_back(id);
}

bool FakeApp::fire_download(const DownloadEvent& event) {
  if (!download_handler_) return false;
  download_handler_(event);
  return true;
}

std::map<std::uint64_t, std::string> FakeApp::download_destinations() const {
  std::lock_guard lock(mu_);
  return download_destinations_;
}

std::vector<std::uint64_t> FakeApp::cancelled_downloads() const {
  std::lock_guard lock(mu_);
  return cancelled_downloads_;
}

Result<> FakeApp::open_uri(const std::string& uri) {
  std::lock_guard lock(mu_);
  opened_.push_back(uri);
  return {};
}

Result<> FakeApp::clipboard_write_text(const std::string& text) {
  std::lock_guard lock(mu_);
  if (fail_clipboard_) return support::Err(*fail_clipboard_);
  clipboard_.push_back(text);
  return {};
}

void FakeApp::cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  std::vector<Cookie> found;
  {
    std::lock_guard lock(mu_);
    if (auto it = cookies_.find(url); it != cookies_.end()) found = it->second;
  }
  // Answers through the queue, so done runs in a later pump and not inside this call. A URL
  // without an entry gives an empty list, not an error; it is matched as the exact text given to
  // set_cookies.
  post([done = std::move(done), found = std::move(found)] { done(found); });
}

// Plays a page's call to a command. An outer nullopt means that no answer came in time; an error
// from the command is an answer. The wait does not pump, so a command that answers through posted
// work needs another thread to run the loop.
std::optional<Result<Json>> FakeApp::invoke(const InvokeRequest& request) {
  if (!invoke_handler_) return support::Err("no invoke handler");
  // Shared with the reply function, so that an answer after the time limit still finds its
  // promise. The reply may be called once; a second set_value would throw.
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  invoke_handler_(request, [answer](Result<Json> r) { answer->set_value(std::move(r)); });
  // A deferred or asynchronous command may answer later; give it the time a page would.
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// Sends a raw request text through the real routing, with its limits and the configured policy,
// and with the view as PageHost. The document URL comes from the test and not from the view, so a
// request can be sent as if by another page.
std::optional<Result<Json>> FakeApp::bridge(const std::string& webview_label, const std::string& document_url,
                                            std::string_view request_text) {
  auto view = fake_webview(webview_label);
  if (!view) return support::Err("no web view `" + webview_label + "`");
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  const BridgeCaller caller{webview_label, view->window_label(), document_url};
  const std::string local = config_.pages.origin.empty() ? "qel://localhost" : config_.pages.origin;
  route_bridge_request(*this, caller, request_text, local, config_.page_policy, *view, invoke_handler_,
                       [answer](Result<Json> r) { answer->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return future.get();
}

void FakeApp::choose_menu_item(const std::string& id) {
  if (menu_listener_) menu_listener_(id);
}

void FakeApp::choose_tray_item(const std::string& tray_id, const std::string& item_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mu_);
    auto it = trays_.find(tray_id);
    if (it == trays_.end()) return;
    // The handler is copied and called after the lock is released, so it can remove or change the
    // very tray it belongs to.
    handler = it->second.on_menu;
  }
  if (handler) handler(item_id);
}

namespace {
// Shared by the press and release functions. The list comes by reference and is read just under
// the lock; the handler is copied out so that it may register shortcuts itself. False means that
// nothing with a handler is registered for these keys.
bool fire_shortcut(std::mutex& mu, const std::vector<std::pair<ShortcutKeys, std::function<void(ShortcutState)>>>& all,
                   const ShortcutKeys& keys, ShortcutState state) {
  std::function<void(ShortcutState)> handler;
  {
    std::lock_guard lock(mu);
    for (const auto& s : all)
      if (s.first == keys) handler = s.second;
  }
  if (!handler) return false;
  handler(state);
  return true;
}
}  // namespace

bool FakeApp::press_shortcut(const ShortcutKeys& keys) {
  return fire_shortcut(mu_, shortcuts_, keys, ShortcutState::Pressed);
}

bool FakeApp::release_shortcut(const ShortcutKeys& keys) {
  return fire_shortcut(mu_, shortcuts_, keys, ShortcutState::Released);
}

bool FakeApp::press_window_shortcut(const ShortcutKeys& keys) {
  return fire_shortcut(mu_, window_shortcuts_, keys, ShortcutState::Pressed);
}

void FakeApp::terminate_signal(int signal) {
  // Called at once on the test's own thread, not through the queue.
  if (config_.on_terminate_signal) config_.on_terminate_signal(*this, signal);
}

void FakeApp::set_cookies(const std::string& url, std::vector<Cookie> cookies) {
  std::lock_guard lock(mu_);
  // Replaces the whole list for this URL; nothing is merged with earlier cookies.
  cookies_[url] = std::move(cookies);
}

std::vector<FakeApp::Notification> FakeApp::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

std::vector<std::string> FakeApp::opened_uris() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::vector<std::string> FakeApp::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

std::vector<FakeApp::Popup> FakeApp::popups() const {
  std::lock_guard lock(mu_);
  return popups_;
}

std::vector<ShortcutKeys> FakeApp::shortcuts() const {
  std::lock_guard lock(mu_);
  std::vector<ShortcutKeys> out;
  for (const auto& s : shortcuts_) out.push_back(s.first);
  return out;
}

std::vector<ShortcutKeys> FakeApp::window_shortcuts() const {
  std::lock_guard lock(mu_);
  std::vector<ShortcutKeys> out;
  for (const auto& s : window_shortcuts_) out.push_back(s.first);
  return out;
}

std::optional<TraySpec> FakeApp::tray(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeApp::tooltips(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = tooltips_.find(id);
  // An id whose tooltip was not set through set_tray_tooltip gives an empty list, even if its tray
  // was created with one.
  return it == tooltips_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<std::shared_ptr<FakeWindow>> FakeApp::fake_windows() const {
  std::lock_guard lock(mu_);
  return windows_;
}

// Locks mu_, so a caller must not hold it already. Closed windows have left the list and give
// nullptr, as unknown labels do.
std::shared_ptr<FakeWindow> FakeApp::fake_window(const std::string& label) const {
  std::lock_guard lock(mu_);
  for (const auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

// Searches the views of all open windows; a view is no longer found once it or its window was
// closed.
std::shared_ptr<FakeWebView> FakeApp::fake_webview(const std::string& label) const {
  std::lock_guard lock(mu_);
  for (const auto& w : windows_)
    for (const auto& v : w->webviews_)
      if (v->label() == label) return v;
  return nullptr;
}

}  // namespace shell::fake
