// The update manifest as the update server (or a party between) may send it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/utf8.h"
#include "update/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view platform : {std::string_view(update::kPlatformKey), std::string_view("")}) {
    const auto release = update::parse_release(text, platform);
    if (!release) continue;
    if (release->url.empty() || release->signature.empty()) std::abort();
    const auto again = support::Semver::parse(release->version_text);
    if (!again || !(*again == release->version)) std::abort();
    if (release->pub_date && !update::is_rfc3339(*release->pub_date)) std::abort();
    // The signature of this release must name exactly it; the signature of any other is refused.
    if (!update::check_release_comment(update::release_comment(release->version_text), release->version_text))
      std::abort();
    if (update::check_release_comment(release->version_text, release->version_text)) std::abort();
  }
  // Against the running version: an offer is a whole release newer than it.
  static const support::Semver running = *support::Semver::parse("0.5.6");
  if (const auto offer = update::parse_offer(text, running); offer && *offer) {
    if (!((*offer)->version > running) || (*offer)->url.empty() || (*offer)->signature.empty()) std::abort();
  }
  (void)update::is_rfc3339(text);
  // A trusted comment is the signer's text, shown when it names another release.
  if (auto c = update::check_release_comment(text, "0.5.7"); !c && !support::is_valid_utf8(c.error())) std::abort();
  return 0;
}
