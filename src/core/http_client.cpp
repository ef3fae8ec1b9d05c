/*
 * Sends one blocking HTTP request through the table of libcurl functions and follows its redirects
 * by hand. HttpAgent::send drives the loop: it picks the headers a hop may carry, gives perform
 * what is left of a single deadline, and reads the returned Hop as a failure, a redirect or the
 * final reply. perform makes and frees a curl handle per hop, so no connection or cookie passes
 * from one hop to the next. The origin helpers decide whether a redirect is followed and whether
 * the body goes along; the proxy is settled earlier, when the agent is built.
 */
#include "core/http_client.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/curl_api.h"
#include "core/link_texts.h"
#include "core/log.h"
#include "support/env.h"
#include "support/trim.h"
#include "support/url.h"
#include "support/utf8.h"

namespace core {
namespace {

using Clock = std::chrono::steady_clock;
using support::ascii_lower;

// Header names ignore case, so "Cookie" and "COOKIE" must both match. A new header that carries a
// secret has to be added here, or send treats it as an ordinary one.
bool is_credential_header(const std::string& name) {
  const std::string n = ascii_lower(name);
  return n == "x-device-key" || n == "cookie" || n == "authorization";
}

// Only ever holding what the loaded library made, so the library is there to free it.
struct EasyDeleter {
  void operator()(CURL* c) const { curl::api()->easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl::api()->slist_free_all(l); }
};

// What one request brought back. A transport failure is told by code and error; an HTTP answer,
// even a 404, leaves code at CURLE_OK and is told by status. redirect stays empty unless the
// answer named a target.
struct Hop {
  CURLcode code = CURLE_OK;
  std::string error;
  long status = 0;
  std::string body;
  std::string redirect;
  std::optional<std::string> retry_after;
  std::size_t max_body = kDefaultReplyLimit;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  // The body never grows past max_body, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, a chunk of 2 is taken and one of 3 ends the transfer. This also catches replies
  // that announce no length.
  if (n > hop.max_body - hop.body.size()) {
    hop.too_large = true;
    return 0;  // ends the transfer: nothing past the limit is held
  }
  hop.body.append(data, n);
  return n;
}

// Only Retry-After is wanted; every response of the hop passes here, the last one counts.
size_t read_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  // A status line opens a new response, so a value from an interim answer or a proxy's CONNECT
  // reply is not taken for the final one's.
  if (line.starts_with("HTTP/")) hop.retry_after.reset();
  constexpr std::string_view kName = "retry-after:";
  if (line.size() > kName.size() && line.size() < 256 && ascii_lower(line.substr(0, kName.size())) == kName)
    hop.retry_after = std::string(support::trim_white_space(line.substr(kName.size())));
  return n;
}

// Runs a single hop; the caller decides about redirects. curl keeps pointers to the body, the Hop,
// the error buffer and the header list, not copies, so all of them must stay in place until
// easy_perform returns.
Hop perform(const HttpAgent& agent, const std::string& method, const std::string& url, const Headers& headers,
            const std::optional<std::string>& body, std::chrono::milliseconds limit, std::size_t max_body) {
  Hop hop;
  hop.max_body = max_body;
  const curl::Api* cu = curl::api();
  if (!cu) {
    hop.code = CURLE_FAILED_INIT;
    hop.error = "failed to load the HTTP client: " + std::string(curl::load_error());
    return hop;
  }
  std::unique_ptr<CURL, EasyDeleter> easy(cu->easy_init());
  if (!easy) {
    hop.code = CURLE_FAILED_INIT;
    hop.error = "failed to create the HTTP client";
    return hop;
  }
  CURL* c = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  cu->easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  cu->easy_setopt(c, CURLOPT_URL, url.c_str());
  // Without this curl may use signals to time out name lookups, which does not suit a program with
  // several threads.
  cu->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  cu->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  cu->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, so credentials stay with their origin
  cu->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.connect_timeout.count()));
  // curl reads 0 as no limit at all, hence the floor of 1 ms.
  cu->easy_setopt(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(limit.count())));
  // Set explicitly, so that curl reads no proxy variable of its own.
  cu->easy_setopt(c, CURLOPT_PROXY, agent.proxy ? agent.proxy->c_str() : "");
  // An empty list overrides a no_proxy variable, so the agent's proxy serves every host.
  cu->easy_setopt(c, CURLOPT_NOPROXY, "");
  cu->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
  cu->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kLowSpeedTime.count()));
  // An announced length past the limit is refused before its body comes.
  cu->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  cu->easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  cu->easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  cu->easy_setopt(c, CURLOPT_HEADERFUNCTION, read_header);
  cu->easy_setopt(c, CURLOPT_HEADERDATA, &hop);

  curl_slist* raw = nullptr;
  bool typed = false;
  for (const auto& [name, value] : headers) {
    raw = cu->slist_append(raw, (name + ": " + value).c_str());
    typed = typed || ascii_lower(name) == "content-type";
  }
  // A name with nothing after the colon removes curl's own header. With Expect in place, a larger
  // upload could wait for "100 Continue" before its body is sent.
  raw = cu->slist_append(raw, "Expect:");
  // curl labels every POST a form; a request without a type of its own goes without one.
  if (!typed) raw = cu->slist_append(raw, "Content-Type:");
  std::unique_ptr<curl_slist, ListDeleter> list(raw);
  cu->easy_setopt(c, CURLOPT_HTTPHEADER, raw);

  // A body given with GET or HEAD is not sent.
  if (method == "GET") {
    cu->easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    cu->easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // This option changes only the verb: a PUT with a body runs as a POST under another name, a
    // DELETE without one as a GET.
    if (method != "POST") cu->easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body) {
      // The explicit size lets a body containing zero bytes go out whole instead of ending at the
      // first one.
      cu->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      cu->easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    } else if (method == "POST") {
      // POST is not set as a custom verb above, so setting the fields is what makes it one;
      // without this branch a POST with no body would go out as a GET.
      cu->easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
      cu->easy_setopt(c, CURLOPT_POSTFIELDS, "");
    }
  }

  hop.code = cu->easy_perform(c);
  // A stop by collect comes back as a write error, an announced length as CURLE_FILESIZE_EXCEEDED.
  // Both get one code and one text here, before the general error check can word them differently.
  if (hop.too_large || hop.code == CURLE_FILESIZE_EXCEEDED) {
    hop.code = CURLE_FILESIZE_EXCEEDED;
    hop.error = kReplyTooLarge + size_text(max_body);
    return hop;
  }
  if (hop.code != CURLE_OK) {
    hop.error = error[0] ? error : cu->easy_strerror(hop.code);
    // curl words a refused connection as "Couldn't connect to server"; the system's reason is
    // what tells a refusal from an unreachable network.
    long os_errno = 0;
    if (cu->easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
      const std::string reason = std::strerror(static_cast<int>(os_errno));
      if (hop.error.find(reason) == std::string::npos) hop.error += " (" + reason + ")";
    }
    return hop;
  }
  cu->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &hop.status);
  char* location = nullptr;
  // The string belongs to the handle, which is freed on return, so it is copied. curl has already
  // resolved a relative Location against the request's URL.
  if (cu->easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) hop.redirect = location;
  return hop;
}

}  // namespace

