/*
 * Follows each download from the engine's first report to a file in the download folder, telling
 * the tab about it on the way. Events enter through on_download_event: a start must pass the
 * DownloadGate, the body is then written to a private folder of its own, and place moves it under
 * a free name once it is whole. While a download or a burst of refusals is open, a tick re-arms
 * itself to refresh cards, cancel what stalls or runs too long and report refusals. All of this
 * shares one DownloadState per app, used without a lock on the main thread, except for the three
 * hooks under hooks_mu. start_downloads has to run before any download, since it empties the
 * folder that unfinished bodies are written to.
 */
#include "tabs/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/log.h"
#include "core/page_log.h"
#include "platform/user_dirs.h"
#include "support/bidi.h"
#include "support/env.h"
#include "support/fill.h"
#include "support/main_thread.h"
#include "support/url.h"
#include "tabs/open_bounds.h"
#include "tabs/page_commands.h"
#include "tabs/tab_model.h"
#include "tabs/tab_operations.h"

namespace tabs {
namespace fs = std::filesystem;
namespace {

// ---- state, main thread only ----------------------------------------------------------------

struct Active {
  // The tab that is told and counted, which is the opener when the download began in a tab opened
  // for it alone.
  std::string tab;
  std::string window;
  std::string host;
  std::string name;
  // Empty until the name is known and a folder for the body exists; the tick, finished and
  // remove_staged all read emptiness as "nothing staged yet".
  fs::path staged;
  // The size announced with the name, if there was one; without it the cap can be applied only to
  // the bytes as they arrive.
  std::optional<std::uint64_t> expected;
  std::uint64_t received = 0;
  DownloadClock::time_point started;
  DownloadClock::time_point last_progress;
  // Set once, by cancel_with. The entry stays in the active map after that, until the engine
  // reports the end, and failed then gives this reason instead of the engine's.
  std::optional<std::string> cancel_reason;
};

// What a finished card's buttons need: the file, and the one tab allowed to ask for it.
struct Done {
  std::string tab;
  fs::path file;
};

// The map of finished downloads is ordered by id, so going over this number drops the lowest id
// first; the buttons on that card then do nothing.
constexpr std::size_t kFinishedKept = 32;
constexpr const char* kNoPress = "press";
constexpr const char* kTooMany = "many";

// One per app, made by app.state. Entries in active leave only on Finished or Failed, so a
// cancelled download still counts towards the limits until the engine confirms its end.
struct DownloadState {
  DownloadGate gate;
  BlockedBursts refusals;
  std::set<std::pair<std::string, std::string>> refusal_keys;  // (tab, kind) with a burst
  std::map<std::uint64_t, Active> active;
  std::map<std::uint64_t, Done> done;
  // From an opened tab to the tab that opened it, kept until the opened tab commits a page or is
  // forgotten.
  std::map<std::string, std::string> openers;
  // When each tab last had a burst's line outside its ration of log lines.
  std::map<std::string, DownloadClock::time_point> burst_lines;
  // True from arming until the tick begins, so that several downloads starting together share one
  // pending tick.
  bool tick_armed = false;

