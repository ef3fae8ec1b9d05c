// Small file and text helpers that many tests share.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the bytes, making the folders above the file first.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Standard Base64 decoded; text that is not Base64 fails the test.
inline std::string from_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    ADD_FAILURE() << "not base64: " << text.substr(0, 40);
  out.resize(len);
  return out;
}

// What the asset packer's --print mode makes of a web-view script NAME (or of "/common.js", the
// prelude as the local pages load it): the text the page tests run (tests/web/lib/script.mjs).
inline std::string packer_text(const std::string& name) {
  const std::string src(QEL_SOURCE_DIR);
  const std::string command = "'" + std::string(QEL_ASSET_PACKER) + "' --print '" + src +
                              "/scripts' '--prelude=" + src + "/scripts/common.js' '--theme=" + src +
                              "/dist/theme.css' '" + name + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::string out;
  char buf[16384];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << command << " failed";
  return out;
}

}  // namespace testsupport
