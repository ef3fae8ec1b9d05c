/*
 * Pins down which hosts and URLs count as the company's, and how addresses are normalised and form
 * values encoded. Most tests run a table of inputs against expected results and share no state.
 * The two company checks differ in what they return: validate_server_url reduces typed input to a
 * bare origin or gives an error text, while allowed_company_url keeps port, path, query and
 * fragment and gives nullopt on refusal.
 */
#include <gtest/gtest.h>

#include "core/address_rules.h"
#include "core/link_texts.h"

namespace {

using namespace core;

TEST(AddressRules, CompanyHostsComeFromTheBuildSettings) {
  EXPECT_EQ(COMPANY_HOSTS[0], "erp.qelvora-group.test");
  EXPECT_EQ(COMPANY_HOSTS[1], "staging-erp.qelvora-group.test");
  EXPECT_EQ(AGENT_VERSION, std::string("qel-desktop-") + manifest::kVersion);
}

// The comparison neither trims nor folds case, so a host must be normalised before it is passed
// in. Even a trailing dot or one missing letter makes it a different host.
TEST(AddressRules, IsAllowedHostIsExact) {
  EXPECT_TRUE(is_allowed_host("erp.qelvora-group.test"));
  EXPECT_TRUE(is_allowed_host("staging-erp.qelvora-group.test"));
  for (const char* host : {"ERP.qelvora-group.test", " erp.qelvora-group.test", "erp.qelvora-group.test.",
                           "xerp.qelvora-group.test", "erp.qelvora-group.tes", ""})
    EXPECT_FALSE(is_allowed_host(host)) << host;
}

TEST(AddressRules, ValidateServerUrl) {
  struct Case {
    const char* input;
    std::string want;  // the origin, or the error text
    bool ok;
  };
  const std::string not_allowed = link_texts::kHostNotAllowed;
  // User info, port, path, query and fragment are dropped, so :8443 does not survive. Slashes
  // alone count as an empty address. In the last row the backslash acts as a slash, which ends the
  // host at evil.test and leaves the rest as path.
  const Case cases[] = {
      {"  https://ERP.Qelvora-Group.test/odoo/  ", "https://erp.qelvora-group.test", true},
      {"https://staging-erp.qelvora-group.test", "https://staging-erp.qelvora-group.test", true},
      {"https://user:pw@erp.qelvora-group.test:8443/x?y#z", "https://erp.qelvora-group.test", true},
      {"\u00a0https://erp.qelvora-group.test\u3000", "https://erp.qelvora-group.test", true},
      {"////", link_texts::kEmptyAddress, false},
      {"   ", link_texts::kEmptyAddress, false},
      {"", link_texts::kEmptyAddress, false},
      {"erp.qelvora-group.test", link_texts::kInvalidAddress, false},
      {"https://", link_texts::kInvalidAddress, false},
      {"https://[::1", link_texts::kInvalidAddress, false},
      {"http://erp.qelvora-group.test", link_texts::kHttpsRequired, false},
      {"ftp://erp.qelvora-group.test", link_texts::kHttpsRequired, false},
      {"https://Example.COM/path", not_allowed + "example.com", false},
      {"https://erp.qelvora-group.test.evil.test", not_allowed + "erp.qelvora-group.test.evil.test", false},
      {"https://evil.test\\@erp.qelvora-group.test/", not_allowed + "evil.test", false},
  };
  for (const auto& c : cases) {
    const auto got = validate_server_url(c.input);
    // Success is compared first, so the next line reads the value or the error according to which
    // one is held.
    ASSERT_EQ(got.has_value(), c.ok) << c.input;
    EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.input;
  }
}

TEST(AddressRules, AllowedCompanyUrl) {
  struct Case {
    const char* input;
    std::optional<std::string> want;
  };
  // The check works on the parsed URL: %52 decodes to R and is lower-cased, the default port 443
  // disappears, and /a/../b becomes /b. Text before @ is user info and text after # is the
  // fragment, so both of those rows have evil.test as host.
  const Case cases[] = {
      {"https://ERP.QELVORA-GROUP.TEST", "https://erp.qelvora-group.test/"},
      {"  https://erp.qelvora-group.test:8443/web#action=1  ", "https://erp.qelvora-group.test:8443/web#action=1"},
      {"https://erp.qelvora-group.test:443/a/../b", "https://erp.qelvora-group.test/b"},
      {"https://staging-erp.qelvora-group.test/x?y=1", "https://staging-erp.qelvora-group.test/x?y=1"},
      {"https://e%52p.qelvora-group.test/", "https://erp.qelvora-group.test/"},
      {"https://erp.qelvora-group.test/a b", "https://erp.qelvora-group.test/a%20b"},
      {"http://erp.qelvora-group.test/", std::nullopt},
      {"https://evil-erp.qelvora-group.test/", std::nullopt},
      {"https://erp.qelvora-group.test.evil.test/", std::nullopt},
      {"https://erp.qelvora-group.test@evil.test/", std::nullopt},
      {"https://evil.test#@erp.qelvora-group.test/", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"/web", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(allowed_company_url(c.input), c.want) << c.input;
}

TEST(AddressRules, IsWebUrl) {
  EXPECT_TRUE(is_web_url("  HTTP://EXAMPLE.COM/Page  "));
  EXPECT_TRUE(is_web_url("https://example.com"));
  for (const char* no :
       {"mailto:a@example.com", "javascript:alert(1)", "file:///etc/passwd", "qeldrive:x", "http://", "not a url", ""})
    EXPECT_FALSE(is_web_url(no)) << no;
}

TEST(AddressRules, FormUrlencode) {
  // Encoding goes byte by byte, so a two-byte UTF-8 letter gives two escapes. Since a space
  // becomes +, a real + must become %2B. The explicit length 2 keeps the NUL, which would
  // otherwise end the string.
  const std::pair<std::string, std::string> cases[] = {
      {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a+b"},           {"a&b=c+d", "a%26b%3Dc%2Bd"},
      {"\xD8\xAC", "%D8%AC"},       {"/?#%", "%2F%3F%23%25"}, {std::string("\0\n", 2), "%00%0A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(form_urlencode(in), want) << in;
}

TEST(AddressRules, ServerBaseDropsOnlyTrailingSlashes) {
  EXPECT_EQ(server_base("https://erp.qelvora-group.test///"), "https://erp.qelvora-group.test");
  // The last character is a space, so the slash before it is not trailing and the input comes back
  // unchanged, spaces included.
  EXPECT_EQ(server_base(" https://x.test/a/ "), " https://x.test/a/ ");
  EXPECT_EQ(server_base("https://x.test/a/"), "https://x.test/a");
}

}  // namespace
