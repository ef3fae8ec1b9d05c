// The scripts that the build embeds from scripts/ as plain text.
#pragma once

#include <cstddef>

namespace manifest::generated {

struct ScriptEntry {
  const char* name;
  const char* text;  // NUL-terminated
  std::size_t size;  // without the NUL
};

extern const ScriptEntry kScripts[];
extern const std::size_t kScriptCount;

}  // namespace manifest::generated
