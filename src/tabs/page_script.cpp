/*
 * Builds the script texts handed to web views. Script parts from the manifest get their
 * placeholders replaced by build settings, each value escaped so that it can stand inside a quoted
 * script string; the tab bar's script comes back as the manifest gives it, with no placeholder
 * filled.
 */
#include "tabs/page_script.h"

#include <array>
#include <cstdio>

#include "build_settings.h"
#include "manifest/scripts.h"

namespace tabs {

std::span<const ScriptToken> page_script_tokens() {
  // Static, so the returned span still points at living tokens after the call.
  static constexpr std::array<ScriptToken, 2> kTokens = {{
      {"__QEL_HOST_SUFFIX__", build_settings::kHostSuffix},
      {"__QEL_BRAND_NAME__", build_settings::kBrandName},
  }};
  return kTokens;
}

std::string js_string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Unsigned for the range test below: where char is signed, a UTF-8 byte such as 0xC3 is
    // negative and would be taken for a control character.
    const unsigned char u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (u < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", u);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string fill_script_tokens(std::string_view script, std::span<const ScriptToken> tokens) {
  std::string out(script);
  for (const auto& t : tokens) {
    const std::string quoted = js_string_literal(t.value);
    const std::string_view value(quoted.data() + 1, quoted.size() - 2);
    // The search goes on behind the inserted value, so a value that contains its own token cannot
    // loop forever.
    for (std::size_t at = out.find(t.token); at != std::string::npos; at = out.find(t.token, at + value.size()))
      out.replace(at, t.token.size(), value);
  }
  return out;
}

std::vector<std::string> page_scripts() {
  std::vector<std::string> scripts;
  for (const char* name : {"injected.js", "sidebar.js"})
    for (const auto part : manifest::script_parts(name))
      scripts.push_back(fill_script_tokens(part, page_script_tokens()));
  return scripts;
}

std::string tab_bar_script() { return manifest::script_text("tabs_strip.js"); }

}  // namespace tabs
