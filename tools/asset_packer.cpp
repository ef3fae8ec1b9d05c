// Build-time packer: compresses the local pages with Brotli and decodes the default window icon
// to raw RGBA, writing both out as constant data of the program. Each --define=NAME=VALUE
// replaces NAME by VALUE in every page first (build settings the pages show). The second form
// embeds the scripts given to web views as plain text, each as the texts a web view runs one after
// another (script_parts below): a script that is missing is one empty text, a file one text, and
// a script split by concern into scripts/STEM/*.js one text per piece, in name order.
// The page prelude (--prelude, with the theme whose custom properties it is given as THEME) goes
// into each script, in one function scope with it (a split script's first piece runs it and hands
// its names to the later pieces), and is served to the local pages as /common.js,
// which hands its COMMON names to window.__QEL_COMMON. The third form prints a script's texts
// joined by ";" lines, or (for "/common.js") the prelude as served: the page tests load the
// scripts through it (tests/web/lib/script.mjs), so they run the bytes the program embeds, made by
// this one joiner.
// The page script's table of page commands (__QEL_PAGE_COMMANDS__ in a script) is made from the
// program's command table (src/manifest/commands.h); scripts/page_commands.json holds it in the
// tree, and the build stops when the file is not what the table says (--page-commands=FILE writes it).
//   qel_asset_packer OUT.cpp ICON16.png [--define=NAME=VALUE...] [--prelude=JS --theme=CSS] PAGE...
//   qel_asset_packer --scripts OUT.cpp DIR --prelude=JS --theme=CSS --page-commands=JSON NAME...
//   qel_asset_packer --print DIR --prelude=JS --theme=CSS NAME|/common.js
//   qel_asset_packer --page-commands=JSON
#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/commands.h"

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

// A JS string literal of UTF-8 text.
std::string js_string(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + '"';
}

// The custom properties of the theme's first root block as a JS object literal, in file order,
// keyed by name without the dashes; a value that is exactly one var() of another is written out.
std::string theme_object(const std::string& css_path) {
  std::string css = read_file(css_path);
  for (std::size_t at = css.find("/*"); at != std::string::npos; at = css.find("/*", at)) {
    const std::size_t end = css.find("*/", at + 2);
    if (end == std::string::npos) die("unclosed comment in " + css_path);
    css.erase(at, end + 2 - at);
  }
  const std::size_t root = css.find(":root");
  const std::size_t open = root == std::string::npos ? root : css.find('{', root);
  const std::size_t close = open == std::string::npos ? open : css.find('}', open);
  if (close == std::string::npos) die("no :root block in " + css_path);
  const auto trim = [](std::string s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    return s.substr(i);
  };
  std::vector<std::pair<std::string, std::string>> props;
  const std::string block = css.substr(open + 1, close - open - 1);
  std::size_t from = 0;
  for (std::size_t semi = block.find(';'); semi != std::string::npos; from = semi + 1, semi = block.find(';', from)) {
    const std::string decl = trim(block.substr(from, semi - from));
    const std::size_t colon = decl.find(':');
    if (decl.rfind("--", 0) != 0 || colon == std::string::npos)
      die("not a custom property in " + css_path + ": " + decl);
    props.emplace_back(trim(decl.substr(2, colon - 2)), trim(decl.substr(colon + 1)));
  }
  const auto lookup = [&](const std::string& name) -> const std::string* {
    for (const auto& [n, v] : props)
      if (n == name) return &v;
    return nullptr;
  };
  std::string out = "{";
  for (const auto& [name, value] : props) {
    std::string v = value;
    for (std::size_t hops = 0;
         v.rfind("var(--", 0) == 0 && v.find(')') == v.size() - 1 && v.find(',') == std::string::npos; ++hops) {
      const std::string* next = lookup(v.substr(6, v.size() - 7));
      if (!next || hops > props.size()) die("unresolved " + v + " in " + css_path);
      v = *next;
    }
    if (out.size() > 1) out += ", ";
    out += js_string(name) + ": " + js_string(v);
  }
  return out + "}";
}

// The prelude with the theme filled in, from --prelude=JS and --theme=CSS among the arguments;
// empty when neither was given.
std::string read_prelude(const std::string& js_path, const std::string& css_path) {
  if (js_path.empty() && css_path.empty()) return {};
  if (js_path.empty() || css_path.empty()) die("--prelude and --theme go together");
  std::string text = read_file(js_path);
  const std::string mark = "__QEL_THEME__";
  const std::size_t at = text.find(mark);
  if (at == std::string::npos || text.find(mark, at + 1) != std::string::npos)
    die(js_path + " must name " + mark + " once");
  text.replace(at, mark.size(), theme_object(css_path));
  return text;
}

// A script in one function scope with the prelude ahead of it.
std::string joined_script(const std::string& prelude, const std::string& script) {
  if (prelude.empty() || script.empty()) return script;
  return "(function () {\n'use strict';\n" + prelude + "\n;\n" + script + "\n})();\n";
}

