/*
 * Builds the page-permission table from fixed lists and answers questions against it. Building
 * turns each module and command into a key and gives that key compiled rules, each joining a page
 * context with window and web view label patterns. A call is then checked by key, by context and
 * by label, while opening a URL is checked against a separate scope of URL wildcards. Both kinds
 * of pattern rest on one wildcard matcher: URL patterns split the address first and use it for
 * path, query and fragment. The query functions take the table as const and keep no state.
 */
#include "manifest/capability_table.h"

#include <array>
#include <span>

#include "build_settings.h"
#include "support/panic.h"
#include "support/url.h"

namespace manifest {
namespace {

// The built-in operations that pages may call, by module; each is granted as plugin:<module>|<command>.
struct ModuleGrants {
  // These views point at string literals, so they stay valid for the whole run.
  std::string_view module;
  std::vector<std::string_view> commands;
};

// The list is built on the first call and lives until the program ends, so the returned reference
// can be kept.
const std::vector<ModuleGrants>& granted_operations() {
  static const std::vector<ModuleGrants> grants = {
      {"app",
       {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"clipboard-manager", {"write_text"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "hide",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title"}},
  };
  return grants;
}

// These are matched against the whole label: "win-*" takes "win-2" but not "my-win-2", and "main"
// takes nothing but "main".
constexpr std::array<std::string_view, 4> kWindowPatterns = {"main", "register", "settings", "win-*"};
constexpr std::array<std::string_view, 6> kWebViewPatterns = {"chrome-*", "main",  "register",
                                                              "settings", "tab-*", "win-*"};
constexpr std::array<std::string_view, 4> kOpenerUrls = {"mailto:*", "tel:*", "http://*", "https://*"};

// Unwraps a compile result or panics with the pattern's text in the message, so that callers never
// hold a half-built pattern.
template <class T>
T compiled(support::Result<T> r, std::string_view text) {
  // The patterns are fixed texts; one that does not compile is a fault of the build itself.
  if (!r) support::panic("page-permission pattern `" + std::string(text) + "`: " + r.error());
  return std::move(*r);
}

std::vector<LabelPattern> label_patterns(std::span<const std::string_view> texts) {
  std::vector<LabelPattern> out;
  for (auto t : texts) out.push_back(compiled(LabelPattern::compile(t), t));
  return out;
}

// Without a pattern the context keeps its default kind, Local; with one it becomes Remote and
// carries the compiled URL pattern. The label patterns are the same in both cases.
CapabilityRule make_rule(std::optional<std::string> remote_pattern) {
  CapabilityRule rule;
  if (remote_pattern) {
    rule.context.kind = RuleContext::Kind::Remote;
    rule.context.remote = compiled(UrlPattern::compile(*remote_pattern), *remote_pattern);
  }
  rule.window_patterns = label_patterns(kWindowPatterns);
  rule.webview_patterns = label_patterns(kWebViewPatterns);
  return rule;
}

// The three rules of every key, each with patterns of its own: local pages, then the two company
// hosts over https, in the order of the address rule's host list.
std::vector<CapabilityRule> rules_for_every_page() {
  std::vector<CapabilityRule> rules;
  rules.push_back(make_rule(std::nullopt));
  for (const char* host : {build_settings::kCompanyHost, build_settings::kStagingHost})
    rules.push_back(make_rule("https://" + std::string(host) + "/*"));
  return rules;
}

// The two kinds exclude each other: a local page never satisfies a Remote rule, whatever its URL
// says, and a remote page never satisfies a Local one.
bool context_matches(const RuleContext& context, const CallerPage& page) {
  if (context.kind == RuleContext::Kind::Local) return page.local;
  return !page.local && context.remote && context.remote->matches(page.url);
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (p.matches(label)) return true;
  return false;
}

// Accepts lower-case schemes only, starting with a letter; wildcards are refused, since the scheme
// is later compared as plain text.
bool is_scheme(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  return true;
}

// Only "*" is special in the parts of a URL pattern that the table uses.
support::Result<LabelPattern> wildcard_part(std::string_view text, std::string_view fallback_when_empty) {
  // An absent part becomes the fallback, "*" for the callers here, and so matches anything.
  if (text.empty()) text = fallback_when_empty;
  for (char c : text)
    if (c == '(' || c == ')' || c == '{' || c == '}' || c == ':' || c == '+' || c == '\\')
      return support::Err("groups, modifiers and escapes are not supported");
  // Brackets and question marks stand for themselves here: written as one-character sets.
  std::string glob;
  // The label matcher would read "?" as any one character and "[" as the start of a set. Wrapping
  // them keeps them literal: "a?b" becomes "a[?]b", and "[" becomes "[[]".
  for (char c : text) {
    if (c == '[' || c == '?') glob += std::string("[") + c + "]";
    else glob += c;
  }
  return LabelPattern::compile(glob);
}

}  // namespace

// ---- label patterns ---------------------------------------------------------------------------

support::Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  LabelPattern p;
  p.text_ = std::string(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '*') {
      p.tokens_.push_back({Token::AnyRun});
    } else if (c == '?') {
      p.tokens_.push_back({Token::AnyOne});
    } else if (c == '[') {
      // A set is stored as pairs of lower and upper bounds, a single character being a pair with
      // itself. "[a-cx]" therefore gives the text "acxx": a to c, then x to x.
      Token t{Token::Set};
      std::size_t j = i + 1;
      if (j < text.size() && text[j] == '!') {
        t.negated = true;
        ++j;
      }
      const std::size_t first = j;
      // A "]" right after the opening stands for itself; a-z is a range.
      while (j < text.size() && (text[j] != ']' || j == first)) {
        // A hyphen makes a range only with a character other than "]" after it, so "[a-]" holds
        // the two characters "a" and "-".
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
          t.set += text[j];
          t.set += text[j + 2];
          j += 3;
        } else {
          t.set += text[j];
          t.set += text[j];
          ++j;
        }
      }
      if (j >= text.size()) return support::Err("unterminated [");
      p.tokens_.push_back(std::move(t));
      // This leaves the index on the closing bracket, and the loop's own increment steps past it.
      i = j;
    } else {
      p.tokens_.push_back({Token::Literal, c});
    }
  }
  return p;
}

// Tests one character against one token. Set bounds are compared as unsigned bytes, so bytes above
// 127 sort after ASCII whether or not char is signed; a negated set turns the result round.
bool LabelPattern::token_matches(const Token& t, char c) const {
  switch (t.kind) {
    case Token::Literal: return t.ch == c;
    case Token::AnyOne: return true;
    case Token::Set: {
      bool in = false;
      for (std::size_t k = 0; k + 1 < t.set.size(); k += 2)
        if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(t.set[k]) &&
            static_cast<unsigned char>(c) <= static_cast<unsigned char>(t.set[k + 1]))
          in = true;
      return in != t.negated;
    }
    case Token::AnyRun: return true;
  }
  return false;
}

