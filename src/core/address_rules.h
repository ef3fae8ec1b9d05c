// Which URLs count as company URLs, and how request URLs are made from the server address.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "manifest/identity.h"
#include "support/result.h"

namespace core {

// The company server host and its staging variant, lower-case ASCII (build settings).
inline constexpr std::array<std::string_view, 2> COMPANY_HOSTS = {build_settings::kCompanyHost,
                                                                  build_settings::kStagingHost};

// "qel-desktop-VERSION": sent as agent_version to the server.
inline const std::string AGENT_VERSION = std::string(manifest::kPackageName) + "-" + manifest::kVersion;

// Byte for byte one of COMPANY_HOSTS; callers pass a lower-cased host.
bool is_allowed_host(std::string_view host);

// An https URL on a company host, as the URL parser serialises it (so every later user sees
// the URL this check saw); none otherwise.
std::optional<std::string> allowed_company_url(std::string_view text);

// The server address of the settings: "https://" and the lower-cased company host, or the
// Arabic refusal text.
support::Result<std::string> validate_server_url(std::string_view text);

// The same rule for the address read from the settings file: an address the window would refuse
// is refused here too, whoever wrote the file.
support::Result<std::string> stored_server_url(std::string_view text);
// For tests whose fake server speaks plain http on a loopback port: that one base (trailing "/"
// aside) passes stored_server_url as it is. Empty admits none again.
void admit_test_server(std::string base);

// An absolute http or https URL (blanks around it allowed).
bool is_web_url(std::string_view text);
// What open_external hands to the system's opener, on either road: the text without its
// surrounding white space when it is a web URL (the URL that was checked is the one opened).
std::optional<std::string> external_web_url(std::string_view text);

// Escapes a value of a form body: letters, digits and "-._~" stay, a space becomes "+", every
// other byte "%XX".
std::string form_urlencode(std::string_view text);

// The server address with every trailing "/" removed and nothing else changed.
std::string server_base(std::string_view server_url);
// The same for the settings file's server_url as it is now.
std::string server_base();

}  // namespace core
