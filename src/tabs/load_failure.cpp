#include "tabs/load_failure.h"

#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/page_log.h"
#include "core/services.h"
#include "support/bidi.h"
#include "support/fill.h"
#include "support/markup.h"
#include "support/url.h"
#include "tabs/page_commands.h"
#include "tabs/tab_model.h"

namespace tabs {
namespace {

using Kind = shell::LoadFailureKind;

struct Seen {
  Kind kind;
  std::string url;
};

using Clock = std::chrono::steady_clock;

// What the tab's filter last refused, and whether the tab has shown a page of the server.
struct Refusals {
  std::string origin;
  Clock::time_point at{};
  std::optional<Clock::time_point> toasted;
  bool has_page = false;
};

struct FailureState {
  std::mutex mu;  // guards the three maps; `ended` is the main thread's
  std::map<std::string, Seen> last_failures;
  std::map<std::string, Refusals> refusals;
  std::map<std::string, Clock::time_point> card_shown;
  // The tabs whose process ended since the last line, by reason; the line is written once the
  // engine has told them all.
  std::map<shell::ProcessEndReason, std::vector<std::string>> ended;
};

std::string html_escape(std::string_view text) { return support::escape_markup(text); }

const char* reason_text(Kind kind) {
  switch (kind) {
    case Kind::NameLookup: return texts::kReasonNameLookup;
    case Kind::Refused: return texts::kReasonRefused;
    case Kind::Reset: return texts::kReasonReset;
    case Kind::TimedOut: return texts::kReasonTimedOut;
    case Kind::Tls: return texts::kReasonTls;
    case Kind::Stopped: return texts::kReasonOutside;
    case Kind::Other: break;
  }
  return texts::kReasonOther;
}

// Queries may carry more than the log needs to know.
std::string address_for_log(const std::string& url) {
  auto parsed = support::Url::parse(url);
  if (!parsed) return "?";
  return parsed->origin() + parsed->path();
}

const char* end_code(shell::ProcessEndReason reason) {
  switch (reason) {
    case shell::ProcessEndReason::Crashed: return "crashed";
    case shell::ProcessEndReason::Memory: return "memory";
    case shell::ProcessEndReason::Other: break;
  }
  return "ended";
}

const char* end_text(shell::ProcessEndReason reason) {
  switch (reason) {
    case shell::ProcessEndReason::Crashed: return texts::kEndCrashed;
    case shell::ProcessEndReason::Memory: return texts::kEndMemory;
    case shell::ProcessEndReason::Other: break;
  }
  return texts::kEndOther;
}

void write_process_end_lines(shell::App& app) {
  for (const auto& [reason, labels] : std::exchange(app.state<FailureState>().ended, {})) {
    std::string list;
    for (const auto& label : labels) list += (list.empty() ? "" : "، ") + label;
    core::append_log(texts::kProcessEndTag, support::fill(texts::kProcessEnded, {list, end_text(reason)}));
  }
}

}  // namespace

std::string process_end_document(shell::ProcessEndReason reason, std::string_view home) {
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">"
             "<meta name=\"qel-load-failed\" content=\"") +
         end_code(reason) + "\"><meta name=\"qel-home\" content=\"" + html_escape(home) + "\"><title>" +
         texts::kProcessEndTitle + "</title></head><body></body></html>\n";
}

std::string on_tab_process_ended(shell::App& app, const std::string& tab_label, shell::ProcessEndReason reason) {
  const auto now = Clock::now();
  auto& state = app.state<FailureState>();
  if (state.ended.empty()) {
    shell::App* handle = &app;
    // Without the loop the program is ending: no line.
    (void)app.post([handle] { write_process_end_lines(*handle); });
  }
  state.ended[reason].push_back(tab_label);
  {
    std::lock_guard lock(state.mu);
    // A page of the server since, or a while: the card comes again; its own process dying at
    // once would only start the next one.
    auto it = state.card_shown.find(tab_label);
    if (it != state.card_shown.end() && now - it->second < kProcessEndCardAgain) return {};
    state.card_shown[tab_label] = now;
  }
  return process_end_document(reason, core::start_url().href());
}

