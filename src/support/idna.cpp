#include "support/idna.h"

#include <unicode/uidna.h>
#include <unistr.h>

#include <algorithm>
#include <cstdint>

namespace support {
namespace {

// A non-ASCII host longer than this is refused, so that a hostile address cannot make the
// quadratic Punycode step run for long; DNS names stop at 253.
constexpr std::size_t kMaxDomainCodePoints = 2048;

// The URL Standard turns these checks off (CheckHyphens and VerifyDnsLength are false).
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Immutable once opened, so one instance serves every thread.
const UIDNA* uts46() {
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_utf8(std::string& out, char32_t c) {
  std::uint8_t buf[6];
  const int n = u8_uctomb(buf, c, sizeof buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Unicode 15.1's statuses where ICU 72 refuses or maps otherwise; what replaces them is valid, so
// ICU leaves it as it is. Ill-formed UTF-8 is copied through for ICU to refuse.
std::string newer_statuses(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    ucs4_t cp = 0;
    const int n = u8_mbtoucr(&cp, reinterpret_cast<const std::uint8_t*>(s.data() + i), s.size() - i);
    if (n <= 0) {
      out += s[i++];
      continue;
    }
    const std::size_t len = static_cast<std::size_t>(n);
    switch (cp) {
      case 0x04c0: append_utf8(out, 0x04cf); break;   // CYRILLIC LETTER PALOCHKA
      case 0x1e9e: append_utf8(out, 0xdf); break;     // LATIN CAPITAL LETTER SHARP S (was "ss")
      case 0x2183: append_utf8(out, 0x2184); break;   // ROMAN NUMERAL REVERSED ONE HUNDRED
      case 0x2f868: append_utf8(out, 0x36fc); break;  // CJK COMPATIBILITY IDEOGRAPH-2F868
      case 0x180e: break;                             // MONGOLIAN VOWEL SEPARATOR, ignored
      default:
        if (cp < 0x206a || cp > 0x206f) out.append(s.substr(i, len));  // else deprecated format characters, ignored
    }
    i += len;
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) {
    if (domain.empty()) return std::nullopt;
    std::string out(domain);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const auto code_points = std::count_if(domain.begin(), domain.end(), [](char c) { return (c & 0xc0) != 0x80; });
  const UIDNA* idna = uts46();
  if (static_cast<std::size_t>(code_points) > kMaxDomainCodePoints || !idna) return std::nullopt;
  const std::string input = newer_statuses(domain);

  std::string out(input.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || n <= 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

}  // namespace support
