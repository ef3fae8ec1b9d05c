#include <gtest/gtest.h>

#include <string>

#include "build_settings.h"
#include "support/files.h"
#include "manifest/scripts.h"
#include "tabs/page_script.h"

namespace {

TEST(PageScript, TokensAreReplacedEverywhereAsScriptStringText) {
  const tabs::ScriptToken tokens[] = {{"__QEL_A__", "x\"y\\z"}, {"__QEL_B__", "مجموعة"}};
  EXPECT_EQ(tabs::fill_script_tokens(R"(var a = "__QEL_A__", b = '__QEL_B__'; f("__QEL_A__");)", tokens),
            R"(var a = "x\"y\\z", b = 'مجموعة'; f("x\"y\\z");)");
  EXPECT_EQ(tabs::fill_script_tokens("__QEL_A_ __QEL_C__", tokens), "__QEL_A_ __QEL_C__");
}

TEST(JsStringLiteral, EscapesTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\"b\\c\nd\x01", R"("a\"b\\c\nd\u0001")"},
      {"\t\r\x1f", R"("\t\r\u001f")"},
      {"مرحبا '<>", "\"مرحبا '<>\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(tabs::js_string_literal(c.in), c.out);
}

// The page tests run the scripts through the node join; the program must embed the same bytes.
TEST(PageScript, EmbeddedScriptsAreTheNodeJoinOfPreludeAndSourceAndMissingOnesAreEmpty) {
  const std::string prelude_line = "function shortcutKey(ev) {";
  for (const char* name : {"injected.js", "sidebar.js", "tabs_strip.js"}) {
    const std::string embedded(manifest::script_text(name));
    EXPECT_EQ(embedded, testsupport::node_script_join(name)) << name;
    EXPECT_NE(embedded.find(prelude_line), std::string::npos) << name;
    EXPECT_EQ(embedded.find("__QEL_THEME__"), std::string::npos) << name;
  }
  EXPECT_EQ(manifest::script_text("nope.js"), "");
  EXPECT_EQ(tabs::tab_bar_script(), manifest::script_text("tabs_strip.js"));
}

TEST(PageScript, PageLayerThenSidebarJoinedByASemicolonLineWithSettingsFilledIn) {
  const std::string script = tabs::page_script();
  const std::string injected(manifest::script_text("injected.js"));
  const std::string sidebar(manifest::script_text("sidebar.js"));
  EXPECT_EQ(script.size() >= 3, true);
  EXPECT_EQ(script.substr(script.size() - sidebar.size() - 3, 3), "\n;\n");
  for (const auto& t : tabs::page_script_tokens()) EXPECT_EQ(script.find(t.token), std::string::npos) << t.token;
  if (injected.find("\"__QEL_HOST_SUFFIX__\"") != std::string::npos) {
    EXPECT_NE(script.find(std::string("\"") + build_settings::kHostSuffix + "\""), std::string::npos);
  }
}

}  // namespace
