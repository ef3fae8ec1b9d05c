#include "support/idna.h"

#include <unicode/uidna.h>

#include <cstdint>

#include "support/utf8.h"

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
    const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Unicode 15.1's statuses where ICU 72 refuses or maps otherwise; what replaces them is valid, so
// ICU leaves it as it is. Ill-formed UTF-8 is copied through for ICU to refuse.
std::string newer_statuses(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_sequence_at(s, i, cp);
    if (len == 0) {
      out += s[i++];
      continue;
    }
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
    return ascii_lower(domain);
  }
  const UIDNA* idna = uts46();
  if (code_point_count(domain) > kMaxDomainCodePoints || !idna) return std::nullopt;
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
