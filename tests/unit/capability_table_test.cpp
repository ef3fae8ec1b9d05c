#include <gtest/gtest.h>

#include "core/address_rules.h"
#include "manifest/app_context.h"
#include "manifest/capability_table.h"

namespace {

using manifest::CallerPage;
using manifest::LabelPattern;
using manifest::UrlPattern;

const CallerPage kLocal{true, "qel://localhost/tabs.html"};
CallerPage remote(const std::string& url) { return {false, url}; }

const manifest::CapabilityTable& table() {
  static const manifest::CapabilityTable t = manifest::build_capability_table();
  return t;
}

TEST(LabelPatterns, ShellWildcardsOverTheWholeLabel) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"win-*", "win-2", true},
      {"win-*", "win-", true},
      {"win-*", "Win-2", false},
      {"win-*", "xwin-2", false},
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"tab-?", "tab-7", true},
      {"tab-?", "tab-12", false},
      {"*", "", true},
      {"*", "a/b", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"[ab]x", "bx", true},
      {"[!ab]x", "bx", false},
      {"[!ab]x", "cx", true},
      {"[a-c]", "b", true},
      {"[a-c]", "d", false},
      {"[]]", "]", true},
      {"mailto:*", "mailto:a@b", true},
      {"https://*", "http://x", false},
  };
  for (const auto& c : cases) {
    auto p = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(p) << c.pattern;
    EXPECT_EQ(p->matches(c.text), c.match) << c.pattern << " ~ " << c.text;
  }
  EXPECT_FALSE(LabelPattern::compile("tab-[0-9"));
}

TEST(UrlPatterns, AHostOverHttpsOnTheDefaultPortWhateverThePath) {
  auto p = UrlPattern::compile("https://erp.qelvora-group.test/*");
  ASSERT_TRUE(p);
  struct Case {
    const char* url;
    bool match;
  } cases[] = {
      {"https://erp.qelvora-group.test/", true},
      {"https://erp.qelvora-group.test", true},
      {"https://erp.qelvora-group.test/odoo/sales?id=3#x", true},
      {"https://ERP.qelvora-group.test/odoo", true},  // the URL parser lower-cases the host first
      {"https://erp.qelvora-group.test:443/odoo", true},
      {"https://user:pw@erp.qelvora-group.test/", true},
      {"https://erp.qelvora-group.test:8443/", false},
      {"http://erp.qelvora-group.test/", false},
      {"https://erp.qelvora-group.test.evil.test/", false},
      {"https://evil.test/https://erp.qelvora-group.test/", false},
      {"qel://localhost/settings.html", false},
      {"about:blank", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p->matches(c.url), c.match) << c.url;

  // An empty path, "/" and an absent query or fragment all mean "anything".
  for (const char* text : {"https://h.test", "https://h.test/", "https://h.test/*?*#*"})
    EXPECT_TRUE(UrlPattern::compile(text)->matches("https://h.test/a/b?c#d")) << text;
  EXPECT_FALSE(UrlPattern::compile("https://h.test/a/*")->matches("https://h.test/b"));
  EXPECT_TRUE(UrlPattern::compile("https://h.test:8443/*")->matches("https://h.test:8443/"));
  EXPECT_FALSE(UrlPattern::compile("https://h.test:8443/*")->matches("https://h.test/"));
  for (const char* bad : {"h.test/*", "https:///*", "https://*.test/*", "https://h.test/:id", "https://h.test:99999/"})
    EXPECT_FALSE(UrlPattern::compile(bad)) << bad;
}

TEST(CapabilityTable, TheGrantedOperationsAndTheirRules) {
  const auto& t = table();
  std::map<std::string, int> per_module;
  for (const auto& [key, rules] : t.grants) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    ++per_module[key.substr(7, key.find('|') - 7)];
    ASSERT_EQ(rules.size(), 3u) << key;
    EXPECT_EQ(rules[0].context.kind, manifest::RuleContext::Kind::Local);
    for (const auto& rule : rules) {
      std::vector<std::string> windows, views;
      for (const auto& p : rule.window_patterns) windows.push_back(p.text());
      for (const auto& p : rule.webview_patterns) views.push_back(p.text());
      EXPECT_EQ(windows, (std::vector<std::string>{"main", "register", "settings", "win-*"}));
      EXPECT_EQ(views, (std::vector<std::string>{"chrome-*", "main", "register", "settings", "tab-*", "win-*"}));
      EXPECT_FALSE(rule.scope_ref);
    }
    // The remote contexts are the address rule's two hosts, in its order.
    EXPECT_EQ(rules[1].context.remote->text(), "https://" + std::string(core::COMPANY_HOSTS[0]) + "/*");
    EXPECT_EQ(rules[2].context.remote->text(), "https://" + std::string(core::COMPANY_HOSTS[1]) + "/*");
  }
  const std::map<std::string, int> want = {
      {"app", 8},       {"clipboard-manager", 1},
      {"event", 4},     {"image", 5},
      {"menu", 22},     {"notification", 16},
      {"opener", 2},    {"path", 8},
      {"resources", 1}, {"tray", 12},
      {"updater", 4},   {"webview", 4},
      {"window", 30},
  };
  EXPECT_EQ(per_module, want);
  EXPECT_TRUE(t.refusals.empty());
  EXPECT_TRUE(t.rule_scopes.empty());
  EXPECT_FALSE(t.checks_app_commands);
  ASSERT_EQ(t.module_scopes.size(), 1u);
  const auto& opener = t.module_scopes.at("opener");
  ASSERT_EQ(opener.allowed.size(), 4u);
  EXPECT_EQ(opener.allowed[0], (nlohmann::json{{"url", "mailto:*"}}));
  EXPECT_EQ(opener.allowed[3], (nlohmann::json{{"url", "https://*"}}));
  EXPECT_TRUE(opener.denied.empty());
  // It is part of the application description.
  EXPECT_EQ(manifest::build_app_context(manifest::AssetTable::embedded()).capabilities.grants.size(), t.grants.size());
}

