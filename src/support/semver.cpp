/*
 * Reads a version text into numbers, pre-release identifiers and build text, writes it back, and
 * orders two versions. parse cuts from the right: the build after '+', then the pre-release after
 * '-', then the three numbers that are left.
 */
#include "support/semver.h"

#include <charconv>

namespace support {
namespace {

bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// A lone "0" passes but "01" does not, and a value beyond 64 bits is an error, not a wrapped
// number.
Result<std::uint64_t> number(std::string_view s) {
  if (!is_numeric(s)) return Err("not a number: " + std::string(s));
  if (s.size() > 1 && s[0] == '0') return Err("leading zero: " + std::string(s));
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return Err("number out of range: " + std::string(s));
  return v;
}

// Gives one piece more than there are separators, empty ones included, so "1..2" has an empty
// middle that the callers refuse. The pieces point into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

Result<Semver> Semver::parse(std::string_view text) {
  Semver v;
  std::string_view core = text;
  // The '+' is looked for first because build metadata may hold a '-': "1.0.0+a-b" has no
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    std::string_view build = core.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!valid_identifier(id)) return Err("invalid build metadata in " + std::string(text));
    v.build = std::string(build);
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      if (!valid_identifier(id)) return Err("invalid pre-release in " + std::string(text));
      if (is_numeric(id) && id.size() > 1 && id[0] == '0') return Err("leading zero in " + std::string(text));
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  const auto parts = split(core, '.');
  if (parts.size() != 3) return Err("not a version: " + std::string(text));
  auto ma = number(parts[0]), mi = number(parts[1]), pa = number(parts[2]);
  if (!ma || !mi || !pa) return Err("not a version: " + std::string(text));
  v.major = *ma, v.minor = *mi, v.patch = *pa;
  return v;
}

std::string Semver::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering Semver::operator<=>(const Semver& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // false sorts before true, so the side that has identifiers is the lesser: 1.0.0-rc comes before
  // 1.0.0.
  if (pre.empty() || o.pre.empty()) return pre.empty() <=> o.pre.empty();
  for (std::size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    const bool an = is_numeric(pre[i]), bn = is_numeric(o.pre[i]);
    if (an && bn) {
      // Without leading zeros the longer number is the larger, and equal lengths compare as text.
      // So 9 comes before 10, and no identifier is too long to compare.
      if (pre[i].size() != o.pre[i].size()) return pre[i].size() <=> o.pre[i].size();
      if (auto c = pre[i].compare(o.pre[i]); c != 0) return c <=> 0;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pre[i].compare(o.pre[i]); c != 0) {
      return c <=> 0;
    }
  }
  // All shared identifiers are equal, so the longer list wins: alpha comes before alpha.1.
  return pre.size() <=> o.pre.size();
}

}  // namespace support
