// The update manifest: the version on offer and, per platform or for all, the package and its signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"
#include "support/semver.h"

namespace update {

// The manifest's key for this build's platform.
#if defined(__x86_64__)
inline constexpr const char* kPlatformKey = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr const char* kPlatformKey = "linux-aarch64";
#else
#error "no update platform key for this processor"
#endif

struct Release {
  support::Semver version;
  std::string version_text;  // as the manifest writes it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the signature file, as the manifest carries it
};

// Reads a manifest and picks the entry for `platform`: the `platforms` map when present, else
// the top-level `url` and `signature`.
support::Result<Release> parse_release(std::string_view json, std::string_view platform = kPlatformKey);

// Reads a manifest against the running version: nothing when it offers no newer one, and then
// the rest of it (package entries included) is not read; else the release as parse_release gives it.
support::Result<std::optional<Release>> parse_offer(std::string_view json, const support::Semver& running,
                                                    std::string_view platform = kPlatformKey);

// A signature made for another release; "{}" is the comment found, then the one wanted.
inline constexpr const char* kWrongRelease = "التوقيع لإصدار آخر: تعليقه الموثوق \"{}\" وكان المنتظر \"{}\"";

// The trusted comment that the release's signature carries, naming the program and the version:
// "qel-desktop 0.5.7". The signature covers it, so a package signed for one version cannot be
// offered as another.
std::string release_comment(std::string_view version_text);
// Whether a verified trusted comment is the one for this version; the refusal text otherwise.
support::Result<> check_release_comment(std::string_view trusted_comment, std::string_view version_text);

// RFC 3339 date and time, as `pub_date` must be written.
bool is_rfc3339(std::string_view text);

}  // namespace update
