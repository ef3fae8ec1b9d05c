#include "shell/shell.h"

namespace shell {
namespace {

// Deeper objects are no value of ours.
constexpr int kMaxDepth = 32;

// The engine makes each argument's name a parameter of the function.
bool identifier(const std::string& name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// What the engine turns into a script value: anything else makes it refuse the whole call.
bool passable(const Json& value, int depth) {
  if (value.is_string() || value.is_number()) return true;
  if (!value.is_object() || depth > kMaxDepth) return false;
  for (const auto& [key, item] : value.items())
    if (!passable(item, depth + 1)) return false;
  return true;
}

}  // namespace

Result<> check_script_call(const ScriptCall& call) {
  if (!call.args.is_object()) return support::Err("the arguments of a script call are not an object");
  for (const auto& [name, value] : call.args.items()) {
    if (!identifier(name)) return support::Err("a script call's argument is not named by an identifier: " + name);
    if (!passable(value, 1))
      return support::Err("a script call's argument is not a string, a number or an object of them: " + name);
  }
  return {};
}

}  // namespace shell