  // Any thread.
  std::mutex hooks_mu;
  std::function<DownloadClock::time_point()> clock;
  std::optional<fs::path> folder;
  std::function<void(shell::App&)> scheduler;
};

DownloadState& state_of(const shell::App& app) { return app.state<DownloadState>(); }

// The hook is copied under the lock and called after it is released, so a clock that sets a hook
// itself cannot deadlock.
DownloadClock::time_point now(const shell::App& app) {
  auto& state = state_of(app);
  std::function<DownloadClock::time_point()> clock;
  {
    std::lock_guard lock(state.hooks_mu);
    clock = state.clock;
  }
  return clock ? clock() : DownloadClock::now();
}

// Asks for one tick and does nothing while one is pending. A custom scheduler must lead to a
// tick_downloads call, because only that clears the flag; without it no later tick would be armed.
void arm_tick(shell::App& app) {
  auto& state = state_of(app);
  if (state.tick_armed) return;
  state.tick_armed = true;
  std::function<void(shell::App&)> custom;
  {
    std::lock_guard lock(state.hooks_mu);
    custom = state.scheduler;
  }
  if (custom) {
    custom(app);
    return;
  }
  shell::App* handle = &app;
  // When the post is refused the flag is taken back, so the next call can try again.
  if (!app.post_after(kDownloadTickEvery, [handle] { tick_downloads(*handle); })) state.tick_armed = false;
}

// The host a download came from, for the log: never its path or query, which may carry a token.
std::string source_host(const std::string& url) {
  std::string_view rest = url;
  if (rest.starts_with("data:")) return "data:";
  const bool blob = rest.starts_with("blob:");
  if (blob) rest.remove_prefix(5);
  // A blob address wraps the address of its origin, so with the five characters of "blob:" removed
  // the rest parses as an ordinary one. A blob made by https on example.com is logged as
  // "blob:example.com"; an address without a host gives "?".
  auto parsed = support::Url::parse(std::string(rest));
  const std::string host = parsed && parsed->has_host() ? parsed->host() : std::string("?");
  return blob ? "blob:" + host : host;
}

std::string shown_name(const std::string& name) { return support::isolate(name); }

// Builds the card's buttons as a JSON list of [action, label] pairs. A file that would run as a
// program gets the folder button alone, and open_finished_download applies the same test again,
// whatever the page asks for.
std::string actions_json(bool finished, const std::string& name) {
  if (!finished) return "[]";
  Json actions = Json::array();
  if (!runs_as_program(name)) actions.push_back(Json::array({"file", texts::kDownloadOpenFile}));
  actions.push_back(Json::array({"folder", texts::kDownloadOpenFolder}));
  return actions.dump();
}

void show_card(shell::App& app, const std::string& tab, std::uint64_t id, const std::string& text, const char* kind,
               const std::string& actions = "[]") {
  auto view = app.webview(tab);
  if (!view) return;
  (void)view->call({.body = texts::kDownloadCardScript,
                    .args = {{"key", id}, {"text", text}, {"kind", kind}, {"actions", actions}}});
}

// Leans towards hidden: a window that is gone, or that cannot say whether it is visible, counts as
// out of sight, so the message goes to the desktop too.
bool window_hidden(shell::App& app, const std::string& window_label) {
  auto window = app.window(window_label);
  if (!window) return true;
  return !window->is_visible().value_or(false) || window->is_minimized().value_or(false);
}

// Said in the tab; also on the desktop when the user cannot see the tab's window.
void tell(shell::App& app, const Active& a, std::uint64_t id, const std::string& text, const char* kind,
          const std::string& actions = "[]") {
  show_card(app, a.tab, id, text, kind, actions);
  if (!app.webview(a.tab) || window_hidden(app, a.window)) (void)app.notify(texts::kDownloadsTitle, text);
}

// Removes the whole folder named after the id, not just the body, so anything the engine left
// beside it goes as well. The test for empty keeps remove_all from being handed an empty parent
// path.
void remove_staged(const Active& a) {
  if (a.staged.empty()) return;
  std::error_code ec;
  fs::remove_all(a.staged.parent_path(), ec);
}

fs::path partial_root() { return fs::path(core::app_data_dir()) / kPartialDownloadsFolder; }

// Gives each download an empty folder named after its id, so two bodies of the same name cannot
// meet and the file can carry its final name from the start.
support::Result<fs::path> staging_dir(std::uint64_t id) {
  const fs::path root = partial_root();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return support::Err(ec.message());
  ::chmod(root.c_str(), 0700);
  fs::path dir = root / std::to_string(id);
  // Ids may repeat between runs, so an old folder of this number is cleared first. An error here
  // is not looked at: if the folder is still there, mkdir fails with EEXIST and that is returned.
  fs::remove_all(dir, ec);
  if (::mkdir(dir.c_str(), 0700) != 0) return support::Err(std::strerror(errno));
  return dir;
}

// A copy that never replaces a file: false with EEXIST when the name is taken.
bool copy_new(const fs::path& from, const fs::path& to, int& error) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = errno;
    return false;
  }
  // O_EXCL makes the check for a taken name and the creation one step, so a file that appears in
  // between is not overwritten.
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    error = errno;
    ::close(in);
    return false;
  }
  char buf[64 * 1024];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    // A short write counts as a failure rather than being continued.
    if (n < 0 || ::write(out, buf, static_cast<std::size_t>(n)) != n) {
      error = errno ? errno : EIO;
      ok = false;
      break;
    }
  }
  ::close(in);
  // Some file systems report a failed write only at close, so the copy is not good until this
  // succeeds.
  if (::close(out) != 0 && ok) {
    error = errno;
    ok = false;
  }
  // Reached only after O_EXCL created the target here, so the file removed is this call's own
  // partial copy.
  if (!ok) ::unlink(to.c_str());
  return ok;
}

