// The one way the program talks to the company server: a blocking client per request.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/request_errors.h"
#include "support/result.h"

namespace core {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a reply of the company server may hold unless the request says less: its pages and JSON
// answers are some kilobytes.
inline constexpr std::size_t kDefaultReplyLimit = std::size_t{1} << 20;
// A transfer slower than this for that long is given up, whatever time is left.
inline constexpr long kLowSpeedBytesPerSecond = 100;
inline constexpr std::chrono::seconds kLowSpeedTime{15};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Replaces the client's overall limit of 45 s; it covers the redirects too.
  std::optional<std::chrono::milliseconds> timeout;
  // X-Device-Key, Cookie and Authorization go only to the origin of `url`, never across a redirect.
  Headers headers;
  std::optional<std::string> body;  // sent as is; only the caller's Content-Type goes with it
  // The most of a reply's body that is read (an error reply's too); a longer one fails the request.
  std::size_t max_body = kDefaultReplyLimit;
};

struct HttpResponse {
  long status = 0;  // below 400
  std::string body;
  std::string url;  // after redirects
};

struct HttpAgent {
  std::chrono::milliseconds connect_timeout{12000};
  std::chrono::milliseconds timeout{45000};
  int max_redirects = 5;
  // Redirects are followed only within the origin of the request's URL (scheme, host and port);
  // any other is a failure: the agent talks to the company's server only.
  // In the form the client takes ("http://host:port", "socks5://user:pw@host:1080"); none = direct.
  std::optional<std::string> proxy;
  bool tls_available = true;

  RequestResult<HttpResponse> send(const HttpRequest& request) const;
};

// Whether a redirect from `request_url` to `target` stays within the request's origin.
bool same_origin(std::string_view request_url, std::string_view target);

// The failure of a request redirected out of its origin, naming where it was sent.
RequestFailure redirected_away(std::string_view target);

// "64 KiB", "1 MiB", "300 bytes": a size limit as the failure texts name it.
std::string size_text(std::size_t bytes);

// Whether a redirect from `request_url` to `target` may take the request's body along: only
// within the request's own origin, over https. Any other such redirect fails the request.
bool may_carry_body(std::string_view request_url, std::string_view target);

// A client with the fixed settings and the proxy of the environment (read now).
HttpAgent build_http_agent();

// build_http_agent().send(request).
RequestResult<HttpResponse> send_request(const HttpRequest& request);

// The first of HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, HTTP_PROXY, http_proxy whose
// trimmed value is not empty decides: its proxy, or none when it is not a usable proxy address.
// `lookup` gives a variable's value, none when unset or not valid Unicode.
std::optional<std::string> proxy_from_environment(const std::function<std::optional<std::string>(const char*)>& lookup);

// A proxy address (optional http/socks4/socks4a/socks5/socks scheme, optional user information,
// host, optional port) in the client's form with its port made explicit; none when unusable.
std::optional<std::string> parse_proxy_address(std::string_view text);

}  // namespace core
