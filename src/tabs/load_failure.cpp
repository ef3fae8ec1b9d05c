#include "tabs/load_failure.h"

#include <map>
#include <mutex>

#include "core/log.h"
#include "support/fill.h"
#include "support/url.h"
#include "tabs/tab_model.h"

namespace tabs {
namespace {

using Kind = shell::LoadFailureKind;

struct Seen {
  Kind kind;
  std::string url;
};

std::mutex g_seen_mu;
std::map<std::string, Seen>& last_failures() {
  static std::map<std::string, Seen> seen;
  return seen;
}

const char* reason_text(Kind kind) {
  switch (kind) {
    case Kind::NameLookup: return texts::kReasonNameLookup;
    case Kind::Refused: return texts::kReasonRefused;
    case Kind::Reset: return texts::kReasonReset;
    case Kind::TimedOut: return texts::kReasonTimedOut;
    case Kind::Tls: return texts::kReasonTls;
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

}  // namespace

std::string_view load_failure_code(Kind kind) {
  switch (kind) {
    case Kind::NameLookup: return "name";
    case Kind::Refused: return "refused";
    case Kind::Reset: return "reset";
    case Kind::TimedOut: return "timeout";
    case Kind::Tls: return "tls";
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

std::string load_failure_log_line(const std::string& tab_label, const shell::LoadFailure& failure) {
  {
    std::lock_guard lock(g_seen_mu);
    auto [it, fresh] = last_failures().try_emplace(tab_label, Seen{failure.kind, failure.url});
    if (!fresh) {
      if (it->second.kind == failure.kind && it->second.url == failure.url) return {};
      it->second = {failure.kind, failure.url};
    }
  }
  return support::fill(texts::kLoadFailed,
                       {tab_label, reason_text(failure.kind), address_for_log(failure.url), failure.message});
}

void forget_load_failure(const std::string& tab_label) {
  std::lock_guard lock(g_seen_mu);
  last_failures().erase(tab_label);
}

std::string on_tab_load_failed(shell::App& app, const std::string& tab_label, const std::string& window_label,
                               const shell::LoadFailure& failure) {
  if (auto line = load_failure_log_line(tab_label, failure); !line.empty())
    core::append_log(texts::kLoadFailTag, line);
  // No page, so no page title: the tab shows the title of an untitled page and stops loading.
  handle_tab_title(app, tab_label, window_label, "");
  return load_failure_document(failure.kind);
}

}  // namespace tabs