// The prelude as the local pages load it: its COMMON names, and nothing else, on the window.
std::string served_prelude(const std::string& prelude) {
  return "window.__QEL_COMMON = Object.freeze((function () {\n'use strict';\n" + prelude +
         "\n;\nreturn COMMON;\n})());\n";
}

bool take_option(const std::string& arg, const char* name, std::string& into) {
  const std::string prefix = std::string("--") + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  into = arg.substr(prefix.size());
  return true;
}

// The texts of a script, in the order a web view runs them: DIR/NAME with the prelude ahead of it
// in one function scope (empty when missing); or, for a script split by concern into the pieces
// DIR/STEM/*.js, one text per piece in name order, each its own script, named for the inspector
// by //# sourceURL=qel/STEM/PIECE (the engine takes one such name per script). A piece text opens
// on the piece's first line, so a stack's lines are the file's: the piece body is a function run
// after what follows it (in the first piece the prelude, see prelude_names). The pieces hand the namespace QEL_NS on through
// globalThis.__QEL_LOADING, which the first one makes and the last one removes, whatever happens;
// a web view runs them one after another at document start, before any script of the page.
// The pieces of the script STEM that the packer makes itself instead of reading them from the
// folder, as (name, text), each taking its place among the files by name: where a value made at
// build time (a generated constant the pieces take from Q) goes. None yet.
std::vector<std::pair<std::string, std::string>> generated_pieces(const std::string& /*stem*/) { return {}; }

// The names the prelude defines: it holds definitions only, each a `function NAME(` or `var NAME =`
// at the start of a line (closed by a line that starts with `}` or `]`). The first piece of a split
// script runs the prelude and puts these on QEL_NS.prelude, and each later piece takes them from
// there, so that a tab parses the prelude once per script and not once per piece. Anything else at
// the start of a line stops the build: a statement there would run in the first piece only.
std::vector<std::string> prelude_names(const std::string& prelude) {
  std::vector<std::string> names;
  std::istringstream lines(prelude);
  std::string line;
  auto name_after = [&](std::string_view head) {
    std::size_t end = head.size();
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
    if (end == head.size()) die("the prelude names nothing in: " + line);
    return line.substr(head.size(), end - head.size());
  };
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '}' || line[0] == ']' ||
        line.rfind("//", 0) == 0 || line.rfind("/*", 0) == 0)
      continue;
    if (line.rfind("function ", 0) == 0) {
      names.push_back(name_after("function "));
    } else if (line.rfind("var ", 0) == 0) {
      names.push_back(name_after("var "));
    } else {
      die("the prelude holds definitions only (function NAME or var NAME at a line's start), not: " + line);
    }
  }
  return names;
}

std::vector<std::string> script_parts(const std::string& dir, const std::string& name, const std::string& prelude) {
  const std::filesystem::path file = std::filesystem::path(dir) / name;
  if (std::filesystem::is_regular_file(file)) return {joined_script(prelude, read_file(file.string()))};
  const std::string stem = file.stem().string();
  const std::filesystem::path folder = std::filesystem::path(dir) / stem;
  if (!std::filesystem::is_directory(folder)) return {std::string()};
  std::vector<std::pair<std::string, std::string>> pieces = generated_pieces(stem);
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.is_regular_file() && e.path().extension() == ".js")
      pieces.emplace_back(e.path().filename().string(), read_file(e.path().string()));
  std::sort(pieces.begin(), pieces.end());
  if (pieces.empty()) return {std::string()};
  if (prelude.empty()) die("a script in pieces needs the prelude: " + name);
  const std::vector<std::string> names = prelude_names(prelude);
  std::string handed, taken;  // the first piece's `prelude: {a: a, ...}`, a later one's `var a = P.a, ...;`
  for (const auto& n : names) {
    handed += (handed.empty() ? "" : ", ") + n + ": " + n;
    taken += (taken.empty() ? "var " : ", ") + n + " = QEL_NS.prelude." + n;
  }
  if (!taken.empty()) taken += "; ";
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const bool first = i == 0, last = i + 1 == pieces.size();
    std::string text = "(function () { 'use strict'; var QEL_NS = ";
    text += first ? "globalThis.__QEL_LOADING = { ended: false }; " : "globalThis.__QEL_LOADING; " + taken;
    text += last ? "function piece() { try { " : "function piece() { ";
    text += pieces[i].second;
    text += last ? "\n} finally { delete globalThis.__QEL_LOADING; } }\n" : "\n}\n";
    if (first) text += prelude + "\n;\nQEL_NS.prelude = { " + handed + " };\n";
    text += "piece();\n})();\n//# sourceURL=qel/" + stem + "/" + pieces[i].first + "\n";
    parts.push_back(std::move(text));
  }
  return parts;
}

