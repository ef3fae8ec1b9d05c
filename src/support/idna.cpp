#include "support/idna.h"

#include <idn2.h>
#include <unictype.h>
#include <uninorm.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace support {
namespace {

// ---- UTF-8 ------------------------------------------------------------------------------------

std::optional<std::u32string> utf8_decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    int len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xc2 && c <= 0xdf) {
      cp = c & 0x1f;
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      cp = c & 0x0f;
      len = 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      cp = c & 0x07;
      len = 4;
    } else {
      return std::nullopt;
    }
    if (i + len > s.size()) return std::nullopt;
    for (int k = 1; k < len; ++k) {
      const unsigned char d = s[i + k];
      if ((d & 0xc0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (d & 0x3f);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff))
      return std::nullopt;
    out += cp;
    i += len;
  }
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// ---- Punycode -----------------------------------------------------------------------------------

constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72,
                        kInitialN = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

}  // namespace


std::optional<std::string> punycode_encode(const std::u32string& label) {
  std::string out;
  for (char32_t c : label)
    if (c < 0x80) out += static_cast<char>(c);
  const std::uint32_t basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t h = basic;
  if (basic > 0) out += '-';
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (h < label.size()) {
    std::uint32_t m = 0xffffffff;
    for (char32_t c : label)
      if (c >= n && c < m) m = c;
    if ((m - n) > (0xffffffff - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
          if (q < t) break;
          out += encode_digit(t + (q - t) % (kBase - t));
          q = (q - t) / (kBase - t);
        }
        out += encode_digit(q);
        bias = adapt(delta, h + 1, h == basic);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view text) {
  std::u32string out;
  std::size_t b = text.rfind('-');
  std::size_t pos = 0;
  if (b != std::string_view::npos) {
    for (std::size_t i = 0; i < b; ++i) {
      if (static_cast<unsigned char>(text[i]) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(text[i]);
    }
    pos = b + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (pos < text.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (pos >= text.size()) return std::nullopt;
      const char c = text[pos++];
      std::uint32_t digit;
      if (c >= 'a' && c <= 'z') digit = c - 'a';
      else if (c >= 'A' && c <= 'Z') digit = c - 'A';
      else if (c >= '0' && c <= '9') digit = c - '0' + 26;
      else return std::nullopt;
      if (digit > (0xffffffff - i) / w) return std::nullopt;
      i += digit * w;
      const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
      if (digit < t) break;
      if (w > 0xffffffff / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const std::uint32_t len = static_cast<std::uint32_t>(out.size()) + 1;
    bias = adapt(i - old_i, len, old_i == 0);
    if (i / len > 0xffffffff - n) return std::nullopt;
    n += i / len;
    i %= len;
    if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

namespace {

// ---- UTS #46 mapping ----------------------------------------------------------------------------

// A non-ASCII host longer than this is refused, so that a hostile address cannot make the
// per-character mapping or the quadratic Punycode step run for long; DNS names stop at 253.
constexpr std::size_t kMaxDomainCodePoints = 2048;

// The four code points that non-transitional processing keeps and transitional processing maps.
bool is_deviation(char32_t c) { return c == 0xdf || c == 0x3c2 || c == 0x200c || c == 0x200d; }

std::vector<std::uint32_t> to_ucs4(const std::u32string& s) { return {s.begin(), s.end()}; }

// Statuses from the UTS #46 tables of Unicode 15.1 on, which dropped the exceptions kept for
// IDNA2003's sake, where libidn2's older tables (Unicode 14) still refuse: only those the web
// platform's URL tests rely on. The other code points that changed then (U+2132, U+10A0..U+10C5,
// the other corrected CJK compatibility ideographs) keep libidn2's answer and are refused.
std::optional<std::u32string> newer_status(char32_t c) {
  switch (c) {
    case 0x04c0: return U"\u04cf";      // CYRILLIC LETTER PALOCHKA
    case 0x1e9e: return U"\u00df";      // LATIN CAPITAL LETTER SHARP S (was "ss")
    case 0x2183: return U"\u2184";      // ROMAN NUMERAL REVERSED ONE HUNDRED
    case 0x2f868: return U"\u36fc";     // CJK COMPATIBILITY IDEOGRAPH-2F868
    case 0x180e: return U"";            // MONGOLIAN VOWEL SEPARATOR, ignored
    default:
      if (c >= 0x206a && c <= 0x206f) return U"";  // deprecated format characters, ignored
      return std::nullopt;
  }
}

// The mapping of one non-ASCII, non-deviation code point, in NFC; none when it is disallowed.
// libidn2 maps whole names only and then checks them with rules the URL Standard turns off, so
// the code point is looked up alone between digits, which compose with nothing and keep those
// rules quiet: a hyphen or a combining mark never starts or ends the probe, and transitional
// processing skips IDNA2008's narrower repertoire and its label-by-label bidi rule. Deviations,
// the only code points transitional processing maps differently, never get here.
std::optional<std::u32string> libidn2_mapping(char32_t c) {
  if (auto newer = newer_status(c)) return *newer;
  std::string probe = "000";
  utf8_append(probe, c);
  probe += '0';
  std::uint8_t* ascii = nullptr;
  if (idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(probe.c_str()), &ascii,
                     IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP) != IDN2_OK)
    return std::nullopt;
  std::uint32_t* unicode = nullptr;
  const int rc = idn2_to_unicode_8z4z(reinterpret_cast<const char*>(ascii), &unicode, 0);
  idn2_free(ascii);
  if (rc != IDN2_OK || !unicode) return std::nullopt;
  std::u32string mapped;
  for (const std::uint32_t* p = unicode; *p; ++p) mapped += static_cast<char32_t>(*p);
  idn2_free(unicode);
  if (mapped.size() < 4 || !mapped.starts_with(U"000") || mapped.back() != U'0') return std::nullopt;
  return mapped.substr(3, mapped.size() - 4);
}

std::optional<std::u32string> map_code_point(char32_t c) {
  if (c >= 'A' && c <= 'Z') return std::u32string(1, c + 32);
  if (c < 0x80 || is_deviation(c)) return std::u32string(1, c);  // every other ASCII code point is valid
  return libidn2_mapping(c);
}

// A code point a label may hold after processing (valid, or a deviation, with STD3 rules off).
bool is_valid(char32_t c) {
  if (c == '.' || (c >= 'A' && c <= 'Z')) return false;
  if (c < 0x80 || is_deviation(c)) return true;
  const auto mapped = libidn2_mapping(c);
  return mapped && mapped->size() == 1 && (*mapped)[0] == c;
}

std::optional<std::u32string> nfc(const std::u32string& s) {
  const auto in = to_ucs4(s);
  std::size_t length = 0;
  std::uint32_t* out = u32_normalize(UNINORM_NFC, in.data(), in.size(), nullptr, &length);
  if (!out) return std::nullopt;
  std::u32string result(out, out + length);
  std::free(out);
  return result;
}

// ---- validity of one label ----------------------------------------------------------------------

// A zero-width joiner must follow a virama; a zero-width non-joiner too, or else sit inside a run
// of joining letters (RFC 5892, appendix A.1 and A.2).
bool joiners_allowed(const std::u32string& label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200c && label[i] != 0x200d) continue;
    if (i > 0 && uc_combining_class(label[i - 1]) == UC_CCC_VR) continue;
    if (label[i] == 0x200d) return false;
    std::size_t before = i;
    while (before > 0 && uc_joining_type(label[before - 1]) == UC_JOINING_TYPE_T) --before;
    if (before == 0) return false;
    const int left = uc_joining_type(label[before - 1]);
    if (left != UC_JOINING_TYPE_L && left != UC_JOINING_TYPE_D) return false;
    std::size_t after = i + 1;
    while (after < label.size() && uc_joining_type(label[after]) == UC_JOINING_TYPE_T) ++after;
    if (after == label.size()) return false;
    const int right = uc_joining_type(label[after]);
    if (right != UC_JOINING_TYPE_R && right != UC_JOINING_TYPE_D) return false;
  }
  return true;
}

bool valid_label(const std::u32string& label) {
  if (label.empty()) return true;
  if (label.starts_with(U"xn--")) return false;  // what is left of a decoded label
  if (uc_is_general_category(label[0], UC_CATEGORY_M)) return false;
  if (!std::all_of(label.begin(), label.end(), is_valid)) return false;
  const auto normalised = nfc(label);
  return normalised && *normalised == label && joiners_allowed(label);
}

// ---- bidi rule (RFC 5893, section 2), for every label once one label is right-to-left -----------

bool is_rtl_char(char32_t c) {
  const int b = uc_bidi_class(c);
  return b == UC_BIDI_R || b == UC_BIDI_AL || b == UC_BIDI_AN;
}

bool bidi_rule_holds(const std::u32string& label) {
  if (label.empty()) return true;
  const int first = uc_bidi_class(label[0]);
  const bool rtl = first == UC_BIDI_R || first == UC_BIDI_AL;
  if (!rtl && first != UC_BIDI_L) return false;
  bool en = false, an = false;
  for (char32_t c : label) {
    const int b = uc_bidi_class(c);
    const bool common = b == UC_BIDI_EN || b == UC_BIDI_ES || b == UC_BIDI_CS || b == UC_BIDI_ET ||
                        b == UC_BIDI_ON || b == UC_BIDI_BN || b == UC_BIDI_NSM;
    if (rtl ? !(common || b == UC_BIDI_R || b == UC_BIDI_AL || b == UC_BIDI_AN) : !(common || b == UC_BIDI_L))
      return false;
    en = en || b == UC_BIDI_EN;
    an = an || b == UC_BIDI_AN;
  }
  if (rtl && en && an) return false;
  std::size_t end = label.size();
  while (end > 0 && uc_bidi_class(label[end - 1]) == UC_BIDI_NSM) --end;
  if (end == 0) return false;
  const int last = uc_bidi_class(label[end - 1]);
  if (rtl) return last == UC_BIDI_R || last == UC_BIDI_AL || last == UC_BIDI_EN || last == UC_BIDI_AN;
  return last == UC_BIDI_L || last == UC_BIDI_EN;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (domain.empty()) return std::nullopt;
    std::string out(domain);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const auto input = utf8_decode(domain);
  if (!input || input->size() > kMaxDomainCodePoints) return std::nullopt;
  std::u32string mapped;
  for (char32_t c : *input) {
    const auto m = map_code_point(c);
    if (!m) return std::nullopt;
    mapped += *m;
  }
  const auto normalised = nfc(mapped);
  if (!normalised) return std::nullopt;

  // Labels as Unicode: "xn--" labels are decoded and checked like the others.
  std::vector<std::u32string> labels(1);
  for (char32_t c : *normalised) {
    if (c == U'.') labels.emplace_back();
    else labels.back() += c;
  }
  for (std::u32string& label : labels) {
    if (!label.starts_with(U"xn--")) continue;
    std::string ascii;
    for (char32_t c : label) {
      if (c >= 0x80) return std::nullopt;
      ascii += static_cast<char>(c);
    }
    auto decoded = punycode_decode(std::string_view(ascii).substr(4));
    if (!decoded || std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; }))
      return std::nullopt;
    label = *decoded;
  }
  if (!std::all_of(labels.begin(), labels.end(), valid_label)) return std::nullopt;
  const bool bidi_domain = std::any_of(labels.begin(), labels.end(), [](const std::u32string& label) {
    return std::any_of(label.begin(), label.end(), is_rtl_char);
  });
  if (bidi_domain && !std::all_of(labels.begin(), labels.end(), bidi_rule_holds)) return std::nullopt;

  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += '.';
    const std::u32string& label = labels[i];
    if (std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; })) {
      for (char32_t c : label) out += static_cast<char>(c);
      continue;
    }
    const auto encoded = punycode_encode(label);
    if (!encoded) return std::nullopt;
    out += "xn--" + *encoded;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace support
