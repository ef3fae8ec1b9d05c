/*
 * Turns a failed request into the one text that is shown or logged. A transport failure has its
 * description searched for keywords, group by group, and the hint of the first group that matches
 * goes in front of the raw description. A status failure gives its code and, when the body holds
 * one, the server's own reason. Any other failure passes through unchanged.
 */
#include "core/request_errors.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/link_texts.h"
#include "support/utf8.h"

namespace core {
namespace {

struct HintGroup {
  // Matched against lower-cased text, so a keyword with a capital letter would never be found.
  std::array<std::string_view, 4> keywords;  // empty entries unused
  const char* hint;
};

// Checked in this order: a description that holds words of two groups takes the earlier one.
const std::array<HintGroup, 9> kHintGroups = {{
    // The client's own refusals first: the origin of a redirect may hold any of the words below.
    {{kRedirectedAway}, link_texts::kHintRedirectedAway},
    {{kReplyTooLarge}, link_texts::kHintReplyTooLarge},
    {{"operation too slow"}, link_texts::kHintTooSlow},
    {{"no tls backend", "unknown scheme"}, link_texts::kHintTlsBackend},
    {{"dns", "resolve", "lookup"}, link_texts::kHintNotFound},
    {{"timed out", "timeout"}, link_texts::kHintTimeout},
    {{"refused"}, link_texts::kHintRefused},
    {{"certificate", "handshake", "tls", "ssl"}, link_texts::kHintCertificate},
    {{"unreachable", "connection reset", "aborted"}, link_texts::kHintConnectionLost},
}};

// "DNS lookup timed out" holds words of two groups; the name group stands before the timeout
// group, so it gets kHintNotFound.
const char* hint_for(const std::string& raw) {
  const std::string lower = support::ascii_lower(raw);
  for (const auto& group : kHintGroups) {
    for (auto keyword : group.keywords)
      if (!keyword.empty() && lower.find(keyword) != std::string::npos) return group.hint;
  }
  return nullptr;
}

}  // namespace

std::string server_reason(const RequestFailure& failure) {
  // Empty for a failure that is not a status, so callers need not check the kind first.
  if (failure.kind != RequestFailure::Kind::Status || !support::is_valid_utf8(failure.body)) return {};
  // With exceptions off, a body that is not JSON becomes a discarded value, which the object test
  // below turns away.
  const auto body = nlohmann::json::parse(failure.body, nullptr, false);
  if (!body.is_object()) return {};
  const auto it = body.find("reason");
  if (it == body.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string describe_request_error(const RequestFailure& failure) {
  if (failure.kind == RequestFailure::Kind::Other) return failure.description;
  if (failure.kind == RequestFailure::Kind::Status) {
    const std::string code = std::to_string(failure.status);
    const std::string reason = server_reason(failure);
    return reason.empty() ? "http " + code : "http " + code + " reason=" + reason;
  }
  const char* hint = hint_for(failure.description);
  if (!hint) return "network: " + failure.description;
  return std::string("network: ") + hint + " (" + failure.description + ")";
}

}  // namespace core