std::string_view load_failure_code(Kind kind) {
  switch (kind) {
    case Kind::NameLookup: return "name";
    case Kind::Refused: return "refused";
    case Kind::Reset: return "reset";
    case Kind::TimedOut: return "timeout";
    case Kind::Tls: return "tls";
    case Kind::Stopped: return "outside";
    case Kind::Other: break;
  }
  return "other";
}

std::string load_failure_document(Kind kind) {
  return std::string(
             "<!DOCTYPE html>\n<html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">"
             "<meta name=\"qel-load-failed\" content=\"") +
         std::string(load_failure_code(kind)) + "\"></head><body></body></html>\n";
}

std::string outside_document(std::string_view origin) {
  return "<!DOCTYPE html>\n<html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">"
         "<meta name=\"qel-load-failed\" content=\"outside\"><meta name=\"qel-refused-origin\" content=\"" +
         html_escape(origin) + "\"></head><body></body></html>\n";
}

void note_refused_navigation(shell::App& app, const std::string& tab_label, const std::string& origin) {
  const auto now = Clock::now();
  bool toast = false;
  {
    auto& state = app.state<FailureState>();
    std::lock_guard lock(state.mu);
    Refusals& r = state.refusals[tab_label];
    r.origin = origin;
    r.at = now;
    // A tab without a page has no page layer to show a toast in: the stopped load says it instead.
    toast = r.has_page && (!r.toasted || now - *r.toasted >= kOutsideToastEvery);
    if (toast) r.toasted = now;
  }
  if (toast) page_toast(app, tab_label, support::fill(texts::kOutsideToast, {support::isolate(origin)}));
}

void note_page_committed(const shell::App& app, const std::string& tab_label) {
  auto& state = app.state<FailureState>();
  std::lock_guard lock(state.mu);
  state.card_shown.erase(tab_label);
  state.last_failures.erase(tab_label);
  state.refusals[tab_label].has_page = true;
}

std::string load_failure_log_line(const shell::App& app, const std::string& tab_label,
                                  const shell::LoadFailure& failure) {
  {
    auto& state = app.state<FailureState>();
    std::lock_guard lock(state.mu);
    auto [it, fresh] = state.last_failures.try_emplace(tab_label, Seen{failure.kind, failure.url});
    if (!fresh) {
      if (it->second.kind == failure.kind && it->second.url == failure.url) return {};
      it->second = {failure.kind, failure.url};
    }
  }
  return support::fill(texts::kLoadFailed,
                       {tab_label, reason_text(failure.kind), address_for_log(failure.url), failure.message});
}

void forget_load_failure(const shell::App& app, const std::string& tab_label) {
  auto& state = app.state<FailureState>();
  std::lock_guard lock(state.mu);
  state.card_shown.erase(tab_label);
  state.last_failures.erase(tab_label);
  state.refusals.erase(tab_label);
}

std::string on_tab_load_failed(shell::App& app, const std::string& tab_label, const std::string& window_label,
                               const shell::LoadFailure& failure) {
  std::string outside;
  if (failure.kind == Kind::Stopped) {
    // Only a redirect that the filter just refused; and a tab with a page of its own keeps it
    // (its toast said why).
    auto& state = app.state<FailureState>();
    std::lock_guard lock(state.mu);
    auto it = state.refusals.find(tab_label);
    if (it == state.refusals.end() || it->second.has_page || Clock::now() - it->second.at > kRefusalFresh) return {};
    outside = it->second.origin;
  }
  if (auto line = load_failure_log_line(app, tab_label, failure); !line.empty())
    core::append_page_log(app, tab_label, texts::kLoadFailTag, line);
  // No page, so no page title: the tab shows the title of an untitled page and stops loading.
  handle_tab_title(app, tab_label, window_label, "");
  return failure.kind == Kind::Stopped ? outside_document(outside) : load_failure_document(failure.kind);
}

}  // namespace tabs
