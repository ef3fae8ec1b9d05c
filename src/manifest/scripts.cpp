/*
 * Looks scripts up by name in the embedded table and hands out views of its texts.
 */
#include "manifest/scripts.h"

#include "manifest/script_data.h"

namespace manifest {

std::vector<std::string_view> script_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < generated::kScriptCount; ++i)
    if (name == generated::kScripts[i].name)
      parts.emplace_back(generated::kScripts[i].text, generated::kScripts[i].size);
  // The list is never empty, so a caller may take its first part unchecked.
  if (parts.empty()) parts.emplace_back();
  return parts;
}

std::string script_text(std::string_view name) {
  std::string out;
  for (const auto part : script_parts(name)) {
    // Keeps a part that ends without a semicolon from running on into the next.
    if (!out.empty()) out += "\n;\n";
    out += part;
  }
  return out;
}

}  // namespace manifest