TEST(CapabilityTable, GrantsByPageWindowAndWebView) {
  const std::string company = "https://erp.qelvora-group.test";
  const std::string staging = "https://staging-erp.qelvora-group.test";
  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    CallerPage page;
    std::size_t rule;  // 0: refused, else the applicable rule's number
  } cases[] = {
      {"plugin:window|title", "win-3", "tab-9", remote(company + "/odoo/sales"), 2},
      {"plugin:window|title", "win-3", "tab-9", remote(staging + "/odoo"), 3},
      {"plugin:window|title", "win-3", "tab-9", remote("https://evil.test/"), 0},
      {"plugin:window|title", "win-3", "tab-9", remote("http://erp.qelvora-group.test/"), 0},
      {"plugin:window|title", "win-3", "tab-9", remote(company + ":444/"), 0},
      {"plugin:event|listen", "main", "chrome-main", kLocal, 1},
      {"plugin:window|close", "settings", "settings", kLocal, 1},
      {"plugin:window|hide", "register", "register", kLocal, 1},
      // a remote page is never a local one, whatever its address says
      {"plugin:event|listen", "main", "chrome-main", remote("qel://localhost/tabs.html"), 0},
      {"plugin:window|title", "main", "tab-1", remote(company + "/web?x=1#frag"), 2},
      {"plugin:window|title", "main", "tab-1", remote(company + "/"), 2},
      // labels match case-sensitively; the bare "win-" matches win-*
      {"plugin:window|title", "Win-2", "Tab-1", remote(company + "/"), 0},
      {"plugin:window|title", "win-", "x", remote(company + "/"), 2},
      // a web view no pattern names, inside main, passes through the window pattern
      {"plugin:window|title", "main", "strange", remote(company + "/"), 2},
      {"plugin:window|title", "other", "strange", remote(company + "/"), 0},
      // operations the table does not grant, from any page
      {"plugin:autostart|enable", "main", "chrome-main", kLocal, 0},
      {"plugin:clipboard-manager|read_text", "main", "tab-1", remote(company + "/"), 0},
      {"plugin:opener|open_path", "main", "chrome-main", kLocal, 0},
      {"plugin:webview|create_webview", "main", "chrome-main", kLocal, 0},
      {"plugin:window|set_title", "main", "tab-1", remote(company + "/"), 0},
      {"plugin:global-shortcut|register", "main", "chrome-main", kLocal, 0},
      {"plugin:window|TITLE", "main", "tab-1", remote(company + "/"), 0},
      {"", "main", "tab-1", remote(company + "/"), 0},
  };
  for (const auto& c : cases) {
    const auto rules = manifest::authorize_page_call(table(), c.key, c.window, c.webview, c.page);
    if (c.rule == 0) {
      EXPECT_TRUE(rules.empty()) << c.key << " " << c.webview << " " << c.page.url;
    } else {
      ASSERT_EQ(rules.size(), 1u) << c.key << " " << c.webview << " " << c.page.url;
      EXPECT_EQ(rules[0], &table().grants.at(c.key)[c.rule - 1]) << c.key << " " << c.page.url;
    }
  }
  EXPECT_EQ(manifest::acl_refusal_text("plugin:window|title"), "Command plugin:window|title not allowed by ACL");
}

TEST(CapabilityTable, OwnCommandsAreAdmittedByThePageAlone) {
  for (const CallerPage& page :
       {kLocal, remote("https://erp.qelvora-group.test/odoo"), remote("https://staging-erp.qelvora-group.test/")})
    EXPECT_TRUE(manifest::admits_own_commands(table(), page)) << page.url;
  for (const CallerPage& page : {remote("https://evil.test/"), remote("http://erp.qelvora-group.test/"),
                                 remote("about:blank"), remote(""), remote("qel://localhost/settings.html")})
    EXPECT_FALSE(manifest::admits_own_commands(table(), page)) << page.url;
}

TEST(CapabilityTable, TheOpenersScope) {
  struct Case {
    const char* url;
    std::optional<std::string> program;
    std::optional<std::string> refusal;
  } cases[] = {
      {"mailto:a@b.test", std::nullopt, std::nullopt},
      {"tel:+123", std::nullopt, std::nullopt},
      {"https://x.test/", std::nullopt, std::nullopt},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"https://x.test/", "firefox", "Not allowed to open url https://x.test/ with firefox"},
      {" https://x.test/", std::nullopt, "Not allowed to open url  https://x.test/"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest::opener_refusal(table(), c.url, c.program), c.refusal) << c.url;
}

}  // namespace