std::optional<std::string> parse_proxy_address(std::string_view text) {
  std::string scheme = "http";
  std::string_view rest = text;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    scheme = ascii_lower(text.substr(0, sep));
    rest = text.substr(sep + 3);
  }
  std::string curl_scheme;
  std::uint16_t default_port = 1080;
  if (scheme == "http") {
    curl_scheme = "http";
    default_port = 80;
  } else if (scheme == "socks4" || scheme == "socks4a" || scheme == "socks5") {
    curl_scheme = scheme;
  } else if (scheme == "socks") {
    curl_scheme = "socks5";
  } else {
    return std::nullopt;  // https proxies included
  }
  // Read as an http authority (host checks, IPv6, user information); a second reading under a
  // scheme without a default port keeps an explicit ":80".
  auto as_http = support::Url::parse("http://" + std::string(rest));
  auto as_raw = support::Url::parse("qel-proxy://" + std::string(rest));
  // Anything besides user information, host and port makes the address unusable; it is not
  // silently dropped.
  if (!as_http || !as_raw || as_http->host().empty() || as_http->path() != "/" || as_http->query() ||
      as_http->fragment())
    return std::nullopt;
  std::string out = curl_scheme + "://";
  if (!as_http->username().empty() || !as_http->password().empty()) {
    out += as_http->username();
    if (!as_http->password().empty()) out += ":" + as_http->password();
    out += "@";
  }
  // The port comes from the second reading: for a socks5 address ending in ":80" the first would
  // show no port, and 1080 would be written instead.
  out += as_http->host() + ":" + std::to_string(as_raw->port().value_or(default_port));
  return out;
}

std::optional<std::string> proxy_from_environment(
    const std::function<std::optional<std::string>(const char*)>& lookup) {
  static constexpr std::array<const char*, 6> kVariables = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                                            "all_proxy",   "HTTP_PROXY",  "http_proxy"};
  for (const char* name : kVariables) {
    const auto value = lookup(name);
    if (!value) continue;
    std::string_view v = support::trim_white_space(*value);
    if (v.empty()) continue;
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    // Returns even when parsing fails: an unusable HTTPS_PROXY means no proxy, although ALL_PROXY
    // may hold a good one.
    return parse_proxy_address(v);
  }
  return std::nullopt;
}