// Moves the whole body into the folder under its name, or "name (2)" and on when that is taken;
// never over a file that is there, and never with a bit that would let it run.
support::Result<fs::path> place(const fs::path& staged, const fs::path& folder, const std::string& name) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return support::Err(ec.message());
  struct stat st{};
  if (::stat(staged.c_str(), &st) != 0) return support::Err(std::strerror(errno));
  // Masks out the execute and special bits, so 0755 becomes 0644. It has to come before the link:
  // a hard link shares the file's mode, and the name would otherwise appear in the folder while
  // still executable.
  if (::chmod(staged.c_str(), st.st_mode & 0666) != 0) return support::Err(std::strerror(errno));
  // For "a.pdf" the tries are "a.pdf", "a (2).pdf", "a (3).pdf" and so on to 9999; a taken name
  // moves on to the next, and any other error from the copy ends the search.
  for (int n = 1; n <= 9999; ++n) {
    fs::path target = folder / (n == 1 ? name : numbered_name(name, n));
    // A link fails when the name exists, where a rename would replace the file. The body then has
    // two names until finished calls remove_staged, which drops the staged one.
    if (::link(staged.c_str(), target.c_str()) == 0) return target;
    int error = errno;
    if (error == EEXIST) continue;
    // Another file system, or one without hard links.
    if (copy_new(staged, target, error)) return target;
    if (error == EEXIST) continue;
    return support::Err(std::strerror(error));
  }
  return support::Err("no free name");
}

// Percent-encodes the path byte by byte, so UTF-8 names work without decoding: a space, 0x20,
// becomes "%20". The cast to unsigned matters because a negative char would index outside kHex.
std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char ch : path.string()) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Cancels at once, but shows a card only when refused() answers true, with a count of 1. The key
// then joins refusal_keys, and from there the tick updates the count and writes the log line.
void refuse(shell::App& app, std::uint64_t id, const std::string& tab, const char* kind) {
  app.download_cancel(id);
  auto& state = state_of(app);
  const std::string key = tab + "\x1f" + kind;
  if (state.refusals.refused(key, now(app))) {
    state.refusal_keys.insert({tab, kind});
    const char* toast = kind == std::string_view(kNoPress) ? texts::kDownloadsBlockedToast
                                                           : texts::kDownloadsTooManyToast;
    if (auto view = app.webview(tab))
      (void)view->call({.body = texts::kBlockedCardScript,
                        .args = {{"key", std::string("blocked-") + kind}, {"text", support::fill(toast, {"1"})}}});
    arm_tick(app);
  }
}

