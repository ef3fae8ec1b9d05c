#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/trim.h"
#include "support/utf8.h"

namespace {

std::string hex(std::string_view s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

// Each text alone: well-formed or not, and what the decoder reads at its start. A row with a code
// point is also what append_utf8 writes for it.
TEST(Utf8, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t length;  // of the sequence at 0; 0 for none
    char32_t cp;
  } cases[] = {
      {std::string("\0", 1), true, 1, 0},
      {"A", true, 1, 0x41},
      {"\x7f", true, 1, 0x7f},
      {"\xc2\x80", true, 2, 0x80},
      {"\xdf\xbf", true, 2, 0x7ff},
      {"\xe0\xa0\x80", true, 3, 0x800},
      {"\xed\x9f\xbf", true, 3, 0xd7ff},
      {"\xee\x80\x80", true, 3, 0xe000},
      {"\xef\xbf\xbf", true, 3, 0xffff},
      {"\xf0\x90\x80\x80", true, 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", true, 4, 0x10ffff},
      // overlong forms
      {"\xc0\x80", false, 0, 0},
      {"\xc1\xbf", false, 0, 0},
      {"\xe0\x80\xaf", false, 0, 0},
      {"\xe0\x9f\xbf", false, 0, 0},
      {"\xf0\x80\x80\x80", false, 0, 0},
      {"\xf0\x8f\xbf\xbf", false, 0, 0},
      // surrogates
      {"\xed\xa0\x80", false, 0, 0},
      {"\xed\xbf\xbf", false, 0, 0},
      // past U+10FFFF, and the lead bytes of the old five- and six-byte forms
      {"\xf4\x90\x80\x80", false, 0, 0},
      {"\xf5\x80\x80\x80", false, 0, 0},
      {"\xf8\x88\x80\x80\x80", false, 0, 0},
      {"\xfc\x84\x80\x80\x80\x80", false, 0, 0},
      {"\xfe", false, 0, 0},
      {"\xff", false, 0, 0},
      // a continuation byte alone, a lead byte followed by none
      {"\x80", false, 0, 0},
      {"\xbf", false, 0, 0},
      {"\xc3(", false, 0, 0},
      {"\xe2\x28\xa1", false, 0, 0},
      // cut short at the end
      {"\xc3", false, 0, 0},
      {"\xe2\x82", false, 0, 0},
      {"\xf0\x9f\x98", false, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::is_valid_utf8(c.bytes), c.valid) << hex(c.bytes);
    char32_t cp = 0xFFFFFFFF;
    EXPECT_EQ(support::utf8_sequence_at(c.bytes, 0, cp), c.length) << hex(c.bytes);
    if (c.length == 0) continue;
    EXPECT_EQ(cp, c.cp) << hex(c.bytes);
    std::string written;
    support::append_utf8(written, c.cp);
    EXPECT_EQ(written, c.bytes) << hex(c.bytes);
    // The same sequence read back from the end, after text of its own.
    EXPECT_EQ(support::utf8_sequence_before_end("x" + c.bytes, cp), c.length) << hex(c.bytes);
    EXPECT_EQ(cp, c.cp) << hex(c.bytes);
  }
}

TEST(Utf8, AWholeTextIsValidOnlyToItsLastByte) {
  EXPECT_TRUE(support::is_valid_utf8(""));
  EXPECT_TRUE(support::is_valid_utf8("نص — \xf0\x9f\x98\x80 end"));
  EXPECT_FALSE(support::is_valid_utf8("text then a cut \xf0\x9f\x98"));
  EXPECT_FALSE(support::is_valid_utf8("\xed\xa0\x80\xed\xb0\x80"));  // a surrogate pair written as two
  char32_t cp = 0;
  EXPECT_EQ(support::utf8_sequence_at("ab\xc3\xa9", 2, cp), 2u);
  EXPECT_EQ(cp, 0xe9u);
  EXPECT_EQ(support::utf8_sequence_before_end("", cp), 0u);
  EXPECT_EQ(support::utf8_sequence_before_end("a\xe2\x82", cp), 0u);
  EXPECT_EQ(support::utf8_sequence_before_end("\x80\x80\x80\x80", cp), 0u);
}

// Cuts never split a character, and count a continuation byte as no character of its own.
TEST(Utf8, CutsAtACharactersStart) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀: 1, 2, 3 and 4 bytes
  struct Case {
    std::size_t n;
    std::string prefix, first, last;
  } cases[] = {
      {0, "", "", ""},
      {1, "a", "a", "\xf0\x9f\x98\x80"},
      {2, "a", "a\xc3\xa9", "\xe2\x82\xac\xf0\x9f\x98\x80"},
      {3, "a\xc3\xa9", "a\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {6, "a\xc3\xa9\xe2\x82\xac", text, text},
      {9, "a\xc3\xa9\xe2\x82\xac", text, text},
      {10, text, text, text},
      {99, text, text, text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(support::utf8_prefix(text, c.n), c.prefix) << c.n;
    EXPECT_EQ(support::first_code_points(text, c.n), c.first) << c.n;
    EXPECT_EQ(support::last_code_points(text, c.n), c.last) << c.n;
  }
  EXPECT_EQ(support::code_point_count(text), 4u);
  EXPECT_EQ(support::code_point_count(""), 0u);
  EXPECT_EQ(support::utf8_prefix("\x80\x80\x80", 2), "");
}

TEST(Utf8, AsciiLowerLeavesEveryOtherByte) {
  // "ÀB-Ü.COM": hosts and header names are lowered in ASCII only; a Unicode lowering would change À and Ü.
  EXPECT_EQ(support::ascii_lower("\xc3\x80"
                                 "B-\xc3\x9c.COM\xff"),
            "\xc3\x80"
            "b-\xc3\x9c.com\xff");
  EXPECT_EQ(support::ascii_lower("Content-TYPE@[`z"), "content-type@[`z");
  EXPECT_TRUE(support::is_ascii("ok \x7f"));
  EXPECT_FALSE(support::is_ascii("o\xc3\xa9"));
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAndKeepsWhatIsNotUtf8) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {" \t\nkey\r\n", "key"},
      {"\xe3\x80\x80key\xc2\xa0\xe2\x80\xa8", "key"},          // ideographic space; NBSP, line separator
      {"\xc2\x85 a b \xe2\x80\x8a", "a b"},                    // NEL; hair space
      {"\xe2\x80\x8bkey", "\xe2\x80\x8bkey"},                  // zero width space is no white space
      {"\xc0\xa0key\xc0\xa0", "\xc0\xa0key\xc0\xa0"},          // an overlong space is not UTF-8
      {"\xf8\x80\x80\x80\xa0key", "\xf8\x80\x80\x80\xa0key"},  // nor a five-byte one
      {"key \xc2", "key \xc2"},                                // cut short at the end
      {" \x80", "\x80"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(support::trim_white_space(c.text), c.trimmed) << hex(c.text);
}

}  // namespace
