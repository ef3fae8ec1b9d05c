/*
 * Turns a URL text, with an optional base to resolve it against, into the parts of a Url, and
 * joins those parts again as text, path and origin. Url::parse hands over to UrlParser::run, a
 * state machine that reads byte by byte and fills in the parts as it goes. Hosts pass through
 * parse_host, which chooses between IPv6, IPv4, domain and opaque forms. Parts are stored encoded
 * and normalised, so href only has to join them. The scheme must be set before the later states
 * run, since special schemes have rules of their own.
 */
#include "support/url.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "support/idna.h"
#include "support/utf8.h"

namespace support {

const std::string Url::empty_;

namespace {

// Lies outside 0 to 255, so no byte equals it. Bytes are cast to unsigned char before the
// comparison, or 0xff in a signed char would read as the end.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Call it on a hex digit only: whatever the first two tests do not match is taken for A to F.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// ---- percent-encode sets (byte-wise: every byte of a non-ASCII character is encoded) ----------

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// SpecialQuery and Path each widen Query, and Userinfo widens Path. '%' is in none of them, so an
// escape already in the input stays as it is: "a%20b" does not become "a%2520b".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  if (set == EncodeSet::C0) return false;
  if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::Query) return query;
  if (set == EncodeSet::SpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static const char* digits = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 15];
}

// A '%' without two hex digits after it is copied as it stands: "%41%4" becomes "A%4".
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- hosts --------------------------------------------------------------------------------------

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// Meant for a host that has been percent-decoded, where a '%' can still be present, such as the
// one "%25" leaves.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values above 2^32 are capped.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as zero. A lone "0" is too short for the octal case, keeps its digit and
  // goes through the loop.
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    // The cap keeps v * radix + d far from overflow however many digits follow. 2^33 is still
    // above the highest limit in parse_ipv4, 2^32, so a capped value is refused there.
    if (v > (1ull << 33)) v = 1ull << 33;
  }
  return v;
}

// Gives one part more than there are dots, empty ones included, so callers may use back() without
// a check: "a." gives "a" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address; if so, a failed read refuses the URL instead
// of falling back to a domain name. One trailing dot is ignored.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills the bytes that the others leave. "127.1" has two parts, so its last may go
  // up to 2^24 - 1, and 127 * 2^24 + 1 is written as 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return std::to_string((ipv4 >> 24) & 255) + "." + std::to_string((ipv4 >> 16) & 255) + "." +
         std::to_string((ipv4 >> 8) & 255) + "." + std::to_string(ipv4 & 255);
}