// The later of two times, where a missing one gives way to the other; nothing only when both are
// missing.
std::optional<DownloadClock::time_point> latest(std::optional<DownloadClock::time_point> a,
                                                std::optional<DownloadClock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// After the engine's call that reported the download: the tab goes, and the one in front before
// it came back; a window's last tab stays.
void close_blank_tab(shell::App& app, const std::string& tab_label) {
  // Everything is looked up again by label when the posted call runs, since the tab may by then be
  // closed, moved to another window or be the last one left.
  shell::App* handle = &app;
  (void)app.post([handle, tab_label] {
    auto view = handle->webview(tab_label);
    if (!view) return;
    const std::string window = view->window_label();
    auto entry = window_tabs(*handle, window);
    const auto index = tab_index_of(*handle, window, tab_label);
    if (!entry || !index || entry->tabs.size() < 2) return;
    close_tab(*handle, window, *index);
  });
}

// Decides whether a download may go on. Web views that are not tabs are cancelled and logged; for
// tabs, the gate is asked once per download, because a grant uses up part of the press's
// allowance.
void started(shell::App& app, const shell::DownloadEvent& e) {
  auto& state = state_of(app);
  auto view = e.webview_label.empty() ? nullptr : app.webview(e.webview_label);
  const bool tab = view && tab_index_of(app, view->window_label(), e.webview_label).has_value();
  if (!tab) {
    app.download_cancel(e.id);
    core::append_log("download",
                     support::fill(texts::kDownloadNotOursLog, {e.webview_label.empty() ? "?" : e.webview_label}));
    return;
  }
  // The page stays: a bar for a departure that turned into a download would run on.
  (void)view->eval(texts::kEndLeavingScript);
  auto press = view->last_user_input();
  auto follow_up = view->last_follow_up();
  // A tab opened for the download alone (a link with a target, window.open) has no page to tell
  // anything in: the page that opened it is told, counts for it, and gets the user back.
  std::string told = e.webview_label;
  std::shared_ptr<shell::WebView> told_view = view;
  // The user's click happened in the opener, so the new tab has no press of its own to show.
  // Taking the later time of the two also honours a press made in the new tab itself.
  if (auto opener = state.openers.find(e.webview_label); opener != state.openers.end())
    if (auto by = app.webview(opener->second)) {
      press = latest(press, by->last_user_input());
      follow_up = latest(follow_up, by->last_follow_up());
      told = opener->second;
      told_view = by;
      close_blank_tab(app, e.webview_label);
    }
  std::size_t of_tab = 0;
  // Counts by the tab that is told, so downloads sent through several opened tabs all weigh on the
  // page that opened them.
  for (const auto& [id, a] : state.active) of_tab += a.tab == told;
  const auto at = now(app);
  switch (state.gate.ask(told, press, follow_up, of_tab, state.active.size(), at)) {
    case DownloadVerdict::NoPress: refuse(app, e.id, told, kNoPress); return;
    case DownloadVerdict::TooMany: refuse(app, e.id, told, kTooMany); return;
    case DownloadVerdict::Granted: break;
  }
  Active a;
  a.tab = told;
  a.window = told_view->window_label();
  a.host = source_host(e.url);
  a.name = kDefaultDownloadName;
  a.started = a.last_progress = at;
  // Entered with the default name and no staged path; name_known fills both in. A refused download
  // never gets here, which is how later events recognise it.
  state.active.emplace(e.id, std::move(a));
  arm_tick(app);
}

// The first reason wins, so a stall noticed after the size cap does not change what the user is
// told. The entry is left for the engine's final event to remove.
void cancel_with(shell::App& app, std::uint64_t id, Active& a, std::string reason) {
  if (a.cancel_reason) return;
  a.cancel_reason = std::move(reason);
  app.download_cancel(id);
}

std::string cap_reason() { return support::fill(texts::kReasonTooLarge, {size_text(kDownloadCapBytes)}); }

void name_known(shell::App& app, const shell::DownloadEvent& e, Active& a) {
  a.name = safe_download_name(e.suggested_name);
  a.expected = e.expected_bytes;
  // An announced size over the cap is turned down before a folder is made or a byte is written.
  if (a.expected && *a.expected > kDownloadCapBytes) {
    cancel_with(app, e.id, a, cap_reason());
    return;
  }
  auto dir = staging_dir(e.id);
  if (!dir) {
    cancel_with(app, e.id, a, support::fill(texts::kReasonNotSaved, {support::isolate(dir.error())}));
    return;
  }
  // Set before the engine is told the path, so that if download_write_to fails, failed can still
  // find the folder and remove it.
  a.staged = *dir / a.name;
  if (auto set = app.download_write_to(e.id, a.staged.string()); !set) {
    cancel_with(app, e.id, a, support::fill(texts::kReasonNotSaved, {support::isolate(set.error())}));
    return;
  }
  show_card(app, a.tab, e.id, support::fill(texts::kDownloadStarted, {shown_name(a.name)}), "busy");
}

// Runs once the engine has the whole body. Success and failure both pass through remove_staged
// after place, so no staged copy outlives the entry.
void finished(shell::App& app, const shell::DownloadEvent& e, Active& a) {
  auto& state = state_of(app);
  a.received = std::max(a.received, e.received);
  support::Result<fs::path> placed = support::Err("");
  // Checked again here because a body of unknown size may pass the cap without a progress event
  // that shows it.
  if (a.received > kDownloadCapBytes) {
    placed = support::Err(cap_reason());
  } else if (a.staged.empty()) {
    placed = support::Err(support::fill(texts::kReasonNotSaved, {"?"}));
  } else {
    placed = place(a.staged, download_folder(app), a.name);
    if (!placed) placed = support::Err(support::fill(texts::kReasonNotSaved, {support::isolate(placed.error())}));
  }
  remove_staged(a);
  if (!placed) {
    core::append_log("download", support::fill(texts::kDownloadFailedLog,
                                               {a.name, std::to_string(a.received), a.host, placed.error()}));
    tell(app, a, e.id, support::fill(texts::kDownloadFailed, {shown_name(a.name), placed.error()}), "error");
    return;
  }
  const fs::path file = *placed;
  core::append_log("download",
                   support::fill(texts::kDownloadSavedLog, {file.filename().string(), std::to_string(a.received),
                                                            a.host, file.parent_path().string()}));
  // Recorded before the card with its buttons is shown, under the same tab that gets the card, so
  // a click finds its entry.
  state.done[e.id] = {a.tab, file};
  while (state.done.size() > kFinishedKept) state.done.erase(state.done.begin());
  const std::string name = file.filename().string();
  tell(app, a, e.id,
       support::fill(texts::kDownloadDone, {shown_name(name), support::isolate(file.parent_path().string())}), "ok",
       actions_json(true, name));
}

// The reason is picked in order: the one this program cancelled with, then a cancellation from
// elsewhere, then the engine's own error text.
void failed(shell::App& app, const shell::DownloadEvent& e, Active& a) {
  remove_staged(a);
  std::string reason = a.cancel_reason ? *a.cancel_reason
                       : e.cancelled   ? std::string(texts::kReasonCancelled)
                                       : support::fill(texts::kReasonNetwork, {support::isolate(e.error)});
  core::append_log("download",
                   support::fill(texts::kDownloadFailedLog,
                                 {a.name, std::to_string(std::max(a.received, e.received)), a.host, reason}));
  tell(app, a, e.id, support::fill(texts::kDownloadFailed, {shown_name(a.name), reason}), "error");
}

}  // namespace

