/*
 * Checks that Semver::parse accepts well-formed versions only, and that parsed versions compare by
 * precedence and not as text.
 */
#include <gtest/gtest.h>

#include "support/semver.h"

namespace {

using support::Semver;

// A text that does not parse fails the test here and yields a default Semver, so the comparison
// after it can go on without reading a result that holds an error.
Semver v(const char* text) {
  auto r = Semver::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r ? *r : Semver{};
}

TEST(Semver, PrecedenceFollowsTheStandard) {
  // Each version is lower than the next, as in the standard's own list.
  const char* ordered[] = {"0.5.5",      "0.5.6-alpha",  "0.5.6-alpha.1", "0.5.6-alpha.beta",
                           "0.5.6-beta", "0.5.6-beta.2", "0.5.6-beta.11", "0.5.6-rc.1",
                           "0.5.6",      "0.5.7",        "0.6.0",         "1.0.0"};
  // Neighbours are compared, so i stops one short of the end. The pair beta.2 and beta.11 needs
  // numeric parts compared as numbers: as text, 11 would come before 2.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(v(ordered[i]), v(ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
}

TEST(Semver, BuildMetadataDoesNotCount) {
  // Equality leaves out the part after the plus sign, but to_string must still give it back.
  EXPECT_EQ(v("0.5.6+build.7"), v("0.5.6"));
  EXPECT_EQ(v("0.5.6+build.7").to_string(), "0.5.6+build.7");
}

TEST(Semver, RejectsMalformedText) {
  for (const char* bad : {"", "0.5", "0.5.6.1", "01.5.6", "0.5.6-", "0.5.6-01", "0.5.6+", "a.b.c", "0.5.6-al_pha",
                          "99999999999999999999.0.0"})
    EXPECT_FALSE(Semver::parse(bad)) << bad;
}

}  // namespace
