// Retry-After, as a server sends it with 429 and 503: seconds, or an HTTP date.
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