// Steps by 1024 and picks the unit before rounding: 1536 bytes is 1.5 and shows as 2 kilobytes,
// 1572864 bytes shows as 1.5 megabytes, and 1048575 bytes, just under a megabyte, shows as 1024
// kilobytes.
std::string size_text(std::uint64_t bytes) {
  char buf[32];
  if (bytes < 1024) return support::fill(texts::kBytes, {std::to_string(bytes)});
  const double kb = static_cast<double>(bytes) / 1024;
  if (kb < 1024) {
    std::snprintf(buf, sizeof buf, "%.0f", kb);
    return support::fill(texts::kKilobytes, {buf});
  }
  const double mb = kb / 1024;
  if (mb < 1024) {
    std::snprintf(buf, sizeof buf, "%.1f", mb);
    return support::fill(texts::kMegabytes, {buf});
  }
  std::snprintf(buf, sizeof buf, "%.1f", mb / 1024);
  return support::fill(texts::kGigabytes, {buf});
}

// ---- the gate -------------------------------------------------------------------------------

DownloadVerdict DownloadGate::ask(const std::string& page, std::optional<DownloadClock::time_point> last_press,
                                  std::optional<DownloadClock::time_point> follow_up, std::size_t page_active,
                                  std::size_t all_active, DownloadClock::time_point now) {
  // A time later than now does not count as recent, and one exactly kDownloadAfterActFor old still
  // does.
  auto recent = [&](std::optional<DownloadClock::time_point> t) {
    return t && *t <= now && now - *t <= kDownloadAfterActFor;
  };
  // A request counts only for a press there was: it is what that press set off.
  if (!last_press || !(recent(last_press) || (recent(follow_up) && *follow_up >= *last_press)))
    return DownloadVerdict::NoPress;
  // Tested before the page's record is touched, so a refusal for too many at once does not use up
  // the press's allowance.
  if (page_active >= kDownloadsAtOncePerTab || all_active >= kDownloadsAtOnce) return DownloadVerdict::TooMany;
  Page& p = pages_[page];
  // A press is known by its time: a new time starts a fresh allowance, while follow-ups of the
  // same press go on drawing from the old one. With two grants already given, a third request from
  // that press is measured against 2, not 0.
  if (p.press != last_press) {
    p.press = last_press;
    p.granted = 0;
  }
  if (p.granted >= kDownloadsPerAct) return DownloadVerdict::TooMany;
  ++p.granted;
  return DownloadVerdict::Granted;
}

// ---- the manager ----------------------------------------------------------------------------

