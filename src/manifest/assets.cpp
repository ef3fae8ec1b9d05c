/*
 * Looks up embedded pages by exact key and unpacks them with Brotli. The table's entries are views
 * into the generated arrays, so building it copies no page data, and each lookup creates and
 * destroys a decoder of its own. Content types are picked separately, from the path's ending.
 */
#include "manifest/assets.h"

#include <brotli/decode.h>

#include "manifest/asset_data.h"

namespace manifest {

AssetTable AssetTable::embedded() {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < generated::kAssetCount; ++i) {
    const auto& e = generated::kAssets[i];
    entries.push_back({e.key, std::string_view(reinterpret_cast<const char*>(e.data), e.size)});
  }
  return AssetTable(std::move(entries));
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.key != key) continue;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    size_t avail_in = e.compressed.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(e.compressed.data());
    BrotliDecoderResult r;
    // Output arrives in pieces of at most 16384 bytes, so the loop runs while the decoder has more
    // to hand over. A truncated stream asks for more input instead, which ends the loop without
    // success.
    do {
      uint8_t buf[16384];
      size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // Bytes left over after a complete stream also count as a broken entry.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view path) {
  // The comparison is case-sensitive, so a path ending in ".HTML" gets the generic type.
  auto ends = [&](std::string_view s) { return path.size() >= s.size() && path.substr(path.size() - s.size()) == s; };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace manifest
