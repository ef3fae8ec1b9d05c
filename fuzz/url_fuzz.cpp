// The URL parser against its serialiser: what it accepts serialises to a text that parses to the
// same URL again, alone and against a base.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/url.h"

namespace {

void check_stable(const support::Result<support::Url>& first) {
  if (!first) return;
  const std::string href = first->href();
  const auto again = support::Url::parse(href);
  if (!again || again->href() != href || again->origin() != first->origin()) {
    std::fprintf(stderr, "unstable: %s -> %s\n", href.c_str(), again ? again->href().c_str() : again.error().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const support::Url base = *support::Url::parse("https://erp.qelvora-group.test/web/login?redirect=%2F#top");
  check_stable(support::Url::parse(input));
  check_stable(support::Url::parse(input, &base));
  return 0;
}