fs::path download_folder(const shell::App& app) {
  {
    auto& state = state_of(app);
    std::lock_guard lock(state.hooks_mu);
    if (state.folder) return *state.folder;
  }
  // The test folder comes first, then the user's configured one, then "Downloads" under HOME, or
  // under the current directory when HOME is missing or empty.
  if (auto named = platform::user_download_dir()) return *named;
  const auto home = support::env_text("HOME");
  return fs::path(home && !home->empty() ? *home : ".") / "Downloads";
}

void start_downloads(shell::App& app) {
  support::assert_main_thread("tabs::start_downloads");
  // A run that ended during a download left its body here; the engine's own leftovers of one
  // (a ".wkdownload" beside it) are in the same folder.
  std::error_code ec;
  std::size_t cleared = 0;
  // A missing folder sets ec and yields an empty range, so a first run clears nothing and logs
  // nothing.
  for (const auto& entry : fs::directory_iterator(partial_root(), ec)) {
    std::error_code rm;
    fs::remove_all(entry.path(), rm);
    ++cleared;
  }
  if (cleared) core::append_log("download", support::fill(texts::kPartialsCleared, {std::to_string(cleared)}));
  shell::App* handle = &app;
  app.set_download_handler([handle](const shell::DownloadEvent& e) { on_download_event(*handle, e); });
}

// The single entry for engine events. Started makes the entry, the others need it, and finished
// and failed work on a reference into the map, so the erase must follow them.
void on_download_event(shell::App& app, const shell::DownloadEvent& e) {
  support::assert_main_thread("tabs::on_download_event");
  auto& state = state_of(app);
  using K = shell::DownloadEventKind;
  if (e.kind == K::Started) {
    started(app, e);
    return;
  }
  auto it = state.active.find(e.id);
  if (it == state.active.end()) {
    // Refused at its start: whatever the engine still says of it must not write anything.
    if (e.kind == K::NameKnown) app.download_cancel(e.id);
    return;
  }
  Active& a = it->second;
  switch (e.kind) {
    case K::NameKnown: name_known(app, e, a); break;
    case K::Progress:
      // Only growth counts as progress; an event repeating the same number leaves last_progress
      // alone, and the stall limit keeps running.
      if (e.received > a.received) {
        a.received = e.received;
        a.last_progress = now(app);
      }
      if (a.received > kDownloadCapBytes) cancel_with(app, e.id, a, cap_reason());
      break;
    case K::Finished:
      finished(app, e, a);
      state.active.erase(it);
      break;
    case K::Failed:
      failed(app, e, a);
      state.active.erase(it);
      break;
    case K::Started: break;
  }
}

void tick_downloads(shell::App& app) {
  support::assert_main_thread("tabs::tick_downloads");
  auto& state = state_of(app);
  // Cleared first, so that the arm_tick at the end can arm the next tick instead of finding this
  // one still marked as pending.
  state.tick_armed = false;
  const auto at = now(app);
  for (auto& [id, a] : state.active) {
    // Already cancelled and waiting for the engine's last word; cancelling again or showing
    // progress would contradict the reason given.
    if (a.cancel_reason) continue;
    // Counted from the start while no byte has come, as started sets both times alike. This and
    // the longest time apply even before a name is known, since the check for a staged path comes
    // after them.
    if (at - a.last_progress >= kDownloadStallAfter) {
      cancel_with(app, id, a, texts::kReasonStalled);
      continue;
    }
    if (at - a.started >= kDownloadLongest) {
      cancel_with(app, id, a, texts::kReasonTooLong);
      continue;
    }
    if (a.staged.empty()) continue;
    const std::string name = shown_name(a.name);
    const std::string text = a.expected ? support::fill(texts::kDownloadProgress,
                                                        {name, size_text(a.received), size_text(*a.expected)})
                                        : support::fill(texts::kDownloadProgressUnknown, {name, size_text(a.received)});
    show_card(app, a.tab, id, text, "busy");
  }
  // Each open burst has one of three ends here: no report drops the key, a finished one is shown,
  // logged and dropped, and one still running has its card updated and stays for the next tick.
  for (auto it = state.refusal_keys.begin(); it != state.refusal_keys.end();) {
    const auto& [tab, kind] = *it;
    const auto report = state.refusals.check(tab + "\x1f" + kind, at);
    if (!report) {
      it = state.refusal_keys.erase(it);
      continue;
    }
    const bool no_press = kind == kNoPress;
    const std::string count = std::to_string(report->blocked);
    if (auto view = app.webview(tab))
      (void)view->call(
          {.body = texts::kBlockedCardScript,
           .args = {{"key", "blocked-" + kind},
                    {"text", support::fill(no_press ? texts::kDownloadsBlockedToast : texts::kDownloadsTooManyToast,
                                           {count})}}});
    if (report->over) {
      // A burst's line is written whatever the page's ration; more than one a minute only as it allows.
      const std::string line = support::fill(no_press ? texts::kDownloadsBlockedLog : texts::kDownloadsTooManyLog,
                                             {tab, count});
      auto last = state.burst_lines.find(tab);
      // The first line for a tab, or one at least kBurstLongest after the last, goes straight to
      // the log; closer ones pass through append_page_log and its ration. The erase below must
      // stay last, since tab and kind refer into the set's element.
      if (last == state.burst_lines.end() || at - last->second >= kBurstLongest) {
        state.burst_lines[tab] = at;
        core::append_log("download", line);
      } else {
        core::append_page_log(app, tab, "download", line);
      }
      it = state.refusal_keys.erase(it);
      continue;
    }
    ++it;
  }
  // With nothing open the ticking stops, and the next start or refusal arms it again.
  if (!state.active.empty() || !state.refusal_keys.empty()) arm_tick(app);
}

