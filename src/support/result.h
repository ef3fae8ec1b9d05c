// Errors travel as texts: a function gives a value or an error text.
#pragma once

#include <expected>
#include <string>

namespace support {

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> Err(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace support
