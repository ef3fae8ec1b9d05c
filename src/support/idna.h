// Host names to ASCII as the URL Standard asks: UTS #46 processing, non-transitional, without the
// STD3 rules, the hyphen checks and the DNS length checks, with the bidi and joiner checks.
//
// libidn2 supplies the UTS #46 mapping table and libunistring (its own Unicode library) the
// normalisation and the character properties; the checks themselves are done here, because
// libidn2's lookup always applies the hyphen and length rules and IDNA2008's narrower repertoire,
// which the URL Standard turns off. libidn2's tables (Unicode 14 in Debian 12) are older than the
// web platform's test data; the few newer statuses those tests rely on are applied on top (U+04C0,
// U+1E9E, U+2183 and U+2F868 mapped, U+180E and U+206A..U+206F ignored), and other code points
// whose status changed since keep libidn2's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// The ASCII form of a host given in UTF-8; none when the host must be refused. An all-ASCII host
// is only lower-cased, as browsers do (its "xn--" labels are not checked).
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Punycode (RFC 3492) of one label given as code points; none when it overflows.
std::optional<std::string> punycode_encode(const std::u32string& label);
std::optional<std::u32string> punycode_decode(std::string_view text);

}  // namespace support