// Going back to the last "*" is enough, because earlier ones have already matched with the
// shortest run that works. For "*b" on "abb", the star first takes nothing, then "a", then "ab"
// when the first "b" leaves text over, and the last "b" completes the match.
bool LabelPattern::matches(std::string_view s) const {
  // The classic two-pointer match: on a mismatch, let the last "*" take one more character.
  std::size_t ti = 0, si = 0;
  std::optional<std::size_t> star_t, star_s;
  while (si < s.size()) {
    if (ti < tokens_.size() && tokens_[ti].kind == Token::AnyRun) {
      star_t = ti++;
      // The run starts out empty; this position moves on by one each time the rest of the pattern
      // fails.
      star_s = si;
    } else if (ti < tokens_.size() && token_matches(tokens_[ti], s[si])) {
      ++ti;
      ++si;
    } else if (star_t) {
      ti = *star_t + 1;
      si = ++*star_s;
    } else {
      return false;
    }
  }
  while (ti < tokens_.size() && tokens_[ti].kind == Token::AnyRun) ++ti;
  // Stars at the end may match nothing, but other tokens left over mean the text was too short:
  // "tab-*" accepts "tab-" and refuses "tab".
  return ti == tokens_.size();
}

// ---- URL patterns -----------------------------------------------------------------------------

support::Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  // Splits the text from the left into scheme, host and port, then path, query and fragment. The
  // first three are kept as exact values and the rest as wildcards; the first part that breaks a
  // rule ends the work with an error.
  UrlPattern p;
  p.text_ = std::string(text);
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return support::Err("no scheme and host");
  p.scheme_ = std::string(text.substr(0, sep));
  if (!is_scheme(p.scheme_)) return support::Err("a scheme of letters written out is needed");
  std::string_view rest = text.substr(sep + 3);
  const std::size_t end_of_host = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end_of_host);
  rest = end_of_host == std::string_view::npos ? std::string_view{} : rest.substr(end_of_host);
  // An empty port, as in "host:", is treated like no port at all.
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    if (!port.empty()) {
      unsigned value = 0;
      for (char c : port) {
        // The limit is tested after every digit, so the value cannot overflow however long the
        // text is: "99999" is refused at its fifth digit.
        if (c < '0' || c > '9' || (value = value * 10 + (c - '0')) > 65535) return support::Err("bad port");
      }
      // The scheme's default port is left unset, so writing it out gives the same pattern as
      // leaving it away.
      if (value != support::default_port(p.scheme_).value_or(0)) p.port_ = static_cast<std::uint16_t>(value);
    }
  }
  if (authority.empty()) return support::Err("no host");
  // Hosts are compared for equality later, so a wildcard or an upper-case letter is refused here
  // instead of becoming a pattern that could not work as written.
  for (char c : authority)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return support::Err("a host of lower-case letters, digits, dots and hyphens written out is needed");
  p.host_ = std::string(authority);

  std::string_view path = rest, query, fragment;
  // The fragment is cut off before the query is looked for, because a "?" after the "#" belongs to
  // the fragment.
  if (const std::size_t hash = path.find('#'); hash != std::string_view::npos) {
    fragment = path.substr(hash + 1);
    path = path.substr(0, hash);
  }
  if (const std::size_t q = path.find('?'); q != std::string_view::npos) {
    query = path.substr(q + 1);
    path = path.substr(0, q);
  }
  // A bare "/" is emptied so that it falls back to "*" below; otherwise it would match the root
  // path alone.
  if (path == "/") path = {};
  auto compiled_path = wildcard_part(path, "*");
  auto compiled_query = wildcard_part(query, "*");
  auto compiled_fragment = wildcard_part(fragment, "*");
  if (!compiled_path) return support::Err("path: " + compiled_path.error());
  if (!compiled_query) return support::Err("query: " + compiled_query.error());
  if (!compiled_fragment) return support::Err("fragment: " + compiled_fragment.error());
  p.path_ = std::move(*compiled_path);
  p.query_ = std::move(*compiled_query);
  p.fragment_ = std::move(*compiled_fragment);
  return p;
}

