/*
 * Turns text from a page into a PageCommand or a reason for refusing it.
 * navigation_command_payload and title_command_payload take the payload out of their channel's
 * text, and parse_page_command decodes it, checks its limits and reads its fields. The functions
 * share no state and do not throw on malformed input: they answer with an empty optional or an
 * error value.
 */
#include "tabs/page_command_codec.h"

#include <algorithm>

#include <sodium.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"
#include "support/url.h"

namespace tabs {
namespace {

std::optional<std::string> base64_decode(std::string_view text, int variant) {
  // Three bytes for each four characters, and three more for an unpadded tail: 10 characters get 9
  // bytes of room and need at most 7.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // Without an end pointer libsodium fails unless the whole text was used, so trailing characters
  // are an error and not ignored.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr, variant) != 0)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a blank; "%XX" a byte; a "%" not followed by two hex digits stays as it is.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      // The byte goes straight to the output and is not decoded again: "%2B" gives a plus sign,
      // not a blank.
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> decode_command_base64(std::string_view payload) {
  // "QQ" is decoded here; "QQ==" fails here because of its padding and is taken by the standard
  // form below.
  if (auto bytes = base64_decode(payload, sodium_base64_VARIANT_URLSAFE_NO_PADDING)) return bytes;
  return base64_decode(payload, sodium_base64_VARIANT_ORIGINAL);
}

std::expected<PageCommand, PageCommandError> parse_page_command(std::string_view payload, std::string window_label,
                                                                std::string tab_label) {
  // Size and depth are checked before the step each one bounds: the size before decoding, the
  // depth before parsing.
  if (payload.size() > kMaxPageCommandPayload) return std::unexpected(PageCommandError::TooLarge);
  auto bytes = decode_command_base64(payload);
  if (!bytes) return std::unexpected(PageCommandError::NotBase64);
  if (shell::nesting_deeper_than(*bytes, kMaxPageCommandDepth)) return std::unexpected(PageCommandError::NotJson);
  // The parser takes a NUL byte for the end of its input; in JSON text it can only be an error.
  if (bytes->find('\0') != std::string::npos) return std::unexpected(PageCommandError::NotJson);
  // With exceptions off, a syntax error comes back as a discarded value.
  const auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded()) return std::unexpected(PageCommandError::NotJson);
  PageCommand cmd;
  cmd.window_label = std::move(window_label);
  cmd.tab_label = std::move(tab_label);
  // JSON that is not an object still gives a command, with its fields at their defaults. A field
  // of the wrong type is skipped in the same way, so an `n` of -1 stays 0.
  if (value.is_object()) {
    if (auto it = value.find("c"); it != value.end() && it->is_string()) cmd.c = it->get<std::string>();
    if (auto it = value.find("a"); it != value.end() && it->is_string()) cmd.a = it->get<std::string>();
    if (auto it = value.find("n"); it != value.end() && it->is_number_unsigned()) cmd.n = it->get<std::uint64_t>();
    if (auto it = value.find("w"); it != value.end() && it->is_number_unsigned())
      cmd.waited_ms = std::min(it->get<std::uint64_t>(), kMaxPageCommandWaitMs);
  }
  return cmd;
}

std::optional<std::string> form_query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = form_decode(pair.substr(0, eq));
    if (name != key) continue;
    // The first match wins, and a key without "=" has an empty value: "d=x&d=y" gives "x".
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string> navigation_command_payload(std::string_view text) {
  auto url = support::Url::parse(text);
  // The path is compared as a prefix, so longer paths that begin with it count too.
  if (!url || !url->path().starts_with(PAGE_CMD_PATH)) return std::nullopt;
  return url->query() ? form_query_value(*url->query(), "d").value_or("") : std::string();
}

std::optional<std::string_view> title_command_payload(std::string_view title) {
  if (!title.starts_with(kTitleCommandPrefix)) return std::nullopt;
  // The result points into the title, which must outlive it.
  return title.substr(kTitleCommandPrefix.size());
}

}  // namespace tabs
