// What the updater needs of an HTTP client: one streamed GET. The real one is libcurl
// (https only, certificates verified); tests plug in their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace update {

struct FetchRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Limit for the whole exchange; zero for none (a stalled transfer is still given up).
  std::chrono::seconds timeout{0};
  // Slower than this many bytes a second for that long, and the transfer is given up.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
};

struct FetchSink {
  // Called once the final response's status is known, before any body; false stops the transfer.
  std::function<bool(long status, std::optional<std::uint64_t> content_length)> on_response;
  // Called for each piece of the body as it arrives; false stops the transfer.
  std::function<bool(std::string_view chunk)> on_chunk;
};

// Performs the request; an error text when the exchange failed or a sink stopped it.
using Fetch = std::function<support::Result<>(const FetchRequest&, const FetchSink&)>;

// The libcurl client: https only (redirects too), certificates and host names verified, the
// proxy of the environment as the server link reads it.
Fetch curl_fetch();

}  // namespace update
