// minisign public keys and signature files; a signature that parses is also checked against a
// key and data, as the updater does with what the manifest carries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.h"

namespace {

// The default update key of the build settings.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDNGQUUzOThBMTUxQTI5RQpSV1Nlb2xHaG1PUDYwMk00NW96OW1qSHVEK2Fab1"
    "hXZk1ObTdrMmxTaldrNHBrZGFCVWpoeTZIRgo=";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const update::MinisignKey key = *update::parse_public_key(kKey);
  if (auto sig = update::parse_signature(text)) {
    (void)update::verify(key, *sig, text);
    (void)update::key_id_text(sig->key_id);
  }
  (void)update::parse_public_key(text);
  return 0;
}
