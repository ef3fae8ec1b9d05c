// Shared by the updater tests: temporary folders, and key pairs and signatures made with
// Debian's minisign at test time (no secret key is ever committed).
#pragma once

#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/files.h"

namespace update_test {

namespace fs = std::filesystem;

using testsupport::read_file;

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "qel-update-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A minisign key pair in a folder of its own.
struct KeyPair {
  TempDir dir;
  fs::path pub() const { return dir.path / "k.pub"; }
  fs::path sec() const { return dir.path / "k.key"; }
  KeyPair() {
    if (!run("minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "'"))
      ADD_FAILURE() << "minisign -G failed";
  }
  // The key in the update settings' form: the public key file, base64-encoded whole.
  std::string settings_form() const { return base64(read_file(pub())); }
  // Signs a file; the signature file's content. `legacy` makes a pure (not prehashed) signature;
  // `comment` is the trusted comment (minisign's own when empty).
  std::string sign(const fs::path& file, bool legacy = false, const std::string& comment = "") const {
    fs::path sig = file.string() + ".minisig";
    if (!run("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" + file.string() +
             "' -x '" + sig.string() + "'" + (comment.empty() ? "" : " -t '" + comment + "'")))
      ADD_FAILURE() << "minisign -S failed";
    return read_file(sig);
  }
};

}  // namespace update_test