// The texts of a script as one, for the tests: its parts joined by a ";" line.
std::string joined_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "\n;\n") + part;
  return out;
}

// The text of the page-command table, as the file holds it and the scripts get it; the build
// stops when it is not the command table's.
std::string page_command_table(const std::string& path) {
  const std::string wanted = manifest::commands::page_script_table();
  if (read_file(path) != wanted)
    die(path +
        " is not what the command table (src/manifest/commands.h) says; write it anew with "
        "qel_asset_packer --page-commands=" +
        path);
  return wanted.substr(0, wanted.size() - 1);  // without its last line end
}

std::string fill_page_commands(std::string text, const std::string& table) {
  const std::string mark = "__QEL_PAGE_COMMANDS__";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + table.size()))
    text.replace(at, mark.size(), table);
  return text;
}

int pack_scripts(int argc, char** argv) {
  if (argc < 4) die("usage: qel_asset_packer --scripts OUT.cpp DIR [--prelude=JS --theme=CSS] NAME...");
  std::ostringstream out;
  out << "// Generated at build time from scripts/; do not edit.\n"
         "#include \"manifest/script_data.h\"\n\nnamespace manifest::generated {\nnamespace {\n";
  std::string prelude_path, theme_path, commands_path;
  std::vector<std::string> names;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!take_option(arg, "prelude", prelude_path) && !take_option(arg, "theme", theme_path) &&
        !take_option(arg, "page-commands", commands_path))
      names.push_back(arg);
  }
  if (commands_path.empty()) die("--scripts needs --page-commands=JSON");
  const std::string prelude = read_prelude(prelude_path, theme_path);
  const std::string commands = page_command_table(commands_path);
  std::vector<std::pair<std::string, size_t>> entries;
  for (const auto& name : names)
    for (std::string text : script_parts(argv[3], name, prelude)) {
      text = fill_page_commands(std::move(text), commands);
      text.push_back('\0');
      write_bytes(out, "kScript" + std::to_string(entries.size()), reinterpret_cast<const uint8_t*>(text.data()),
                  text.size());
      entries.emplace_back(name, text.size() - 1);
    }
  out << "}  // namespace\n\nconst ScriptEntry kScripts[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    out << "  {\"" << entries[i].first << "\", reinterpret_cast<const char*>(kScript" << i << "), " << entries[i].second
        << "},\n";
  if (entries.empty()) out << "  {\"\", \"\", 0},\n";
  out << "};\nconst std::size_t kScriptCount = " << entries.size() << ";\n}  // namespace manifest::generated\n";
  return write_if_changed(argv[2], out.str());
}

// One embedded text on standard output, as --scripts and the asset table make it.
int print_text(int argc, char** argv) {
  if (argc != 6) die("usage: qel_asset_packer --print DIR --prelude=JS --theme=CSS NAME|/common.js");
  std::string prelude_path, theme_path;
  for (int i = 3; i < 5; ++i)
    if (!take_option(argv[i], "prelude", prelude_path) && !take_option(argv[i], "theme", theme_path))
      die(std::string("unknown option ") + argv[i]);
  const std::string prelude = read_prelude(prelude_path, theme_path);
  const std::string name = argv[5];
  // (the page-command table from the program's own, which the build holds the file in the tree to)
  std::string table = manifest::commands::page_script_table();
  table.pop_back();
  std::vector<std::string> parts;
  if (name != "/common.js")
    for (std::string part : script_parts(argv[2], name, prelude))
      parts.push_back(fill_page_commands(std::move(part), table));
  const std::string text = name == "/common.js" ? served_prelude(prelude) : joined_parts(parts);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--scripts") return pack_scripts(argc, argv);
  if (std::string path; argc == 2 && take_option(argv[1], "page-commands", path))
    return write_if_changed(path.c_str(), manifest::commands::page_script_table());
  if (argc >= 2 && std::string(argv[1]) == "--print") return print_text(argc, argv);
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
  std::string prelude_path, theme_path;
  const auto add_entry = [&](std::string key, const std::string& text) {
    const std::string packed = brotli(text);
    write_bytes(out, "kData" + std::to_string(entries.size()), reinterpret_cast<const uint8_t*>(packed.data()),
                packed.size());
    entries.push_back({std::move(key), packed.size()});
  };
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (take_option(arg, "prelude", prelude_path) || take_option(arg, "theme", theme_path)) continue;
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
    std::string key(1, '/');  // appended, not concatenated: g++ 12 warns falsely on "/" + string at -O3
    key += p.filename().string();
    add_entry(std::move(key), text);
  }
  const std::string prelude = read_prelude(prelude_path, theme_path);
  if (!prelude.empty()) add_entry("/common.js", served_prelude(prelude));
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
  out << "};\nconst std::size_t kLargerIconCount = " << larger_sizes.size()
      << ";\n}  // namespace manifest::generated\n";

  return write_if_changed(argv[1], out.str());
}
