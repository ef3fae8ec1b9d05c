// The embedded local pages: exact path keys, Brotli streams decompressed on every request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace manifest {

class AssetTable {
 public:
  // The table packed into the program at build time.
  static AssetTable embedded();

  struct Entry {
    std::string_view key;
    std::string_view compressed;
  };
  explicit AssetTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // The decompressed bytes of an entry; nothing for a key not in the table or a broken stream.
  std::optional<std::string> get(std::string_view key) const;
  // Every key with its stored, still compressed bytes, in table order.
  const std::vector<Entry>& enumerate() const { return entries_; }
  // Content-security hashes for a page: none are kept.
  std::vector<std::string> page_hashes(std::string_view) const { return {}; }

 private:
  std::vector<Entry> entries_;
};

// "text/html; charset=utf-8" for .html, "text/css; charset=utf-8" for .css, else a generic type.
std::string content_type_for(std::string_view path);

}  // namespace manifest
