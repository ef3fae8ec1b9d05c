// Why a request to a server failed, as the client saw it. It travels typed up to where it is shown
// or logged, and only there becomes its display text (describe_request_error).
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace core {

struct RequestFailure {
  enum class Kind {
    Transport,  // no reply: the client's own description
    Status,     // a reply of 400 or above
    Other,      // anything else on the way (a reply that does not read, an address refused before
                // sending): what `description` says
  };
  Kind kind = Kind::Transport;
  std::string description;  // transport: the HTTP client's own description; other: the whole text
  long status = 0;          // status: the code (400 or above)
  std::string body;         // status: the response body
  // status: the Retry-After header's value when the reply had one (as sent, trimmed).
  std::optional<std::string> retry_after;

  static RequestFailure transport(std::string description) {
    return {Kind::Transport, std::move(description), 0, {}, {}};
  }
  static RequestFailure http(long status, std::string body, std::optional<std::string> retry_after = {}) {
    return {Kind::Status, {}, status, std::move(body), std::move(retry_after)};
  }
  static RequestFailure other(std::string text) { return {Kind::Other, std::move(text), 0, {}, {}}; }

  bool is_transport() const { return kind == Kind::Transport; }
  bool is_status(long code) const { return kind == Kind::Status && status == code; }
};

// A value, or why the request for it failed.
template <class T = void>
using RequestResult = std::expected<T, RequestFailure>;

inline std::unexpected<RequestFailure> Fail(RequestFailure failure) {
  return std::unexpected<RequestFailure>(std::move(failure));
}

// The client's own refusals, worded so that describe_request_error gives them their hints.
inline constexpr const char* kReplyTooLarge = "reply larger than ";             // followed by the limit
inline constexpr const char* kRedirectedAway = "redirected to another host: ";  // followed by its origin

// The server's own word for a refusal: the "reason" of a body that is a JSON object in valid
// UTF-8, as sent; empty when there is none (or it is empty, or not a text).
std::string server_reason(const RequestFailure& failure);

// "network: {hint} ({raw})", "network: {raw}", "http {code} reason={reason}", "http {code}", or
// the text of any other failure as it is.
std::string describe_request_error(const RequestFailure& failure);

}  // namespace core
