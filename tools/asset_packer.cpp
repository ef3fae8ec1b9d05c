// Build-time packer: compresses the local pages with Brotli and decodes the default window icon
// to raw RGBA, writing both out as constant data of the program. Each --define=NAME=VALUE
// replaces NAME by VALUE in every page first (build settings the pages show). The second form
// embeds the scripts given to web views as plain text; a script that is missing is embedded empty.
//   qel_asset_packer OUT.cpp ICON16.png [--define=NAME=VALUE...] PAGE...
//   qel_asset_packer --scripts OUT.cpp DIR NAME...
#include <brotli/encode.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "asset_packer: %s\n", what.c_str());
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string brotli(const std::string& in) {
  std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 64);
  size_t out_size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &out_size, out.data()))
    die("brotli failed");
  return std::string(reinterpret_cast<char*>(out.data()), out_size);
}

std::vector<uint8_t> decode_png_rgba(const std::string& path, unsigned& w, unsigned& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) die("cannot read " + path);
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) die("cannot decode " + path);
  w = image.width;
  h = image.height;
  return pixels;
}

void write_bytes(std::ostream& out, const std::string& name, const uint8_t* data, size_t n) {
  out << "alignas(16) const unsigned char " << name << "[" << (n ? n : 1) << "] = {";
  for (size_t i = 0; i < n; ++i) {
    if (i % 24 == 0) out << "\n ";
    out << ' ' << static_cast<unsigned>(data[i]) << ',';
  }
  out << "\n};\n";
}

// Writes only when changed, so an unchanged input does not rebuild the library.
int write_if_changed(const char* path, const std::string& text) {
  std::ifstream old(path, std::ios::binary);
  if (old && std::string(std::istreambuf_iterator<char>(old), {}) == text) return 0;
  old.close();
  std::ofstream f(path, std::ios::binary);
  f << text;
  return f ? 0 : 1;
}

int pack_scripts(int argc, char** argv) {
  if (argc < 4) die("usage: qel_asset_packer --scripts OUT.cpp DIR NAME...");
  std::ostringstream out;
  out << "// Generated at build time from scripts/; do not edit.\n"
         "#include \"manifest/script_data.h\"\n\nnamespace manifest::generated {\nnamespace {\n";
  std::vector<std::pair<std::string, size_t>> entries;
  for (int i = 4; i < argc; ++i) {
    const std::filesystem::path p = std::filesystem::path(argv[3]) / argv[i];
    std::string text;
    if (std::filesystem::exists(p)) text = read_file(p.string());
    text.push_back('\0');
    write_bytes(out, "kScript" + std::to_string(entries.size()), reinterpret_cast<const uint8_t*>(text.data()),
                text.size());
    entries.emplace_back(argv[i], text.size() - 1);
  }
  out << "}  // namespace\n\nconst ScriptEntry kScripts[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    out << "  {\"" << entries[i].first << "\", reinterpret_cast<const char*>(kScript" << i << "), "
        << entries[i].second << "},\n";
  if (entries.empty()) out << "  {\"\", \"\", 0},\n";
  out << "};\nconst std::size_t kScriptCount = " << entries.size() << ";\n}  // namespace manifest::generated\n";
  return write_if_changed(argv[2], out.str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--scripts") return pack_scripts(argc, argv);
  if (argc < 3) die("usage: qel_asset_packer OUT.cpp ICON16.png PAGE...");
  std::ostringstream out;
  out << "// Generated at build time from dist/ and icons/; do not edit.\n"
         "#include \"manifest/asset_data.h\"\n\nnamespace manifest::generated {\nnamespace {\n";
  struct Entry {
    std::string key;
    size_t size;
  };
  std::vector<Entry> entries;
  std::vector<std::pair<std::string, std::string>> defines;
  std::vector<std::string> larger_icons;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--icon=", 0) == 0) {
      larger_icons.push_back(arg.substr(7));
      continue;
    }
    if (arg.rfind("--define=", 0) == 0) {
      const std::string def = arg.substr(9);
      const std::size_t eq = def.find('=');
      if (eq == 0 || eq == std::string::npos) die("bad " + arg);
      defines.emplace_back(def.substr(0, eq), def.substr(eq + 1));
      continue;
    }
    const std::filesystem::path p(argv[i]);
    std::string text = read_file(argv[i]);
    for (const auto& [name, value] : defines)
      for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    const std::string packed = brotli(text);
    write_bytes(out, "kData" + std::to_string(entries.size()), reinterpret_cast<const uint8_t*>(packed.data()),
                packed.size());
    std::string key(1, '/');  // appended, not concatenated: g++ 12 warns falsely on "/" + string at -O3
    key += p.filename().string();
    entries.push_back({std::move(key), packed.size()});
  }
  unsigned w = 0, h = 0;
  const auto icon = decode_png_rgba(argv[2], w, h);
  if (w != 16 || h != 16) die("the default icon must be 16 x 16");
  write_bytes(out, "kIcon", icon.data(), icon.size());
  std::vector<std::pair<unsigned, unsigned>> larger_sizes;
  for (std::size_t i = 0; i < larger_icons.size(); ++i) {
    unsigned lw = 0, lh = 0;
    const auto larger = decode_png_rgba(larger_icons[i], lw, lh);
    if (lw != lh || lw <= 16) die("a larger icon must be square and above 16 x 16: " + larger_icons[i]);
    write_bytes(out, "kLargerIcon" + std::to_string(i), larger.data(), larger.size());
    larger_sizes.emplace_back(lw, lh);
  }
  out << "}  // namespace\n\nconst AssetEntry kAssets[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    out << "  {\"" << entries[i].key << "\", kData" << i << ", " << entries[i].size << "},\n";
  if (entries.empty()) out << "  {\"\", nullptr, 0},\n";
  out << "};\nconst std::size_t kAssetCount = " << entries.size() << ";\n";
  out << "const unsigned char* const kDefaultIconRgba = kIcon;\nconst int kDefaultIconWidth = " << w
      << ";\nconst int kDefaultIconHeight = " << h << ";\n";
  out << "const IconImage kLargerIcons[] = {\n";
  for (std::size_t i = 0; i < larger_sizes.size(); ++i)
    out << "  {" << larger_sizes[i].first << ", " << larger_sizes[i].second << ", kLargerIcon" << i << "},\n";
  if (larger_sizes.empty()) out << "  {0, 0, nullptr},\n";
  out << "};\nconst std::size_t kLargerIconCount = " << larger_sizes.size() << ";\n}  // namespace manifest::generated\n";

  return write_if_changed(argv[1], out.str());
}
