/*
 * Turns the text of an update manifest into a checked Release, and ties a signature's trusted
 * comment to one version. Reading goes in stages: the JSON object, then the version, then
 * everything else. parse_release runs all of them, while parse_offer stops after the version when
 * that is not newer than the running one. Signatures are carried along as text and not verified
 * here, and check_release_comment expects a comment that has already been verified.
 */
#include "update/release.h"

#include <nlohmann/json.hpp>

#include "manifest/identity.h"
#include "support/fill.h"
#include "support/utf8.h"

namespace update {
namespace {

using Json = nlohmann::json;
using support::Result;

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
  // Tested before any character is read, so callers may ask for a field beyond the end of short
  // text and get false.
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not. The month must already be within 1 to 12, as it
  // indexes the table.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

support::Result<std::string> text_field(const Json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return support::Err(where + " has no `" + key + "`");
  if (!it->is_string()) return support::Err(where + ": `" + key + "` is not a string");
  return it->get<std::string>();
}

support::Result<std::optional<std::string>> optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // A missing field and a JSON null both count as absent and give an empty optional; a value of
  // another type is an error, not an absence.
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return support::Err(std::string("the update manifest's `") + key + "` is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string release_comment(std::string_view version_text) {
  return std::string(manifest::kPackageName) + " " + std::string(version_text);
}

Result<> check_release_comment(std::string_view trusted_comment, std::string_view version_text) {
  // The comparison is exact: another program name, another version or an extra space is refused.
  const std::string want = release_comment(version_text);
  if (trusted_comment == want) return {};
  // The comment is the signer's, but it is shown: bounded, on one line and valid UTF-8.
  std::string shown = support::escape_control_characters(trusted_comment.substr(0, 120));
  return support::Err(support::fill(kWrongRelease, {shown, want}));
}

bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The shortest accepted form has 20 characters, as in "2024-01-31T10:20:30Z". The length test
  // stands ahead of the indexing, which relies on it. A date alone is refused, and so is a space
  // in place of the "T".
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return false;
  // The month range comes first because days_in_month would otherwise index outside its table.
  // Second 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 60)
    return false;
  std::size_t i = 19;
  if (s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A point needs at least one digit after it: "30.5Z" passes and "30.Z" does not.
    if (i == start) return false;
  }
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) return i + 1 == s.size();
  int oh, om;
  // A numeric offset is exactly six characters, such as "+02:30", and must end the text.
  if (i + 6 != s.size() || (s[i] != '+' && s[i] != '-') || !digits(s, i + 1, 2, oh) || s[i + 3] != ':' ||
      !digits(s, i + 4, 2, om))
    return false;
  return oh <= 23 && om <= 59;
}

namespace {

Result<Json> read_manifest(std::string_view text) {
  // With exceptions off, a syntax error comes back as a discarded value, which has to be tested
  // before the document is used.
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return support::Err("the update manifest is not valid JSON");
  if (!doc.is_object()) return support::Err("the update manifest is not a JSON object");
  return doc;
}

Result<std::pair<support::Semver, std::string>> read_version(const Json& doc) {
  auto version = text_field(doc, "version", "the update manifest");
  if (!version) return support::Err(version.error());
  auto parsed = support::Semver::parse(*version);
  if (!parsed) return support::Err("the update manifest's version \"" + *version + "\" is invalid: " + parsed.error());
  // Both forms are kept: the parsed one for ordering, and the original text because the release
  // comment is built from it.
  return std::pair<support::Semver, std::string>(*parsed, *version);
}

// Everything past the version: notes, date and the package entry for `platform`.
Result<Release> read_rest(const Json& doc, std::pair<support::Semver, std::string> version, std::string_view platform) {
  Release rel;
  rel.version = std::move(version.first);
  rel.version_text = std::move(version.second);

  auto notes = optional_text(doc, "notes");
  if (!notes) return support::Err(notes.error());
  rel.notes = *notes;
  auto date = optional_text(doc, "pub_date");
  if (!date) return support::Err(date.error());
  if (*date && !is_rfc3339(**date))
    return support::Err("the update manifest's pub_date \"" + **date + "\" is not an RFC 3339 date");
  rel.pub_date = *date;

  // Points into doc, either at the top level or at one platform's entry, so that the same checks
  // below serve both layouts.
  const Json* entry = &doc;
  std::string where = "the update manifest";
  if (auto p = doc.find("platforms"); p != doc.end() && !p->is_null()) {
    if (!p->is_object()) return support::Err("the update manifest's `platforms` is not an object");
    auto e = p->find(std::string(platform));
    // Once a `platforms` map is present, a missing entry is an error; the top-level `url` is not
    // used as a fallback.
    if (e == p->end()) return support::Err("the update manifest has no entry for platform " + std::string(platform));
    if (!e->is_object())
      return support::Err("the update manifest's entry for " + std::string(platform) + " is not an object");
    entry = &*e;
    where = "the update manifest's entry for " + std::string(platform);
  }
  auto url = text_field(*entry, "url", where);
  if (!url) return support::Err(url.error());
  auto signature = text_field(*entry, "signature", where);
  if (!signature) return support::Err(signature.error());
  if (url->empty()) return support::Err(where + " has an empty `url`");
  if (signature->empty()) return support::Err(where + " has an empty `signature`");
  rel.url = *url;
  rel.signature = *signature;
  return rel;
}

}  // namespace

// The version is not compared with anything, so an older release is returned like a newer one.
support::Result<Release> parse_release(std::string_view text, std::string_view platform) {
  auto doc = read_manifest(text);
  if (!doc) return support::Err(doc.error());
  auto version = read_version(*doc);
  if (!version) return support::Err(version.error());
  return read_rest(*doc, std::move(*version), platform);
}

support::Result<std::optional<Release>> parse_offer(std::string_view text, const support::Semver& running,
                                                    std::string_view platform) {
  auto doc = read_manifest(text);
  if (!doc) return support::Err(doc.error());
  auto version = read_version(*doc);
  if (!version) return support::Err(version.error());
  // A manifest that offers nothing newer need not carry a package for us: makers write one
  // manifest for every platform, and this one's entry may come later or never.
  if (!(version->first > running)) return std::optional<Release>();
  // From here on a newer version is on offer, so a missing or malformed package entry becomes an
  // error instead of "nothing new".
  auto rel = read_rest(*doc, std::move(*version), platform);
  if (!rel) return support::Err(rel.error());
  return std::optional<Release>(std::move(*rel));
}

}  // namespace update
