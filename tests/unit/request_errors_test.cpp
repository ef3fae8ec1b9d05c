/*
 * Pins the one-line text that describe_request_error makes of a failed request, and the reason
 * that server_reason takes out of a reply. A failure is built as one of three kinds, and the kind
 * decides the path. A status gives "http" and its number, plus the reason if the body holds one; a
 * transport text gets the prefix "network: " and, where a pattern matches, a hint; the caller's
 * own text passes through unchanged.
 */
#include <gtest/gtest.h>

#include "core/link_texts.h"
#include "core/request_errors.h"

namespace {

using core::describe_request_error;
using core::RequestFailure;
namespace link_texts = core::link_texts;

// A reason is added only when the entire body parses as a JSON object whose "reason" is a
// non-empty string. An array, a number or null as the reason, text after the closing brace, or the
// byte 0xff, which is not valid UTF-8, each leave the bare status, so a broken reply still tells
// which status came.
TEST(RequestErrors, StatusFailures) {
  const std::pair<RequestFailure, std::string> cases[] = {
      {RequestFailure::http(403, R"({"reason":"device_revoked"})"), "http 403 reason=device_revoked"},
      {RequestFailure::http(409, R"({"ok":false,"reason":"a b=c"})"), "http 409 reason=a b=c"},
      {RequestFailure::http(500, "<html><body>Oops</body></html>"), "http 500"},
      {RequestFailure::http(401, R"({"reason":""})"), "http 401"},
      {RequestFailure::http(401, R"({"reason":7})"), "http 401"},
      {RequestFailure::http(401, R"({"reason":null})"), "http 401"},
      {RequestFailure::http(404, R"(["reason"])"), "http 404"},
      {RequestFailure::http(400, R"({"reason":"x"} trailing)"), "http 400"},
      {RequestFailure::http(502, ""), "http 502"},
      {RequestFailure::http(403, "{\"reason\":\"\xff\"}"), "http 403"},
  };
  for (const auto& [failure, want] : cases) EXPECT_EQ(describe_request_error(failure), want) << failure.body;
}

// The server's reason is read from the reply alone: a transport failure, or a text of the caller's
// own that reads like a refusal, has none.
TEST(RequestErrors, ServerReasonOnlyFromAStatusReply) {
  // The reason comes back exactly as sent, with the blanks and the newline around no_key kept, so
  // code that compares it must allow for them. An empty result stands both for an empty reason and
  // for none at all.
  const std::pair<RequestFailure, std::string> cases[] = {
      {RequestFailure::http(401, R"({"reason":"  no_key\n"})"), "  no_key\n"},
      {RequestFailure::http(401, R"({"reason":""})"), ""},
      {RequestFailure::http(401, "reason=no_key"), ""},
      {RequestFailure::transport("http 401 reason=no_key"), ""},
      {RequestFailure::other("http 401 reason=no_key"), ""},
  };
  for (const auto& [failure, want] : cases) EXPECT_EQ(core::server_reason(failure), want) << failure.body;
  // The caller's own text is shown as it is.
  EXPECT_EQ(describe_request_error(RequestFailure::other("config not ok: []")), "config not ok: []");
}

// Matching ignores case, as "REFUSED" and "connect Timeout" show, and the order of the patterns
// counts. "Operation timed out; connection refused" fits two of them and must get the timeout
// hint, so that pattern has to be tried before the refused one. The raw text follows the hint in
// brackets; with no match, as for "Weird server reply", it stands alone after the prefix.
TEST(RequestErrors, TransportFailuresTakeTheFirstMatchingHint) {
  const std::string refused = "Failed to connect to 127.0.0.1 port 9: Connection REFUSED";
  const std::pair<std::string, std::string> cases[] = {
      {refused, std::string("network: ") + link_texts::kHintRefused + " (" + refused + ")"},
      {"no TLS backend available",
       std::string("network: ") + link_texts::kHintTlsBackend + " (no TLS backend available)"},
      {"Unknown scheme", std::string("network: ") + link_texts::kHintTlsBackend + " (Unknown scheme)"},
      {"Could not resolve host: x.test",
       std::string("network: ") + link_texts::kHintNotFound + " (Could not resolve host: x.test)"},
      {"DNS lookup failed", std::string("network: ") + link_texts::kHintNotFound + " (DNS lookup failed)"},
      {"Operation timed out; connection refused",
       std::string("network: ") + link_texts::kHintTimeout + " (Operation timed out; connection refused)"},
      {"connect Timeout", std::string("network: ") + link_texts::kHintTimeout + " (connect Timeout)"},
      {"SSL certificate problem: unable to get local issuer certificate",
       std::string("network: ") + link_texts::kHintCertificate +
           " (SSL certificate problem: unable to get local issuer certificate)"},
      {"TLS handshake failed", std::string("network: ") + link_texts::kHintCertificate + " (TLS handshake failed)"},
      {"Network is unreachable",
       std::string("network: ") + link_texts::kHintConnectionLost + " (Network is unreachable)"},
      {"Recv failure: Connection reset by peer",
       std::string("network: ") + link_texts::kHintConnectionLost + " (Recv failure: Connection reset by peer)"},
      {"Weird server reply", "network: Weird server reply"},
      // The client's own refusals come first, whatever words the host's name holds.
      {"redirected to another host: https://ssl-timeout.test",
       std::string("network: ") + link_texts::kHintRedirectedAway +
           " (redirected to another host: https://ssl-timeout.test)"},
      {"reply larger than 64 KiB",
       std::string("network: ") + link_texts::kHintReplyTooLarge + " (reply larger than 64 KiB)"},
      {"Operation too slow. Less than 100 bytes/sec transferred the last 15 seconds",
       std::string("network: ") + link_texts::kHintTooSlow +
           " (Operation too slow. Less than 100 bytes/sec transferred the last 15 seconds)"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(describe_request_error(RequestFailure::transport(raw)), want) << raw;
}

}  // namespace
