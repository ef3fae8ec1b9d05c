// Our URL parser against the web platform's shared URL test data and, on a corpus of our own, against
// Node's WHATWG URL.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/idna.h"
#include "support/url.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

// The parts of a URL under the names of the web's URL interface.
json web_parts(const support::Url& u) {
  const std::string port = u.port() ? std::to_string(*u.port()) : "";
  return {
      {"href", u.href()},
      {"origin", u.origin()},
      {"protocol", u.scheme() + ":"},
      {"username", u.username()},
      {"password", u.password()},
      {"host", u.host() + (port.empty() ? "" : ":" + port)},
      {"hostname", u.host()},
      {"port", port},
      {"pathname", u.path()},
      {"search", u.query() && !u.query()->empty() ? "?" + *u.query() : ""},
      {"hash", u.fragment() && !u.fragment()->empty() ? "#" + *u.fragment() : ""},
  };
}

// What differs between a parse and the expected parts (a failure when `want` has "failure": true);
// empty when they agree. Only the parts that `want` gives are compared.
std::string mismatch(const support::Result<support::Url>& got, const json& want) {
  const bool fail = want.value("failure", false);
  if (fail) return got ? "parsed as " + got->href() + ", expected a failure" : "";
  if (!got) return "failed, expected " + want.value("href", std::string("a URL"));
  const json parts = web_parts(*got);
  std::string out;
  for (const auto& [name, value] : parts.items())
    if (want.contains(name) && want[name] != value)
      out += " " + name + " is " + value.dump() + ", expected " + want[name].dump() + ";";
  return out;
}

// Parses `input` against `base` (none when absent or null); a base that does not parse fails the input.
support::Result<support::Url> parse_with_base(const std::string& input, const json& base) {
  if (base.is_null()) return support::Url::parse(input);
  auto b = support::Url::parse(base.get<std::string>());
  if (!b) return support::Err("base does not parse");
  return support::Url::parse(input, &*b);
}

std::string label(const std::string& input, const json& base) {
  return json(input).dump() + (base.is_string() ? " against " + base.get<std::string>() : "");
}

// The web platform's test data sits beside the repository (CI's clone and the worktrees are in
// one folder with shared/); nothing is copied in here. QEL_URL_TESTDATA names the folder for a
// checkout that lives elsewhere. Without its data the test fails, naming where it looked.
support::Result<json> web_test_data(const char* name) {
  const char* dir = std::getenv("QEL_URL_TESTDATA");
  const fs::path file = (dir && *dir ? fs::path(dir) : fs::path(QEL_SOURCE_DIR) / "../shared/testdata/url") / name;
  std::ifstream in(file);
  if (!in)
    return support::Err("the web platform's URL test data is needed: no " + file.lexically_normal().string() +
                        " (set QEL_URL_TESTDATA to its folder)");
  json cases = json::parse(in, nullptr, false);
  if (!cases.is_array() || cases.empty()) return support::Err(file.string() + " holds no list of cases");
  return cases;
}

TEST(Url, PassesTheWebPlatformParsingTests) {
  const auto cases = web_test_data("urltestdata.json");
  ASSERT_TRUE(cases) << cases.error();
  // Every part is compared but "searchParams", which belongs to a query interface the parser has not.
  int total = 0, passed = 0;
  for (const json& c : *cases) {
    if (!c.is_object()) continue;  // comments
    ++total;
    const std::string input = c["input"];
    const json base = c.value("base", json());
    const std::string diff = mismatch(parse_with_base(input, base), c);
    if (diff.empty()) ++passed;
    else ADD_FAILURE() << label(input, base) << ": " << diff;
  }
  std::cout << "urltestdata.json: " << passed << " of " << total << " pass\n";
}

