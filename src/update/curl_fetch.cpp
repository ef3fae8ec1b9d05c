#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/http_client.h"
#include "update/fetch.h"
#include "manifest/identity.h"
#include "support/env.h"

namespace update {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const FetchSink* sink = nullptr;
  bool answered = false;
  bool stopped = false;
};

// The status is known once the first body piece (or the end) of the final response arrives.
bool announce(Transfer& t) {
  if (t.answered) return true;
  t.answered = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> total;
  if (length >= 0) total = static_cast<std::uint64_t>(length);
  if (t.sink->on_response && !t.sink->on_response(status, total)) t.stopped = true;
  return !t.stopped;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!announce(t)) return 0;
  if (t.sink->on_chunk && !t.sink->on_chunk(std::string_view(data, n))) {
    t.stopped = true;
    return 0;
  }
  return n;
}

support::Result<> perform(const FetchRequest& request, const FetchSink& sink) {
  static std::once_flag init;
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return support::Err("network: cannot start a request");
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  Transfer t{curl.get(), &sink};
  char error[CURL_ERROR_SIZE] = {};
  const std::string agent = std::string(manifest::kPackageName) + "/" + manifest::kVersion;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The company network's proxy, by the same rule as the server link; set explicitly so that
  // curl reads no variable of its own.
  const auto proxy = core::proxy_from_environment([](const char* name) { return support::env_text(name); });
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 12L);
  if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  // Under 1 byte/s for a minute counts as a dead connection.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  CURLcode rc = curl_easy_perform(c);
  if (t.stopped) return support::Err("request stopped");
  if (rc != CURLE_OK) return support::Err(std::string("network: ") + (error[0] ? error : curl_easy_strerror(rc)));
  // A response without a body still has its status reported.
  if (!announce(t)) return support::Err("request stopped");
  return {};
}

}  // namespace

Fetch curl_fetch() { return perform; }

}  // namespace update
