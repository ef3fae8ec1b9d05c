// Cost of the URL parser per kind of host: the company's own addresses (all ASCII, only
// lower-cased) against international hosts, which go through the UTS #46 mapping. Prints figures.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/url.h"

using Clock = std::chrono::steady_clock;

namespace {

// Nanoseconds per parse: the median of 7 rounds of `count` parses.
double ns_per_parse(const std::string& input, int count) {
  std::vector<double> rounds;
  std::size_t sink = 0;
  for (int r = 0; r < 7; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      auto url = support::Url::parse(input);
      sink += url ? url->host().size() : 1;
    }
    rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count);
  }
  if (sink == 0) std::printf(" ");  // keeps the loop from being optimised away
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  const struct {
    const char* label;
    std::string input;
  } inputs[] = {
      {"company page (ASCII host)", "https://erp.qelvora-group.test/odoo/action-123?debug=1#view"},
      {"ASCII host with xn-- label", "https://xn--fa-hia.example/path"},
      {"Latin host (fa\xc3\x9f.example)", "https://fa\xc3\x9f.example/path"},
      {"Arabic host with a ZWNJ", "https://\xd9\x86\xd8\xa7\xd9\x85\xd9\x87\xe2\x80\x8c\xd8\xa7\xdb\x8c.com/"},
      {"CJK host (4 characters)", "https://\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xbd\xa0\xe5\xa5\xbd/"},
  };
  std::printf("%-30s %12s\n", "URL", "us/parse");
  for (const auto& in : inputs) std::printf("%-30s %12.2f\n", in.label, ns_per_parse(in.input, 20000) / 1000.0);
}
