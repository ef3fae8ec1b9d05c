/*
 * Checks the scripts built into the program against the packer's output and the source folder, and
 * the filling in of their tokens. Token filling and string escaping are tested first on literal
 * text; the embedded pieces are then compared with the files on disk, and last the list of page
 * scripts is rebuilt from those pieces and tokens. The source tree under QEL_SOURCE_DIR has to be
 * there at run time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "manifest/commands.h"
#include "manifest/scripts.h"
#include "support/files.h"
#include "tabs/page_script.h"

namespace {

TEST(PageScript, TokensAreReplacedEverywhereAsScriptStringText) {
  const tabs::ScriptToken tokens[] = {{"__QEL_A__", "x\"y\\z"}, {"__QEL_B__", "مجموعة"}};
  EXPECT_EQ(tabs::fill_script_tokens(R"(var a = "__QEL_A__", b = '__QEL_B__'; f("__QEL_A__");)", tokens),
            R"(var a = "x\"y\\z", b = 'مجموعة'; f("x\"y\\z");)");
  // The first text lacks one closing underscore and the second is not in the table; both pass
  // through unchanged.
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

// The page tests run the scripts as the packer prints them; the program must embed the same bytes.
TEST(PageScript, EmbeddedScriptsAreThePrintedJoinOfPreludeAndSourceAndMissingOnesAreEmpty) {
  const std::string prelude_line = "function shortcutKey(ev) {";
  for (const char* name : {"injected.js", "sidebar.js", "tabs_strip.js"}) {
    EXPECT_EQ(manifest::script_text(name), testsupport::packer_text(name)) << name;
    const auto parts = manifest::script_parts(name);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string_view part = parts[i];
      // The prelude runs once, in the first piece; each later one takes its names on its first line.
      if (i == 0) {
        EXPECT_NE(part.find(prelude_line), std::string::npos) << name;
      } else {
        EXPECT_EQ(part.find(prelude_line), std::string::npos) << name << " piece " << i;
        const std::size_t taken = part.find("shortcutKey = QEL_NS.prelude.shortcutKey");
        // A missing text gives npos, the largest size_t, so this one comparison fails both when
        // the name is not taken and when it is taken after the first line.
        EXPECT_LT(taken, part.find('\n')) << name << " piece " << i;
      }
      EXPECT_EQ(part.find("__QEL_THEME__"), std::string::npos) << name;
      EXPECT_EQ(part.find("__QEL_PAGE_COMMANDS__"), std::string::npos) << name;
    }
  }
  // An unknown name gives one empty piece, not an empty list.
  EXPECT_EQ(manifest::script_parts("nope.js"), std::vector<std::string_view>{""});
  EXPECT_EQ(manifest::script_text("nope.js"), "");
  EXPECT_EQ(tabs::tab_bar_script(), manifest::script_text("tabs_strip.js"));
  EXPECT_EQ(manifest::script_parts("tabs_strip.js").size(), 1u);
}

// A script in pieces is one script per piece, in name order, each named for its file and starting
// with the file's first line, so that a stack gives the piece and the line as the file has them.
TEST(PageScript, EachPieceIsAScriptOfItsOwnNamedForItsFileWithTheFilesLines) {
  for (const std::string stem : {"injected", "sidebar"}) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(QEL_SOURCE_DIR) + "/scripts/" + stem))
      if (e.path().extension() == ".js") files.push_back(e.path().filename().string());
    // Directory order is unspecified, and pieces are matched to files by index below.
    std::sort(files.begin(), files.end());
    const auto parts = manifest::script_parts(stem + ".js");
    ASSERT_EQ(parts.size(), files.size()) << stem;
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string source = testsupport::read_file(std::string(QEL_SOURCE_DIR) + "/scripts/" + stem + "/" + files[i]);
      // (the page-command table is made from the program's own at build time)
      if (const auto token = source.find("__QEL_PAGE_COMMANDS__"); token != std::string::npos) {
        std::string table = manifest::commands::page_script_table();
        // Takes off the table's last character, which the embedded script does not have there; the
        // table must not be empty.
        table.pop_back();
        source.replace(token, std::string_view("__QEL_PAGE_COMMANDS__").size(), table);
      }
      const std::string_view part = parts[i];
      const std::string tail = "//# sourceURL=qel/" + stem + "/" + files[i] + "\n";
      EXPECT_TRUE(part.ends_with(tail)) << files[i];
      // The first match being the tail itself proves that there is no earlier sourceURL.
      EXPECT_EQ(part.find("//# sourceURL="), part.size() - tail.size()) << files[i] << ": one name per script";
      const std::size_t at = part.find(source);
      ASSERT_NE(at, std::string::npos) << files[i];
      EXPECT_EQ(part.substr(0, at).find('\n'), std::string::npos) << files[i] << " starts on the script's first line";
    }
  }
}

TEST(PageScript, PageLayerPiecesThenSidebarPiecesWithSettingsFilledIn) {
  const auto scripts = tabs::page_scripts();
  auto want = manifest::script_parts("injected.js");
  for (const auto part : manifest::script_parts("sidebar.js")) want.push_back(part);
  ASSERT_EQ(scripts.size(), want.size());
  bool suffix_filled = false;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i], tabs::fill_script_tokens(want[i], tabs::page_script_tokens())) << i;
    for (const auto& t : tabs::page_script_tokens()) EXPECT_EQ(scripts[i].find(t.token), std::string::npos) << t.token;
    // Gathered over the pieces, as the quoted host suffix need appear in just one of them.
    suffix_filled |= scripts[i].find(std::string("\"") + build_settings::kHostSuffix + "\"") != std::string::npos;
  }
  EXPECT_TRUE(suffix_filled);
}

}  // namespace
