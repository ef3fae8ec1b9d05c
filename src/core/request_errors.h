// Every failed request becomes one display text; callers classify it by its beginning
// ("network", "http 401").
#pragma once

#include <string>

namespace core {

struct RequestFailure {
  enum class Kind { Transport, Status };
  Kind kind = Kind::Transport;
  std::string description;  // transport: the HTTP client's own description
  long status = 0;          // status: the code (400 or above)
  std::string body;         // status: the response body

  static RequestFailure transport(std::string description) { return {Kind::Transport, std::move(description), 0, {}}; }
  static RequestFailure http(long status, std::string body) { return {Kind::Status, {}, status, std::move(body)}; }
};

// "network: {hint} ({raw})", "network: {raw}", "http {code} reason={reason}" or "http {code}".
std::string describe_request_error(const RequestFailure& failure);

}  // namespace core
