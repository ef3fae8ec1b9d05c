// Verification throughput of update packages: our minisign check next to Debian's `minisign -V`
// on the same 200 MB file, for both signature modes. Prints figures; needs /usr/bin/minisign.
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "update/minisign.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times two contenders in alternation (so that drift of the machine hits both alike), after one
// untimed run of each that warms the page cache; the medians in seconds, or -1 on a failure.
std::pair<double, double> alternate(int rounds, const std::function<bool()>& a, const std::function<bool()>& b) {
  if (!a() || !b()) return {-1, -1};
  std::vector<double> ta, tb;
  for (int i = 0; i < rounds; ++i) {
    for (auto [fn, out] : {std::pair{&a, &ta}, std::pair{&b, &tb}}) {
      auto start = Clock::now();
      if (!(*fn)()) return {-1, -1};
      out->push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  return {median(ta), median(tb)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  if (sodium_init() < 0) return 1;

  std::string tmpl = (fs::temp_directory_path() / "qel-bench-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  fs::path pub = dir / "k.pub", sec = dir / "k.key", pkg = dir / "package";
  if (!run("minisign -G -W -p '" + pub.string() + "' -s '" + sec.string() + "'")) {
    std::fprintf(stderr, "minisign -G failed\n");
    return 1;
  }
  {
    std::ofstream out(pkg, std::ios::binary);
    std::vector<unsigned char> block(1 << 20);
    for (std::size_t i = 0; i < mib; ++i) {
      randombytes_buf(block.data(), block.size());
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }
  std::string pub_file = read_file(pub);
  std::string encoded(sodium_base64_ENCODED_LEN(pub_file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(pub_file.data()),
                    pub_file.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();
  auto key = update::parse_public_key(encoded);
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    return 1;
  }

  std::printf("package: %zu MiB, median of %d runs (warm page cache)\n", mib, rounds);
  std::printf("%-22s %12s %12s %12s %8s\n", "mode", "ours s", "minisign s", "ours MiB/s", "ratio");
  int status = 0;
  for (bool legacy : {false, true}) {
    fs::path sig_path = dir / (legacy ? "pure.minisig" : "hashed.minisig");
    if (!run("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" + pkg.string() +
             "' -x '" + sig_path.string() + "'")) {
      std::fprintf(stderr, "minisign -S failed\n");
      status = 1;
      continue;
    }
    auto sig = update::parse_signature(read_file(sig_path));
    if (!sig) {
      std::fprintf(stderr, "%s\n", sig.error().c_str());
      status = 1;
      continue;
    }
    auto [ours, theirs] = alternate(
        rounds, [&] { return bool(update::verify_file(*key, *sig, pkg.string())); },
        [&] {
          return run("minisign -V -q -p '" + pub.string() + "' -x '" + sig_path.string() + "' -m '" + pkg.string() +
                     "'");
        });
    if (ours < 0 || theirs < 0) {
      std::fprintf(stderr, "verification failed\n");
      status = 1;
      continue;
    }
    std::printf("%-22s %12.3f %12.3f %12.1f %8.2f\n", legacy ? "pure (-l)" : "prehashed (default)", ours, theirs,
                static_cast<double>(mib) / ours, theirs / ours);
  }
  std::printf("ratio = minisign time / our time (above 1: ours is faster)\n");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