// Takes the largest unit that divides the size exactly, so no digits are lost: 1572864 gives "1536
// KiB", 1536 gives "1536 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool same_origin(std::string_view request_url, std::string_view target) {
  const auto from = support::Url::parse(request_url);
  const auto to = support::Url::parse(target);
  // "null" origins (file:, opaque schemes) never match, not even themselves.
  return from && to && from->origin() != "null" && to->origin() == from->origin();
}

// Only the origin is named, which keeps the target's path and query out of the text. A target
// without a usable origin is cut to 200 bytes and escaped instead.
RequestFailure redirected_away(std::string_view target) {
  const auto away = support::Url::parse(target);
  std::string where = away && away->origin() != "null" ? away->origin()
                                                       : support::escape_control_characters(target.substr(0, 200));
  return RequestFailure::transport(kRedirectedAway + where);
}

// Stricter than same_origin: a plain http request redirected within its own origin passes there
// but not here.
bool may_carry_body(std::string_view request_url, std::string_view target) {
  const auto from = support::Url::parse(request_url);
  const auto to = support::Url::parse(target);
  return from && to && to->scheme() == "https" && to->origin() == from->origin();
}

// A failed setup is logged, not returned. send then refuses https itself, while a plain http
// request still reaches perform, which reports a library that did not load.
HttpAgent build_http_agent() {
  HttpAgent agent;
  const curl::Api* cu = curl::api();
  const curl_version_info_data* info = cu ? cu->version_info(CURLVERSION_NOW) : nullptr;
  if (!cu) {
    agent.tls_available = false;
    core::append_log("net", std::string(link_texts::kTlsSetupFailed) + std::string(curl::load_error()));
  } else if (!info || !(info->features & CURL_VERSION_SSL) || !info->ssl_version) {
    agent.tls_available = false;
    core::append_log("net", std::string(link_texts::kTlsSetupFailed) + "libcurl has no TLS backend");
  }
  agent.proxy = proxy_from_environment([](const char* name) { return support::env_text(name); });
  return agent;
}

RequestResult<HttpResponse> HttpAgent::send(const HttpRequest& request) const {
  const auto limit = request.timeout.value_or(timeout);
  // One deadline covers all hops: with a 45 s limit, a first hop of 30 s leaves 15 s for the rest.
  const auto deadline = Clock::now() + limit;
  const auto first = support::Url::parse(request.url);
  const std::string home_origin = first ? first->origin() : std::string();

  std::string method = request.method;
  std::string url = request.url;
  Headers headers = request.headers;
  std::optional<std::string> body = request.body;
  for (int redirects = 0;; ++redirects) {
    const auto here = support::Url::parse(url);
    if (!tls_available && here && here->scheme() == "https")
      return std::unexpected(RequestFailure::transport("no TLS backend: https is not available"));
    // Credentials travel to the origin of the request URL only ("null" origins never match).
    const bool home = here && home_origin != "null" && here->origin() == home_origin;
    Headers sent;
    for (const auto& h : headers)
      if (home || !is_credential_header(h.first)) sent.push_back(h);

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return std::unexpected(
          RequestFailure::transport("Operation timed out after " + std::to_string(limit.count()) + " milliseconds"));
    Hop hop = perform(*this, method, url, sent, body, left, request.max_body);
    if (hop.code != CURLE_OK) return std::unexpected(RequestFailure::transport(hop.error));

    const bool redirect = (hop.status == 301 || hop.status == 302 || hop.status == 303 || hop.status == 307 ||
                           hop.status == 308) &&
                          !hop.redirect.empty();
    if (redirect) {
      if (!same_origin(request.url, hop.redirect)) return std::unexpected(redirected_away(hop.redirect));
      // With a maximum of 5, five redirects are followed and the sixth fails, so at most six
      // requests are made.
      if (redirects >= max_redirects)
        return std::unexpected(
            RequestFailure::transport("Maximum (" + std::to_string(max_redirects) + ") redirects followed"));
      // 303 turns every method but HEAD into GET; 301 and 302 do so for POST, as browsers do.
      if ((hop.status == 303 && method != "HEAD") || ((hop.status == 301 || hop.status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
        std::erase_if(headers, [](const auto& h) { return ascii_lower(h.first) == "content-type"; });
      }
      // An upload is followed only where it was meant to go.
      if (body && !may_carry_body(request.url, hop.redirect))
        return std::unexpected(RequestFailure::transport("redirect " + std::to_string(hop.status) +
                                                         " would take the request body away from its https origin"));
      url = hop.redirect;
      continue;
    }
    // What remains below 400 counts as a reply, including a 304 or a redirect status that named no
    // target.
    if (hop.status >= 400)
      return std::unexpected(RequestFailure::http(hop.status, std::move(hop.body), std::move(hop.retry_after)));
    return HttpResponse{hop.status, std::move(hop.body), url};
  }
}

RequestResult<HttpResponse> send_request(const HttpRequest& request) { return build_http_agent().send(request); }

}  // namespace core