TEST(Url, PassesTheWebPlatformHostTests) {
  const auto cases = web_test_data("toascii.json");
  ASSERT_TRUE(cases) << cases.error();
  int total = 0, passed = 0;
  for (const json& c : *cases) {
    if (!c.is_object()) continue;
    ++total;
    // Each host is read inside a URL, as the web platform's own runner does.
    const std::string input = c["input"];
    json want = {{"failure", true}};
    if (!c["output"].is_null()) {
      const std::string host = c["output"];
      want = {{"href", "https://" + host + "/x"}, {"host", host}, {"hostname", host}, {"pathname", "/x"}};
    }
    const std::string diff = mismatch(support::Url::parse("https://" + input + "/x"), want);
    if (diff.empty()) ++passed;
    else ADD_FAILURE() << json(input).dump() << ": " << diff;
  }
  std::cout << "toascii.json: " << passed << " of " << total << " pass\n";
}

TEST(Url, MatchesNodeOnTheCorpus) {
  const fs::path corpus = fs::path(QEL_SOURCE_DIR) / "tests/web/url_corpus.json";
  const fs::path script = fs::path(QEL_SOURCE_DIR) / "tests/web/url_reference.mjs";
  const fs::path out = fs::temp_directory_path() / ("qel-url-ref-" + std::to_string(::getpid()) + ".json");
  const std::string command = "node '" + script.string() + "' '" + corpus.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "node is needed for this test: " << command;
  const json cases = read_json(corpus)["cases"];
  const json node = read_json(out);
  fs::remove(out);
  ASSERT_EQ(cases.size(), node.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json& c = cases[i];
    const std::string input = c["input"];
    const json base = c.value("base", json());
    // Where Node 20 still follows an older URL Standard, the entry carries the web platform's answer.
    json want = c.contains("node20") ? c["expected"] : node[i];
    if (!c.contains("node20") && !node[i]["ok"].get<bool>()) want = {{"failure", true}};
    const std::string diff = mismatch(parse_with_base(input, base), want);
    EXPECT_EQ(diff, "") << label(input, base) << (c.contains("node20") ? " (the web platform's answer)" : "");
  }
}

// Host cases that neither the web platform's data nor the Node corpus covers.
TEST(Url, HostsToAscii) {
  const std::string long_host = [] {
    std::string s;
    for (int i = 0; i < 2100; ++i) s += "\u00e9";
    return s;
  }();
  const struct {
    std::string host;
    std::optional<std::string> ascii;  // none: refused
  } cases[] = {
      {"a\u0301.com", "xn--1ca.com"},                   // an ASCII letter composes with the mark after it
      {"\u0301a.com", std::nullopt},                    // a label may not start with a mark
      {"XN--ZCA.\u00df", "xn--zca.xn--zca"},            // "xn--" labels of a mixed host: lower-cased, then decoded
      {"xn--zca\u00e9.com", std::nullopt},              // ... and never holding non-ASCII
      {"1.\u05d0", std::nullopt},                       // the bidi rule reaches ASCII labels too (Node 20 lets it by)
      {"\u05d01\u0661", std::nullopt},                  // European and Arabic digits in one right-to-left label
      {"\u05d0\u05b4.com", "xn--cdb9c.com"},            // a right-to-left label may end in marks
      {"\u0915\u094d\u200c\u0937", "xn--11b2ezcs70k"},  // a non-joiner after a virama
      {"a\u200cb", std::nullopt},                       // ... but not between Latin letters
      {"\u1e9e\u2183.com", "xn--zca828n.com"},          // Unicode 15.1's statuses, newer than ICU 72's tables
      {"\xf0\x82\x86\x83.com", std::nullopt},           // ... never applied to an overlong, ill-formed form
      {"xn--abc-.\u00e9", std::nullopt},                // an "xn--" label that decodes to ASCII only
      {"\u3240.com", "xn--()-r29e.com"},                // mapped to "(\u796d)", as STD3 rules are off
      {long_host, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(support::domain_to_ascii(c.host), c.ascii) << json(c.host).dump();
}

}  // namespace
