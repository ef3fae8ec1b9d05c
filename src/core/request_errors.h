// Every failed request becomes one display text; callers classify it by its beginning
// ("network", "http 401").
#pragma once

#include <optional>
#include <string>

namespace core {

struct RequestFailure {
  enum class Kind { Transport, Status };
  Kind kind = Kind::Transport;
  std::string description;  // transport: the HTTP client's own description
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
};

// The client's own refusals, worded so that describe_request_error gives them their hints.
inline constexpr const char* kReplyTooLarge = "reply larger than ";      // followed by the limit
inline constexpr const char* kRedirectedAway = "redirected to another host: ";  // followed by its origin

// "network: {hint} ({raw})", "network: {raw}", "http {code} reason={reason}" or "http {code}".
std::string describe_request_error(const RequestFailure& failure);

}  // namespace core