// Opens a finished file or its folder for a card's button. The id comes from the page, so it must
// belong to that same tab, and a recent press must stand behind the call; otherwise nothing
// happens.
void open_finished_download(shell::App& app, const std::string& tab_label, std::uint64_t id, bool folder) {
  support::assert_main_thread("tabs::open_finished_download");
  auto& state = state_of(app);
  auto it = state.done.find(id);
  if (it == state.done.end() || it->second.tab != tab_label) return;
  auto view = app.webview(tab_label);
  if (!view) return;
  const auto never = DownloadClock::time_point::min();
  const auto press = view->last_user_input().value_or(never);
  const auto at = now(app);
  // The click on the card's button is that press; a page cannot open files by itself.
  if (press == never || press > at || at - press > kDownloadAfterActFor) return;
  const fs::path& file = it->second.file;
  // A program or script opens its folder even when the file itself was asked for.
  const bool only_folder = folder || runs_as_program(file.filename().string());
  std::error_code ec;
  // A file moved or deleted since is passed over silently.
  if (!fs::exists(only_folder ? file.parent_path() : file, ec)) return;
  const std::string uri = file_uri(only_folder ? file.parent_path() : file);
  if (auto opened = app.open_uri(uri); !opened)
    report_open_result(app, tab_label, only_folder ? texts::kDownloadOpenFolder : texts::kDownloadOpenFile,
                       opened.error());
}

void note_tab_opener(const shell::App& app, const std::string& tab_label, const std::string& opener_label) {
  state_of(app).openers[tab_label] = opener_label;
}

// Once a tab shows a page of its own it has somewhere to tell things, so its downloads must stand
// on its own presses and no longer borrow the opener's.
void note_download_tab_committed(const shell::App& app, const std::string& tab_label) {
  state_of(app).openers.erase(tab_label);
}

void forget_tab_downloads(shell::App& app, const std::string& tab_label) {
  support::assert_main_thread("tabs::forget_tab_downloads");
  auto& state = state_of(app);
  // What it has on its way goes on: the end is told on the desktop instead.
  state.gate.forget(tab_label);
  state.openers.erase(tab_label);
  state.burst_lines.erase(tab_label);
}

// An empty function brings back the real clock.
void set_download_clock_for_tests(const shell::App& app, std::function<DownloadClock::time_point()> clock) {
  auto& state = state_of(app);
  std::lock_guard lock(state.hooks_mu);
  state.clock = std::move(clock);
}

void set_download_folder_for_tests(const shell::App& app, std::optional<fs::path> folder) {
  auto& state = state_of(app);
  std::lock_guard lock(state.hooks_mu);
  state.folder = std::move(folder);
}

// An empty function brings back the posted timer. A change applies from the next arming; a tick
// already pending keeps the way it was scheduled.
void set_download_tick_scheduler(const shell::App& app, std::function<void(shell::App&)> scheduler) {
  auto& state = state_of(app);
  std::lock_guard lock(state.hooks_mu);
  state.scheduler = std::move(scheduler);
}

}  // namespace tabs
