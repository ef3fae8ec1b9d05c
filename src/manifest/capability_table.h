// The page-permission table: which built-in operations each page may call, in which windows and
// web views, and from which pages the program's own commands are accepted. Built once with the
// application description; read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace manifest {

// A shell-style wildcard over a whole text, case-sensitive: "*" any run (none and "/" included),
// "?" one character, "[set]" one of the set ("[!set]" one outside it), anything else itself.
class LabelPattern {
 public:
  static support::Result<LabelPattern> compile(std::string_view text);
  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum Kind { Literal, AnyRun, AnyOne, Set } kind;
    char ch = 0;
    std::string set;  // for Set: the characters
    bool negated = false;
  };
  bool token_matches(const Token& t, char c) const;
  std::string text_;
  std::vector<Token> tokens_;
};

// A URL pattern in the string form of the URL Pattern standard, as far as the table needs it: a
// scheme, a host and an optional port written out, and a path, query and fragment in which "*"
// stands for any run. An empty port means the scheme's default port only; an absent or empty
// query or fragment, and an absent, empty or "/" path, match anything. User name and password
// match anything.
class UrlPattern {
 public:
  static support::Result<UrlPattern> compile(std::string_view text);
  bool matches(std::string_view url) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<std::uint16_t> port_;  // none: the default port only
  LabelPattern path_, query_, fragment_;
};

struct RuleContext {
  enum class Kind { Local, Remote } kind = Kind::Local;
  std::optional<UrlPattern> remote;  // Remote only
};

struct CapabilityRule {
  RuleContext context;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  std::optional<std::uint64_t> scope_ref;
};

struct PermissionScope {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

struct CapabilityTable {
  std::map<std::string, std::vector<CapabilityRule>> grants;    // byte order of keys
  std::map<std::string, std::vector<CapabilityRule>> refusals;  // empty
  std::map<std::uint64_t, PermissionScope> rule_scopes;         // empty
  std::map<std::string, PermissionScope> module_scopes;         // "opener"
  bool checks_app_commands = false;
};

// The page making a call: one of the program's own pages, or a remote page at `url`.
struct CallerPage {
  bool local = false;
  std::string url;
};

// The table, with every pattern compiled; a pattern that does not compile stops start-up.
CapabilityTable build_capability_table();

// The rules that let this call of a built-in operation through, in rule order; none: refused.
std::vector<const CapabilityRule*> authorize_page_call(const CapabilityTable& table, std::string_view key,
                                                       std::string_view window_label, std::string_view webview_label,
                                                       const CallerPage& page);

// Whether a page may call the program's own commands at all: its context matches a rule's.
bool admits_own_commands(const CapabilityTable& table, const CallerPage& page);

// The opener's scope for one URL: none when it may be opened, else the refusal text.
std::optional<std::string> opener_refusal(const CapabilityTable& table, std::string_view url,
                                          const std::optional<std::string>& program);

// "Command {} not allowed by ACL"
std::string acl_refusal_text(std::string_view key);

}  // namespace manifest
