#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_settings.h"
#include "manifest/scripts.h"
#include "tabs/page_script.h"

namespace {

std::optional<std::string> source_script(const std::string& name) {
  std::ifstream in(std::filesystem::path(QEL_SOURCE_DIR) / "scripts" / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PageScript, TokensAreReplacedEverywhereAsScriptStringText) {
  const tabs::ScriptToken tokens[] = {{"__QEL_A__", "x\"y\\z"}, {"__QEL_B__", "مجموعة"}};
  EXPECT_EQ(tabs::fill_script_tokens(R"(var a = "__QEL_A__", b = '__QEL_B__'; f("__QEL_A__");)", tokens),
            R"(var a = "x\"y\\z", b = 'مجموعة'; f("x\"y\\z");)");
  EXPECT_EQ(tabs::fill_script_tokens("__QEL_A_ __QEL_C__", tokens), "__QEL_A_ __QEL_C__");
}

TEST(PageScript, EmbeddedScriptsMatchTheSourcesAndMissingOnesAreEmpty) {
  for (const char* name : {"injected.js", "sidebar.js", "tabs_strip.js"}) {
    const auto source = source_script(name);
    EXPECT_EQ(manifest::script_text(name), source.value_or("")) << name;
  }
  EXPECT_EQ(manifest::script_text("nope.js"), "");
  EXPECT_EQ(tabs::tab_bar_script(), source_script("tabs_strip.js").value_or(""));
}

TEST(PageScript, PageLayerThenSidebarJoinedByASemicolonLineWithSettingsFilledIn) {
  const std::string script = tabs::page_script();
  const std::string injected = source_script("injected.js").value_or("");
  const std::string sidebar = source_script("sidebar.js").value_or("");
  EXPECT_EQ(script.size() >= 3, true);
  EXPECT_EQ(script.substr(script.size() - sidebar.size() - 3, 3), "\n;\n");
  for (const auto& t : tabs::page_script_tokens()) EXPECT_EQ(script.find(t.token), std::string::npos) << t.token;
  if (injected.find("\"__QEL_HOST_SUFFIX__\"") != std::string::npos) {
    EXPECT_NE(script.find(std::string("\"") + build_settings::kHostSuffix + "\""), std::string::npos);
  }
}

}  // namespace
