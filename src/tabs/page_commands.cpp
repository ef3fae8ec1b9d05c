/*
 * Carries commands from pages to the tab and window operations. Payloads, early keys and
 * new-window requests each become a PageCommand stamped with the time it was asked, and
 * post_page_command queues it on the event loop within a fixed bound. run_page_command then looks
 * it up in kPageCommands, refuses it if the page is out of view and the entry forbids that, and
 * calls the handler with arguments read from the wire fields. Handlers that open something ask
 * admit_open before they do so. The App's CommandState holds the queue's bound and the zoom level
 * of each tab.
 */
#include "tabs/page_commands.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/address_rules.h"
#include "core/log.h"
#include "core/page_log.h"
#include "core/services.h"
#include "manifest/commands.h"
#include "support/bidi.h"
#include "support/bound.h"
#include "support/fill.h"
#include "support/main_thread.h"
#include "support/panic.h"
#include "support/url.h"
#include "support/utf8.h"
#include "tabs/browser_windows.h"
#include "tabs/downloads.h"
#include "tabs/load_failure.h"
#include "tabs/open_bounds.h"
#include "tabs/tab_model.h"
#include "tabs/tab_operations.h"

namespace tabs {
namespace {

namespace mc = manifest::commands;
namespace cmds = manifest::commands::cmd;

struct CommandState {
  std::mutex zoom_mu;
  // By tab label; a tab that is missing here is at 1.0.
  std::unordered_map<std::string, double> zoom;
  // Counts a command from its post until it has run or been dropped with the loop (whose
  // closures go before the App's state does).
  support::Bound pending{kMaxPendingPageCommands};
};

std::optional<std::string> error_of(const support::Result<std::string>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}
std::optional<std::string> error_of(const support::Result<>& r) {
  return r ? std::nullopt : std::optional<std::string>(r.error());
}

// A direction other than "in" or "out" resets the zoom.
void zoom(shell::App& app, const PageCommand& cmd, bool, const mc::ZoomArgs& args) {
  const ZoomDirection dir = args.dir == "in"    ? ZoomDirection::In
                            : args.dir == "out" ? ZoomDirection::Out
                                                : ZoomDirection::Reset;
  auto view = app.webview(cmd.tab_label);
  if (!view) return;
  const double next = next_zoom(zoom_level(app, cmd.tab_label), dir);
  // A level the view did not take is neither remembered nor shown, so the next step starts from
  // the level that still holds.
  if (!view->set_zoom(next)) return;
  {
    // The lock is taken only now because zoom_level above takes the same mutex, which is not
    // recursive.
    auto& state = app.state<CommandState>();
    std::lock_guard lock(state.zoom_mu);
    state.zoom[cmd.tab_label] = next;
  }
  // Rounded, not cut, so that a product just under a whole number does not show one percent too
  // little.
  const long pct = std::lround(next * 100);
  (void)view->call({.body = texts::kZoomToastScript, .args = {{"percent", pct}}});
}

void page_log(const shell::App& app, const PageCommand& cmd, const std::string& tag, const std::string& message) {
  core::append_page_log(app, cmd.tab_label, tag, message);
}

std::optional<OpenClock::time_point> asked(const PageCommand& cmd) {
  // The clock's zero point marks a command that was never stamped; the rules then judge it as
  // asked now.
  return cmd.asked_at == OpenClock::time_point{} ? std::nullopt : std::optional(cmd.asked_at);
}

bool admit_open(shell::App& app, const PageCommand& cmd) { return admit_page_open(app, cmd.tab_label, asked(cmd)); }

void open_in_tab(shell::App& app, const PageCommand& cmd, const std::string& text, bool activate, const char* action) {
  // The address is judged before admission, so a refused one uses up none of the page's opens and
  // does not count as a blocked one.
  auto url = company_url(text);
  if (!url) {
    page_log(app, cmd, "cmd", texts::kUrlRefused);
    return;
  }
  if (!admit_open(app, cmd)) return;
  auto opened = open_tab(app, cmd.window_label, *url, activate);
  // The opener is noted only for a tab that exists; the result is reported in both cases.
  if (opened) note_tab_opener(app, *opened, cmd.tab_label);
  report_open_result(app, cmd.tab_label, action, error_of(opened));
}

}  // namespace

void decode_page_command(shell::App& app, const std::string& window_label, const std::string& tab_label,
                         std::string_view payload) {
  auto cmd = parse_page_command(payload, window_label, tab_label);
  if (!cmd) {
    const char* line = cmd.error() == PageCommandError::TooLarge    ? texts::kTooLarge
                       : cmd.error() == PageCommandError::NotBase64 ? texts::kBadEncoding
                                                                    : texts::kBadJson;
    core::append_page_log(app, tab_label, "cmd", line);
    return;
  }
  core::append_page_log(app, tab_label, "cmd", support::fill(texts::kFromPage, {cmd->c, cmd->window_label}));
  // A command that waited 3000 ms is dated three seconds back, so a press made during that wait
  // came after the ask and does not count for it. The parser caps the wait, which keeps the date
  // within a minute of now.
  cmd->asked_at = open_clock_now(app) - std::chrono::milliseconds(cmd->waited_ms);
  post_page_command(app, std::move(*cmd));
}

// Straight to the event loop: the command runs after the engine's callback has returned, and a
// flood neither starts threads nor queues without end.
void post_page_command(shell::App& app, PageCommand cmd) {
  auto slot = app.state<CommandState>().pending.take();
  // No slot means that the bound is reached; this command is dropped and those already queued keep
  // their places.
  if (!slot) {
    core::append_page_log(app, cmd.tab_label, "cmd", texts::kQueueFull);
    return;
  }
  shell::App* handle = &app;
  // A failed hand-over drops the command: the program is exiting.
  (void)app.post([handle, slot, cmd = std::move(cmd)] { run_page_command(*handle, cmd); });
}

std::size_t pending_page_commands(const shell::App& app) { return app.state<CommandState>().pending.running(); }

// The tab shortcuts that give a page command, as the page layer would send it for the key.
std::optional<PageCommand> early_key_command(const shell::PressedKey& key) {
  using manifest::commands::ShiftRule;
  // The keys matched here all need Ctrl, and Alt rules them out.
  if (!key.ctrl || key.alt) return std::nullopt;
  for (const auto& k : manifest::commands::kTabKeys) {
    // A row whose shift rule does not fit is passed over and does not end the search, so the same
    // key can have another row for the other shift state.
    if (k.key != key.key || (k.shift == ShiftRule::Held && !key.shift) || (k.shift == ShiftRule::NotHeld && key.shift))
      continue;
    // The first row that fits decides. If it names no command, or one that is not in the table,
    // the key gives none.
    const auto* command = k.command.empty() ? nullptr : manifest::commands::find(k.command);
    if (!command) return std::nullopt;
    return PageCommand{.c = std::string(command->wire), .a = std::string(k.a), .n = k.n};
  }
  return std::nullopt;
}

// True means that the key stood for a command, even when post_page_command then dropped it because
// the queue was full.
bool take_early_key(shell::App& app, const std::string& window_label, const std::string& tab_label,
                    const shell::PressedKey& key) {
  auto cmd = early_key_command(key);
  if (!cmd) return false;
  cmd->window_label = window_label;
  cmd->tab_label = tab_label;
  // The key is seen here directly, with no wait in a page's queue to take off.
  cmd->asked_at = open_clock_now(app);
  core::append_log("cmd", support::fill(texts::kFromEarlyKey, {cmd->c, window_label}));
  post_page_command(app, std::move(*cmd));
  return true;
}

namespace {

using PageApp = shell::App;

// The handlers of the page road. `in_view`: the page is the tab in front, or was pressed on
// lately (see run_page_command).

void diag(PageApp& app, const PageCommand& cmd, bool, const mc::DiagArgs& args) {
  page_log(app, cmd, "diag", args.msg);
}

void probe(PageApp& app, const PageCommand& cmd, bool, const mc::ProbeArgs& args) {
  page_log(app, cmd, "bridge", support::fill(texts::kProbe, {kWebViewFramework, args.bridge}));
}

void tab_new(PageApp& app, const PageCommand& cmd, bool in_view, const mc::NoArgs&) {
  // The admission is asked for first and a refusal ends the handler without a result line;
  // admit_page_open has already counted it for the toast and the log.
  if (!admit_open(app, cmd)) return;
  report_open_result(app, cmd.tab_label, texts::kActionNewTab,
                     error_of(open_tab(app, cmd.window_label, core::start_url(), in_view)));
}

// Runs only for a page in view, since its table entry is marked Switches; tab_digit and
// tab_close_current rely on the same mark.
void tab_cycle(PageApp& app, const PageCommand& cmd, bool, const mc::ForwardArgs& args) {
  auto entry = window_tabs(app, cmd.window_label);
  if (!entry) return;
  activate_tab(app, cmd.window_label, cycle_target(entry->tabs.size(), entry->active, args.forward));
}

void tab_digit(PageApp& app, const PageCommand& cmd, bool, const mc::DigitArgs& args) {
  auto entry = window_tabs(app, cmd.window_label);
  if (!entry) return;
  // When digit_target gives no index, the tab in front stays.
  if (auto index = digit_target(entry->tabs.size(), args.digit)) activate_tab(app, cmd.window_label, *index);
}

void tab_reopen(PageApp& app, const PageCommand& cmd, bool in_view, const mc::NoArgs&) {
  // A refusal returns before pop_closed_tab, so it does not cost the user a remembered address.
  if (!admit_open(app, cmd)) return;
  std::optional<support::Url> url;
  if (auto top = pop_closed_tab(app))
    if (auto parsed = support::Url::parse(*top)) url = *parsed;
  // An empty list and an address that does not parse end alike, with the page told that there is
  // nothing to reopen.
  if (url) {
    report_open_result(app, cmd.tab_label, texts::kActionReopen,
                       error_of(open_tab(app, cmd.window_label, *url, in_view)));
  } else if (auto view = app.webview(cmd.tab_label)) {
    (void)view->eval(texts::kNothingToReopenScript);
  }
}

// There is no in_view to heed: the Opens mark in the table keeps a page that is out of view from
// getting here.
void window_new(PageApp& app, const PageCommand& cmd, bool, const mc::NoArgs&) {
  if (!admit_open(app, cmd)) return;
  report_open_result(app, cmd.tab_label, texts::kActionNewWindow,
                     error_of(create_browser_window(app, next_window_label(app), core::start_url())));
}

void tab_open_url(PageApp& app, const PageCommand& cmd, bool in_view, const mc::UrlArgs& args) {
  open_in_tab(app, cmd, args.url, in_view, texts::kActionOpenUrl);
}

void tab_open_url_bg(PageApp& app, const PageCommand& cmd, bool, const mc::UrlArgs& args) {
  // Passes false whatever in_view says, so the new tab stays behind even when the asking page is
  // in front.
  open_in_tab(app, cmd, args.url, false, texts::kActionOpenUrlBg);
}

void window_open_url(PageApp& app, const PageCommand& cmd, bool, const mc::UrlArgs& args) {
  auto url = company_url(args.url);
  if (!url) {
    page_log(app, cmd, "cmd", texts::kUrlRefused);
    return;
  }
  if (!admit_open(app, cmd)) return;
  report_open_result(app, cmd.tab_label, texts::kActionNewWindow,
                     error_of(create_browser_window(app, next_window_label(app), *url)));
}

void tab_duplicate(PageApp& app, const PageCommand& cmd, bool in_view, const mc::NoArgs&) {
  if (!admit_open(app, cmd)) return;
  // Stays empty when the view is gone, has no address, or shows one that company_url does not
  // accept; the new tab then gets the start page.
  std::optional<support::Url> url;
  if (auto view = app.webview(cmd.tab_label))
    if (auto current = view->url()) url = company_url(*current);
  report_open_result(app, cmd.tab_label, texts::kActionDuplicate,
                     error_of(open_tab(app, cmd.window_label, url ? *url : core::start_url(), in_view)));
}

void open_external(PageApp& app, const PageCommand& cmd, bool, const mc::UrlArgs& args) {
  // As in open_in_tab, a refused address returns before admission and leaves the page's budget
  // alone.
  const auto url = core::external_web_url(args.url);
  if (!url) {
    page_log(app, cmd, "cmd", texts::kExternalRefused);
    return;
  }
  if (!admit_open(app, cmd)) return;
  (void)app.open_uri(*url);
}

void download_open(PageApp& app, const PageCommand& cmd, bool, const mc::DownloadArgs& args) {
  open_finished_download(app, cmd.tab_label, args.id, args.what == "folder");
}

// The index is looked up when the command runs, because tabs may have opened or closed while it
// waited in the loop.
void tab_close_current(PageApp& app, const PageCommand& cmd, bool, const mc::NoArgs&) {
  // The page's own tab, wherever it stands: never the one the user works in instead.
  if (auto own = tab_index_of(app, cmd.window_label, cmd.tab_label)) close_tab(app, cmd.window_label, *own);
}

// --- binding them to the command table --------------------------------------------------------

// What a command from a page that is not in front may not do: switch tabs (or close one), or
// start something over the window.
enum class Front { Any, Switches, Opens };

// Left without a definition, so a handler of any other shape does not compile.
template <class H>
struct PageHandlerOf;
template <class A>
struct PageHandlerOf<void (*)(PageApp&, const PageCommand&, bool, const A&)> {
  using Args = A;
};

// Each type has its one place in the wire form (the table holds every page command to that).
void wire_value(const PageCommand& cmd, const mc::ArgSpec&, std::string& out) { out = cmd.a; }
// Anything but the entry's `off` word is true, including text that the command does not know.
void wire_value(const PageCommand& cmd, const mc::ArgSpec& spec, bool& out) { out = cmd.a != spec.off; }
// The overload is picked by the type of the field, so an argument struct with a field of a fourth
// type needs an overload of its own here.
void wire_value(const PageCommand& cmd, const mc::ArgSpec&, std::uint64_t& out) { out = cmd.n; }

// The struct A from the wire form, field by field in A's order, each from its place in it.
template <class A>
A read_wire(const PageCommand& cmd) {
  A out{};
  // The comma fold runs from left to right over A::fields(). Two string fields would both receive
  // `a`, since the place depends on the type and not on the field's name.
  std::apply([&](const auto&... field) { (wire_value(cmd, field.spec, out.*field.member), ...); }, A::fields());
  return out;
}

using RunPage = void (*)(PageApp&, const PageCommand&, bool);

// Gives handlers with different argument structs one common signature, so that they fit in one
// table.
template <auto H>
void run_page(PageApp& app, const PageCommand& cmd, bool in_view) {
  H(app, cmd, in_view, read_wire<typename PageHandlerOf<decltype(H)>::Args>(cmd));
}

struct PageBinding {
  std::string_view name;
  std::string_view wire;
  // What run_page_command checks before the handler is called.
  Front front;
  RunPage run;
};

// The entry C with its handler H, which must take C's argument struct.
template <auto H, const auto& C>
constexpr PageBinding bind(Front front = Front::Any) {
  static_assert(
      std::is_same_v<typename PageHandlerOf<decltype(H)>::Args, typename std::remove_cvref_t<decltype(C)>::Args>,
      "the handler takes another argument struct than its command");
  return {C.name, C.wire, front, &run_page<H>};
}

// Entries left at Any run for a page out of view as well. Those among them that open tabs pass
// in_view, or a plain false, as the activate flag, which keeps the new tab behind. A new command
// that changes what the user sees needs its mark here, because its handler is not asked.
constexpr PageBinding kPageCommands[] = {
    bind<zoom, cmds::zoom>(),
    bind<diag, cmds::diag>(),
    bind<probe, cmds::probe>(),
    bind<tab_new, cmds::tab_new>(),
    bind<tab_cycle, cmds::tab_cycle>(Front::Switches),
    bind<tab_digit, cmds::tab_activate_digit>(Front::Switches),
    bind<tab_reopen, cmds::tab_reopen>(),
    bind<window_new, cmds::window_new>(Front::Opens),
    bind<tab_open_url, cmds::tab_open_url>(),
    bind<tab_open_url_bg, cmds::tab_open_url_bg>(),
    bind<window_open_url, cmds::window_open_url>(Front::Opens),
    bind<tab_duplicate, cmds::tab_duplicate>(),
    bind<open_external, cmds::open_external>(Front::Opens),
    bind<download_open, cmds::download_open>(),
    bind<tab_close_current, cmds::tab_close_current>(Front::Switches),
};
static_assert(mc::binds_road_exactly(kPageCommands, mc::on_page_road),
              "a page command without its handler, or a handler of an invoke-only command");

const PageBinding* find_page_command(std::string_view wire) {
  for (const auto& b : kPageCommands)
    if (b.wire == wire) return &b;
  return nullptr;
}

}  // namespace

void run_page_command(shell::App& app, const PageCommand& cmd) {
  support::assert_main_thread("tabs::run_page_command");
  // A page the user is not looking at, and has not pressed on, changes nothing in front of them:
  // it switches no tab, closes none, starts nothing over the window, and the tabs it opens stay
  // behind the one in front.
  const bool in_view = may_change_view(app, cmd.window_label, cmd.tab_label, asked(cmd));
  // `c` comes from the page and may be any text, so an unknown name is logged and ignored.
  const PageBinding* found = find_page_command(cmd.c);
  if (!found) {
    page_log(app, cmd, "cmd", support::fill(texts::kUnknownCommand, {cmd.c}));
    return;
  }
  // Counted among the switches, which end in a log line without a toast.
  if (!in_view && found->front == Front::Switches) {
    note_refused_switch(app, cmd.tab_label);
    return;
  }
  // Refused before the handler runs, so OpenBudget is not asked; the refusal joins the page's
  // blocked opens and shows in their toast.
  if (!in_view && found->front == Front::Opens) {
    note_refused_open(app, cmd.tab_label);
    return;
  }
  found->run(app, cmd, in_view);
}

void report_open_result(shell::App& app, const std::string& tab_label, std::string_view action,
                        const std::optional<std::string>& error) {
  if (!error) {
    core::append_page_log(app, tab_label, "open", support::fill(texts::kOpenOk, {action}));
    return;
  }
  core::append_page_log(app, tab_label, "OPEN-FAIL", support::fill(texts::kOpenFailLog, {action, *error}));
  // The error text is isolated so that its own writing direction does not reorder the sentence
  // around it.
  page_toast(app, tab_label, support::fill(texts::kOpenFailToast, {action, support::isolate(*error)}));
}

// The request is only queued here, as if the page had sent the command itself, so the handler's
// address check and the opening limits apply to it as well. The page's own host leads to a tab,
// another host to the system's browser.
void on_page_new_window(shell::App& app, const std::string& window_label, const std::string& tab_label,
                        const std::string& page_host, const std::string& url) {
  auto parsed = support::Url::parse(url);
  if (parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && parsed->has_host()) {
    const bool own = parsed->host() == page_host;
    post_page_command(app, {.c = std::string(own ? cmds::tab_open_url.wire : cmds::open_external.wire),
                            .a = parsed->href(),
                            .window_label = window_label,
                            .tab_label = tab_label,
                            .asked_at = open_clock_now(app)});
    return;
  }
  // Only the scheme: a data: URL can be megabytes long.
  const std::string scheme = url.substr(0, std::min<std::size_t>(url.find(':'), 32));
  // Text without a colon is cut at 32 bytes too, since find then gives the largest value. Control
  // characters are escaped because the page chose this text.
  core::append_page_log(app, tab_label, "cmd",
                        support::fill(texts::kNewWindowRefused,
                                      {tab_label, support::escape_control_characters(scheme)}));
}

// The message travels as an argument of the script and not as part of its source, so quotes in it
// cannot end a string there. Without a view nothing is shown.
void page_toast(shell::App& app, const std::string& webview_label, std::string_view message) {
  auto view = app.webview(webview_label);
  if (!view) return;
  (void)view->call({.body = texts::kToastScript, .args = {{"message", std::string(message)}}});
}

// The window is shown first, so the panel opens where the user can see it; with no active tab only
// the window appears.
void toggle_ai_panel(shell::App& app) {
  show_main_window(app);
  if (auto view = primary_active_tab_webview(app)) (void)view->eval(texts::kToggleAiScript);
}

// Moves to the nearest step beyond the current level, which need not be a step itself; the search
// relies on ZOOM_STEPS rising. The margin of 0.001 absorbs rounding: at 1.1, In looks for a step
// above 1.101 and so does not pick 1.1 again.
double next_zoom(double cur, ZoomDirection dir) {
  switch (dir) {
    case ZoomDirection::Reset: return 1.0;
    case ZoomDirection::In:
      for (double step : ZOOM_STEPS)
        if (step > cur + 0.001) return step;
      // Beyond the last step the level stays at the end of the scale; Out does the same at the
      // lower end.
      return ZOOM_STEPS.back();
    // Walks from the largest step down, so the first one below the current level is the nearest.
    case ZoomDirection::Out:
      for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
        if (*it < cur - 0.001) return *it;
      return ZOOM_STEPS.front();
  }
  // Reached only by a value that is none of the three directions.
  return 1.0;
}

double zoom_level(const shell::App& app, const std::string& tab_label) {
  auto& state = app.state<CommandState>();
  std::lock_guard lock(state.zoom_mu);
  auto it = state.zoom.find(tab_label);
  return it == state.zoom.end() ? 1.0 : it->second;
}

// Without this a later tab with the same label would take over the old level in the map and step
// on from it.
void forget_zoom_level(const shell::App& app, const std::string& tab_label) {
  auto& state = app.state<CommandState>();
  std::lock_guard lock(state.zoom_mu);
  state.zoom.erase(tab_label);
}

}  // namespace tabs
