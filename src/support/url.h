// A URL parser after the WHATWG URL Standard (the parser browsers and Node use), so that the
// address rules see a URL exactly as the web views will. Hosts go to ASCII through
// support/idna.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support {

class Url {
 public:
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host (IPv6 in brackets); empty when the URL has none.
  const std::string& host() const { return host_ ? *host_ : empty_; }
  bool has_host() const { return host_.has_value(); }
  // None when the port is absent or the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  std::string path() const;
  // Without the "?" / "#".
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // "scheme://host[:port]" for http, https, ws and wss (and blob: URLs of those); "null" otherwise.
  std::string origin() const;
  std::string href() const;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> opaque_path_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  static const std::string empty_;
};

// The default port of a special scheme; none for file and for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace support