// A text that does not parse, or has no host, matches no pattern. Scheme, host and port must be
// equal, and a missing query or fragment is matched as empty text, which "*" accepts.
bool UrlPattern::matches(std::string_view text) const {
  auto url = support::Url::parse(text);
  if (!url || !url->has_host()) return false;
  return url->scheme() == scheme_ && url->host() == host_ && url->port() == port_ && path_.matches(url->path()) &&
         query_.matches(url->query().value_or("")) && fragment_.matches(url->fragment().value_or(""));
}

// ---- the table --------------------------------------------------------------------------------

CapabilityTable build_capability_table() {
  // Keys take the form "plugin:opener|open_url". Each one gets its own freshly compiled rules, so
  // no rule objects are shared between keys.
  CapabilityTable table;
  for (const auto& module : granted_operations())
    for (auto command : module.commands)
      table.grants.emplace("plugin:" + std::string(module.module) + "|" + std::string(command), rules_for_every_page());
  PermissionScope opener;
  // Each entry is an object with a "url" member, the shape that opener_refusal looks for.
  for (auto url : kOpenerUrls) opener.allowed.push_back({{"url", url}});
  table.module_scopes.emplace("opener", std::move(opener));
  return table;
}

// An entry under refusals wins over any grant, and an unknown key yields nothing. A rule applies
// when its context fits and either the web view label or the window label matches; one of the two
// is enough. A local page in web view "tab-3" gets just the local rule, since the remote ones fail
// on context. The returned pointers lead into the table, so it must outlive them and stay
// unchanged.
std::vector<const CapabilityRule*> authorize_page_call(const CapabilityTable& table, std::string_view key,
                                                       std::string_view window_label, std::string_view webview_label,
                                                       const CallerPage& page) {
  std::vector<const CapabilityRule*> applicable;
  const std::string k(key);
  if (table.refusals.contains(k)) return applicable;
  auto it = table.grants.find(k);
  if (it == table.grants.end()) return applicable;
  for (const auto& rule : it->second) {
    if (!context_matches(rule.context, page)) continue;
    if (any_matches(rule.webview_patterns, webview_label) || any_matches(rule.window_patterns, window_label))
      applicable.push_back(&rule);
  }
  return applicable;
}

// Only the context counts here; window and web view labels play no part. An empty table admits no
// page.
bool admits_own_commands(const CapabilityTable& table, const CallerPage& page) {
  // Every key has the same three rules; their contexts are the pages that may call our commands.
  if (table.grants.empty()) return false;
  for (const auto& rule : table.grants.begin()->second)
    if (context_matches(rule.context, page)) return true;
  return false;
}

// The refusal text is prepared first because several paths return it. Denied entries are tested
// before allowed ones, and naming a program is refused even for a URL that would otherwise pass:
// "tel:123" alone matches "tel:*" and gives no refusal, but with a program it does. A URL that no
// allowed entry matches is refused too.
std::optional<std::string> opener_refusal(const CapabilityTable& table, std::string_view url,
                                          const std::optional<std::string>& program) {
  std::string refusal = "Not allowed to open url " + std::string(url);
  if (program) refusal += " with " + *program;
  auto it = table.module_scopes.find("opener");
  if (it == table.module_scopes.end()) return refusal;
  auto matches_entry = [&](const nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return false;
    // The URL is matched as plain text, without parsing, so the comparison is case-sensitive and
    // "*" also runs across slashes.
    auto pattern = LabelPattern::compile(entry["url"].get<std::string>());
    return pattern && pattern->matches(url);
  };
  for (const auto& denied : it->second.denied)
    if (matches_entry(denied)) return refusal;
  if (program) return refusal;
  for (const auto& allowed : it->second.allowed)
    if (matches_entry(allowed)) return std::nullopt;
  return refusal;
}

std::string acl_refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

}  // namespace manifest
