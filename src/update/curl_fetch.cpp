#include <algorithm>
#include <chrono>
#include <memory>

#include "core/curl_api.h"
#include "core/http_client.h"
#include "core/request_errors.h"
#include "manifest/identity.h"
#include "support/env.h"
#include "update/fetch.h"

namespace update {
namespace {

constexpr int kMaxRedirects = 5;
// What a redirect's own body may hold before it is given up: a line of HTML at most, in practice.
constexpr std::size_t kRedirectBodyLimit = 64 * 1024;

struct Transfer {
  const core::curl::Api* cu = nullptr;
  CURL* curl = nullptr;
  const FetchSink* sink = nullptr;
  bool answered = false;
  bool stopped = false;
  std::string redirect;  // the Location of a redirect reply, whose body is not the sink's
  std::size_t skipped = 0;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The status is known once the first body piece (or the end) of the final response arrives.
bool announce(Transfer& t) {
  if (t.answered) return true;
  t.answered = true;
  long status = 0;
  t.cu->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  if (is_redirect(status) && t.cu->easy_getinfo(t.curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location &&
      *location) {
    t.redirect = location;
    return true;
  }
  curl_off_t length = -1;
  t.cu->easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  if (t.sink->on_response && !t.sink->on_response(status, total)) t.stopped = true;
  return !t.stopped;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!announce(t)) return 0;
  if (!t.redirect.empty()) {
    t.skipped += n;
    return t.skipped > kRedirectBodyLimit ? 0 : n;
  }
  if (t.sink->on_chunk && !t.sink->on_chunk(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

support::Result<> perform_hop(const FetchRequest& request, const std::string& url, std::chrono::seconds timeout,
                              const FetchSink& sink, std::string& redirect) {
  const core::curl::Api* cu = core::curl::api();
  if (!cu) return support::Err("network: " + std::string(core::curl::load_error()));
  std::unique_ptr<CURL, decltype(cu->easy_cleanup)> curl(cu->easy_init(), cu->easy_cleanup);
  if (!curl) return support::Err("network: cannot start a request");
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) list = cu->slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(cu->slist_free_all)> headers(list, cu->slist_free_all);

  Transfer t{cu, curl.get(), &sink};
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = std::string(manifest::kPackageName) + "/" + manifest::kVersion;
  CURL* c = curl.get();
  cu->easy_setopt(c, CURLOPT_URL, url.c_str());
  cu->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Followed by hand, by the origin rule of every other request of the program.
  cu->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  cu->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  cu->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The company network's proxy, by the same rule as the server link; set explicitly so that
  // curl reads no variable of its own.
  const auto proxy = core::proxy_from_environment([](const char* name) { return support::env_text(name); });
  cu->easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  cu->easy_setopt(c, CURLOPT_NOPROXY, "");
  cu->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  cu->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 12L);
  if (timeout.count() > 0) cu->easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  cu->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, request.low_speed_bytes));
  cu->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(request.low_speed_time.count())));
  cu->easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  cu->easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  cu->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  cu->easy_setopt(c, CURLOPT_WRITEDATA, &t);
  cu->easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = cu->easy_perform(c);
  if (t.stopped) return support::Err("request stopped");
  if (rc == CURLE_WRITE_ERROR && t.skipped > kRedirectBodyLimit)
    return support::Err(core::describe_request_error(
        core::RequestFailure::transport(core::kReplyTooLarge + core::size_text(kRedirectBodyLimit))));
  // The same Arabic hints as the server link's failures, with curl's own words after them.
  if (rc != CURLE_OK)
    return support::Err(
        core::describe_request_error(core::RequestFailure::transport(error[0] ? error : cu->easy_strerror(rc))));
  // A response without a body still has its status reported.
  if (!announce(t)) return support::Err("request stopped");
  redirect = t.redirect;
  return {};
}

support::Result<> perform(const FetchRequest& request, const FetchSink& sink) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + request.timeout;
  std::string url = request.url;
  for (int redirects = 0;; ++redirects) {
    std::chrono::seconds left{0};
    if (request.timeout.count() > 0) {
      left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return support::Err(core::describe_request_error(core::RequestFailure::transport(
            "Operation timed out after " + std::to_string(request.timeout.count() * 1000) + " milliseconds")));
    }
    std::string redirect;
    if (auto r = perform_hop(request, url, left, sink, redirect); !r) return r;
    if (redirect.empty()) return {};
    if (!core::same_origin(request.url, redirect))
      return support::Err(core::describe_request_error(core::redirected_away(redirect)));
    if (redirects >= kMaxRedirects)
      return support::Err(core::describe_request_error(
          core::RequestFailure::transport("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed")));
    url = redirect;
  }
}

}  // namespace

Fetch curl_fetch() { return perform; }

}  // namespace update
