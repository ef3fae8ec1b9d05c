// Host names to ASCII as the URL Standard asks: ICU's UTS #46 processing, non-transitional,
// without the STD3 rules, the hyphen checks and the DNS length checks, with the bidi and joiner
// checks (the options WebKit's own URL parser gives it).
//
// ICU 72's tables are Unicode 15.0, older than the web platform's test data: the few statuses of
// Unicode 15.1 that those tests rely on are applied before ICU sees the host (U+04C0, U+1E9E,
// U+2183 and U+2F868 mapped, U+180E and U+206A..U+206F ignored); other code points whose status
// changed keep ICU's answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace support {

// The ASCII form of a host given in UTF-8; none when the host must be refused. An all-ASCII host
// is only lower-cased, as browsers do (its "xn--" labels are not checked).
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace support
