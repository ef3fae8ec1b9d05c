#include "core/address_rules.h"

#include <mutex>

#include "core/link_texts.h"
#include "core/settings.h"
#include "support/trim.h"
#include "support/url.h"
#include "support/utf8.h"

namespace core {

bool is_allowed_host(std::string_view host) { return host == COMPANY_HOSTS[0] || host == COMPANY_HOSTS[1]; }

std::optional<std::string> allowed_company_url(std::string_view text) {
  text = support::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  auto url = support::Url::parse(text);
  if (!url || url->scheme() != "https" || !url->has_host()) return std::nullopt;
  if (!is_allowed_host(support::ascii_lower(url->host()))) return std::nullopt;
  return url->href();
}

support::Result<std::string> validate_server_url(std::string_view text) {
  text = support::trim_white_space(text);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return support::Err(link_texts::kEmptyAddress);
  auto url = support::Url::parse(text);
  if (!url) return support::Err(link_texts::kInvalidAddress);
  if (url->scheme() != "https") return support::Err(link_texts::kHttpsRequired);
  const std::string host = support::ascii_lower(url->host());
  if (!is_allowed_host(host)) return support::Err(std::string(link_texts::kHostNotAllowed) + host);
  return "https://" + host;
}

namespace {
std::mutex g_test_server_mu;
std::string g_test_server;
}  // namespace

void admit_test_server(std::string base) {
  std::lock_guard lock(g_test_server_mu);
  g_test_server = server_base(base);
}

support::Result<std::string> stored_server_url(std::string_view text) {
  {
    std::lock_guard lock(g_test_server_mu);
    if (!g_test_server.empty() && server_base(support::trim_white_space(text)) == g_test_server)
      return std::string(text);
  }
  return validate_server_url(text);
}

bool is_web_url(std::string_view text) {
  auto url = support::Url::parse(support::trim_white_space(text));
  return url && (url->scheme() == "http" || url->scheme() == "https");
}

std::optional<std::string> external_web_url(std::string_view text) {
  if (!is_web_url(text)) return std::nullopt;
  return std::string(support::trim_white_space(text));
}

std::string form_urlencode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string server_base(std::string_view server_url) {
  while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
  return std::string(server_url);
}

std::string server_base() { return server_base(core::load_config().server_url); }

}  // namespace core
