#include "manifest/scripts.h"

#include "manifest/script_data.h"

namespace manifest {

std::string_view script_text(std::string_view name) {
  for (std::size_t i = 0; i < generated::kScriptCount; ++i)
    if (name == generated::kScripts[i].name) return {generated::kScripts[i].text, generated::kScripts[i].size};
  return {};
}

}  // namespace manifest
