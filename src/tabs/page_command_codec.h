// The wire form of page commands, on both channels: a navigation to PAGE_CMD_PATH with the command
// in the query key `d`, or a document title behind the command prefix; the payload is Base64 of
// JSON. Pure functions of the page's text, with its size bounded, so that they can be fuzzed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tabs {

inline constexpr std::string_view PAGE_CMD_PATH = "/__qelcmd__";
inline constexpr std::string_view kTitleCommandPrefix = "\x01QELCMD:";
// The page script's commands are a few dozen bytes; nothing a page sends is read past this.
inline constexpr std::size_t kMaxPageCommandPayload = 16 * 1024;
inline constexpr int kMaxPageCommandDepth = 32;
// How long the page script may say a command waited in its queue; more is read as this.
inline constexpr std::uint64_t kMaxPageCommandWaitMs = 60'000;

struct PageCommand {
  std::string c;
  std::string a;
  std::uint64_t n = 0;
  std::string window_label;
  std::string tab_label;
  // How long the command waited in the page before it was sent (the wire's `w`), and when the
  // page asked for it by the program's clock: what it may do is judged by that moment.
  std::uint64_t waited_ms = 0;
  std::chrono::steady_clock::time_point asked_at{};
  bool operator==(const PageCommand&) const = default;
};

// Base64 in the URL-safe form without padding, else the standard form with canonical padding;
// none when the text is neither.
std::optional<std::string> decode_command_base64(std::string_view payload);

enum class PageCommandError { TooLarge, NotBase64, NotJson };
std::expected<PageCommand, PageCommandError> parse_page_command(std::string_view payload, std::string window_label,
                                                                std::string tab_label);

// The value of the first pair named `key` of an application/x-www-form-urlencoded query.
std::optional<std::string> form_query_value(std::string_view query, std::string_view key);

// The payload of a navigation to PAGE_CMD_PATH (empty when it has no `d`); none for any other URL.
std::optional<std::string> navigation_command_payload(std::string_view url);
// The payload of a title that carries a command; none for any other title.
std::optional<std::string_view> title_command_payload(std::string_view title);

}  // namespace tabs
