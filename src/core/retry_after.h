// Retry-After, as a server sends it with 429 and 503: seconds, or an HTTP date.
//
// Not libcurl's CURLINFO_RETRY_AFTER: it reads "5.5", "+5" and "120abc" as seconds, takes dates
// in any zone and impossible ones ("31 Feb"), gives garbage and an overflowing number as 0 and a
// past date as a negative wait, and counts from the real clock rather than the caller's.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace core {

// The wait that `value` asks for, counted from `now`: delta-seconds, or an HTTP date in any of
// its three forms (IMF-fixdate, RFC 850, asctime); a date already past asks for none. Nothing
// when the value is not one of those forms. Never more than `most`.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now,
                                                      std::chrono::seconds most);

}  // namespace core
