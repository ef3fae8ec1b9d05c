// Our URL parser against Node's WHATWG URL on a corpus of tricky inputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/url.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

TEST(Url, MatchesNodeOnTheCorpus) {
  const fs::path corpus = fs::path(QEL_SOURCE_DIR) / "tests/web/url_corpus.json";
  const fs::path script = fs::path(QEL_SOURCE_DIR) / "tests/web/url_reference.mjs";
  const fs::path out = fs::temp_directory_path() / ("qel-url-ref-" + std::to_string(::getpid()) + ".json");
  const std::string command = "node '" + script.string() + "' '" + corpus.string() + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "node is needed for this test: " << command;
  const json cases = read_json(corpus)["cases"];
  const json expected = read_json(out);
  fs::remove(out);
  ASSERT_EQ(cases.size(), expected.size());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string input = cases[i]["input"];
    const json& want = expected[i];
    if (cases[i].contains("differs")) continue;  // a known gap of our IDNA mapping, said in the corpus
    std::optional<support::Url> base;
    if (cases[i].contains("base")) {
      auto b = support::Url::parse(cases[i]["base"].get<std::string>());
      ASSERT_TRUE(b) << cases[i]["base"];
      base = *b;
    }
    const auto got = support::Url::parse(input, base ? &*base : nullptr);
    const std::string label = json(input).dump() + (base ? " against " + base->href() : "");
    if (!want["ok"].get<bool>()) {
      EXPECT_FALSE(got) << label << " parsed as " << (got ? got->href() : "");
      continue;
    }
    if (!got) {
      ADD_FAILURE() << label << " failed; Node gives " << want["href"];
      continue;
    }
    EXPECT_EQ(got->href(), want["href"]) << label;
    EXPECT_EQ(got->origin(), want["origin"]) << label;
    EXPECT_EQ(got->host(), want["hostname"]) << label;
    EXPECT_EQ(got->port() ? std::to_string(*got->port()) : "", want["port"]) << label;
    EXPECT_EQ(got->path(), want["pathname"]) << label;
    EXPECT_EQ(got->query() && !got->query()->empty() ? "?" + *got->query() : "", want["search"]) << label;
    EXPECT_EQ(got->fragment() && !got->fragment()->empty() ? "#" + *got->fragment() : "", want["hash"]) << label;
    EXPECT_EQ(got->username(), want["username"]) << label;
    EXPECT_EQ(got->password(), want["password"]) << label;
  }
}

TEST(Url, PunycodeRoundTrips) {
  // RFC 3492's own sample (Arabic, Egyptian) and a short one.
  const std::u32string arabic = U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F";
  EXPECT_EQ(support::punycode_encode(arabic), "egbpdaj6bu4bxfgehfvwxn");
  EXPECT_EQ(support::punycode_decode("egbpdaj6bu4bxfgehfvwxn"), arabic);
  EXPECT_EQ(support::punycode_encode(U"b\u00FCcher"), "bcher-kva");
  EXPECT_FALSE(support::punycode_decode("99999999999a"));
}

}  // namespace