// Takes the text between the brackets and returns the address with brackets and in lower-case hex.
// piece is the index of the next 16-bit group to fill; compress is the index where the groups
// after "::" begin.
std::optional<std::string> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  auto c = [&](std::size_t at) -> int { return at < s.size() ? static_cast<unsigned char>(s[at]) : kEof; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" stands for at least one zero group, so piece moves past one that stays zero.
    compress = ++piece;
  }
  while (c(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (c(p) == ':') {
      // A second "::" would leave it open how many zero groups each one stands for.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    if (c(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal part of an IPv4 tail: go back and read
      // them again in base 10.
      p -= length;
      // The tail fills two groups, so it can start at group 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (c(p) != kEof) {
        int part = -1;
        if (seen > 0) {
          if (c(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(c(p))) return std::nullopt;
        while (is_digit(c(p))) {
          const int number = c(p) - '0';
          // -1 means no digit yet. A 0 followed by another digit is refused, so "01" is not a
          // part.
          if (part == -1) part = number;
          else if (part == 0) return std::nullopt;
          else part = part * 10 + number;
          if (part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a group: "1.2" gives 1 * 256 + 2, which is 0x0102.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    } else if (c(p) == ':') {
      ++p;
      // A single colon must have something after it; the second colon of a "::" is left for the
      // top of the loop.
      if (c(p) == kEof) return std::nullopt;
    } else if (c(p) != kEof) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the groups read after "::" to the end, last one first, and zeros take their place. For
    // "::1" compress is 1 and piece is 2, so one swap exchanges groups 1 and 7 and the 1 ends up
    // last.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The group before has written its own colon, so one more makes "::"; at the start there is
      // none yet, and both are written.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", address[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// opaque is true for schemes that are not special: their host is checked and encoded, but not
// decoded, lower-cased or read as IPv4. The result is in the form href prints, and nullopt makes
// the caller refuse the whole URL.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input[0] == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    std::string out;
    for (unsigned char c : input) {
      if (forbidden_host_char(c)) return std::nullopt;
      append_encoded(out, c, EncodeSet::C0);
    }
    return out;
  }
  // Decoding comes first, so that an escaped host meets the same checks as a plain one. Forbidden
  // characters are looked for only afterwards, since decoding can bring them in: "a%2Fb" becomes
  // "a/b" and is refused.
  const std::string decoded = percent_decode(input);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (forbidden_domain_char(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- path helpers -------------------------------------------------------------------------------

bool is_drive_letter(std::string_view s, bool normalized) {
  // '|' is accepted only when normalized is false, that is for raw input; the Path state turns it
  // into ':' when it stores the drive.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The drive must be the whole first segment: "C:/x" and "C|" pass, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2), false)) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Escaped dots count as dots, so "%2E%2e" goes up one level just as ".." does.
bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  const std::string l = ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// For these schemes a '\' before the query works as a '/', the path is never opaque, and an empty
// host is refused unless the scheme is file.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

}  // namespace

// Gives nothing for a scheme without a default, so the Port state keeps whatever port comes with
// it.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// No segments give "", while a single empty segment gives "/", so the two remain distinct.
std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) out += "/" + segment;
  return out;
}

std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without a host, a path such as "//a" would be read back as a host. The "/." in front keeps
    // it a path, and the Path state drops that dot segment when the text is parsed again.
    out += "/.";
  }
  out += path();
  // A query that is present but empty still prints its '?', and an absent one prints nothing; the
  // fragment works the same way.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries another URL as its path and takes that one's origin, but only from http
    // or https, so the recursion goes one level deep at most.
    auto inner = Url::parse(path());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host();
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

// run is static and keeps its progress in locals, so one parse leaves nothing behind here for the
// next.
class UrlParser {
 public:
  static Result<Url> run(std::string_view raw, const Url* base);
};

namespace {

// Where the parser is in the text. A state that meets a byte meant for another state changes state
// and steps p back, so that the loop reads the same byte again there.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment
};

}  // namespace

Result<Url> UrlParser::run(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  std::size_t from = 0, to = raw.size();
  while (from < to && static_cast<unsigned char>(raw[from]) <= 0x20) ++from;
  while (to > from && static_cast<unsigned char>(raw[to - 1]) <= 0x20) --to;
  // Positions from here on count in this cleaned copy, and rest points into it.
  std::string in;
  for (char ch : raw.substr(from, to - from))
    if (ch != '\t' && ch != '\n' && ch != '\r') in += ch;

  const auto failure = [] { return Err("invalid URL"); };
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_seen = false, inside_brackets = false, password_seen = false;
  const auto special = [&] { return special_scheme(url.scheme_); };
  const auto shorten = [&] {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_drive_letter(url.path_[0], true)) return;
    if (!url.path_.empty()) url.path_.pop_back();
  };
  // Signed, because p becomes -1 when the scan starts over.
  const long n = static_cast<long>(in.size());
  // There is no condition here because the pass at p == n, with c as kEof, has to run for the
  // current state to finish its part. The test at the bottom then ends the loop, unless the state
  // stepped back to hand the end on to another one.
  for (long p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    const std::string_view rest = p + 1 < n ? std::string_view(in).substr(p + 1) : std::string_view();
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;
      case State::Scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme_ = buffer;
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special() && base && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (!rest.empty() && rest[0] == '/') {
            state = State::PathOrAuthority;
            // Skips the '/' that rest has just shown; PathOrAuthority sees the byte after it.
            ++p;
          } else {
            url.opaque_path_ = "";
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // There was no scheme after all, so the scan starts over: the loop's step turns -1 into
          // 0. "img/a.png" is taken for a scheme until the '/' turns up.
          p = -1;
        }
        break;
      case State::NoScheme:
        // Without a base there is nothing to resolve against, and an opaque base such as
        // "mailto:a" accepts nothing but a new fragment.
        if (!base || (base->opaque_path_ && c != '#')) return failure();
        if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && !rest.empty() && rest[0] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Relative:
        // base is not null here, as both ways into this state have tested it.
        url.scheme_ = base->scheme_;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Takes over the base except for its fragment, then cuts it back by what the input
          // gives. An empty input keeps path and query, "?x" keeps the path, and "c" on "/a/b?q"
          // drops the query and the b to give "/a/c".
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            shorten();
            state = State::Path;
            --p;
          }
        }
        break;
      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // After a single slash the base's login, host and port stay, but its path and query do
          // not.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::Path;
          --p;
        }
        break;
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && !rest.empty() && rest[0] == '/') ++p;
        else --p;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // The earlier '@' turns out to be part of the login: "a@b@h" gives the user a%40b and
          // the host h.
          if (at_seen) buffer = "%40" + buffer;
          at_seen = true;
          for (unsigned char b : buffer) {
            // Only the first colon separates user and password: "u:p:q@h" has the password p%3Aq.
            if (b == ':' && !password_seen) {
              password_seen = true;
              continue;
            }
            append_encoded(password_seen ? url.password_ : url.username_, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_seen && buffer.empty()) return failure();
          // Goes back to the byte after the last '@', or to the start if there was none, to read
          // host and port. buffer holds those bytes unencoded, so its size is the distance; the
          // extra 1 makes up for the loop's step.
          p -= static_cast<long>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Host:
        if (url.scheme_ == "file") {
          --p;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          // This colon stands outside brackets, so it starts a port, and a port must have a host
          // before it.
          if (buffer.empty()) return failure();
          auto host = parse_host(buffer, !special());
          if (!host) return failure();
          url.host_ = *host;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return failure();
          auto host = parse_host(buffer, !special());
          if (!host) return failure();
          url.host_ = *host;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            const std::size_t nz = buffer.find_first_not_of('0');
            const std::string digits = nz == std::string::npos ? "0" : buffer.substr(nz);
            if (digits.size() > 5) return failure();
            const unsigned long port = std::stoul(digits);
            if (port > 65535) return failure();
            if (default_port(url.scheme_) == port) url.port_.reset();
            else url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return failure();
        }
        break;
      case State::File:
        url.scheme_ = "file";
        // Set even when no host follows, because href prints the "//" only when there is a host.
        url.host_ = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A drive letter in the input replaces the base's whole path; otherwise only the last
            // segment goes.
            if (!starts_with_drive_letter(std::string_view(in).substr(p))) shorten();
            else url.path_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_drive_letter(std::string_view(in).substr(p)) && !base->path_.empty() &&
                is_drive_letter(base->path_[0], true))
              url.path_.push_back(base->path_[0]);
          }
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer, false)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host_ = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return failure();
            url.host_ = *host == "localhost" ? "" : *host;
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special() && c == '\\');
          if (double_dot(buffer)) {
            shorten();
            // A path that ends in a dot segment still names a folder, so an empty last segment
            // gives it its final slash: "/a/.." becomes "/" and "/a/." becomes "/a/".
            if (!slash) url.path_.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path_.emplace_back();
          } else if (!single_dot(buffer)) {
            // Only a first segment can be a drive. "C|" is stored as "C:", the form that shorten
            // looks for.
            if (url.scheme_ == "file" && url.path_.empty() && is_drive_letter(buffer, false)) buffer[1] = ':';
            url.path_.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c == ' ' && !rest.empty() && (rest[0] == '?' || rest[0] == '#')) {
          *url.opaque_path_ += "%20";  // as it is, a re-read of the URL would trim it
        } else if (c != kEof) {
          append_encoded(*url.opaque_path_, static_cast<unsigned char>(c), EncodeSet::C0);
        }
        break;
      case State::Query:
        if (c == '#' || c == kEof) {
          // The quote ' becomes %27 for a special scheme and stays as it is for others. Each way
          // into this state has set query_ to "" first, so it can be dereferenced.
          const EncodeSet set = special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (unsigned char b : buffer) append_encoded(*url.query_, b, set);
          buffer.clear();
          if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

Result<Url> Url::parse(std::string_view input, const Url* base) { return UrlParser::run(input, base); }

}  // namespace support
