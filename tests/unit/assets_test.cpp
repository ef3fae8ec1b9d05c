/*
 * Checks the table of local pages built into the program, first for the keys it serves and then
 * for what each lookup returns. Expected page text is read at run time from the tree under
 * QEL_SOURCE_DIR and put through the same placeholder substitution as the embedded copy, so page
 * and source must be in step. Unknown keys and damaged streams must give an empty result instead
 * of an error. The last test passes the same table through build_app_context and checks the
 * assembled configuration.
 */
#include <gtest/gtest.h>

#include <brotli/decode.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_settings.h"
#include "manifest/app_context.h"
#include "manifest/assets.h"
#include "manifest/identity.h"
#include "support/files.h"

namespace {

// A file that cannot be opened gives an empty string here, so a missing page shows up later as a
// failed text comparison.
std::string source_file(const std::string& rel) {
  std::ifstream in(std::string(QEL_SOURCE_DIR) + "/" + rel, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The page as the packer embeds it: build settings it shows filled in.
std::string embedded_form(std::string text) {
  const std::string mark = "__QEL_DEFAULT_SERVER_URL__";
  // The search resumes at the start of the inserted URL, not after it, so the loop ends only while
  // that URL does not itself contain the mark.
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
    text.replace(at, mark.size(), build_settings::kDefaultServerUrl);
  return text;
}

TEST(Assets, TheFiveLocalPagesAndThePreludeAreServedByExactKey) {
  const auto table = manifest::AssetTable::embedded();
  const std::vector<std::string> keys = {"/common.js",     "/index.html", "/register.html",
                                         "/settings.html", "/tabs.html",  "/theme.css"};
  std::vector<std::string> listed;
  for (const auto& e : table.enumerate()) listed.emplace_back(e.key);
  // The keys above are in byte order; sorting keeps the test independent of the order in which the
  // table lists its entries.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, keys);
  for (const auto& key : keys) {
    const auto got = table.get(key);
    ASSERT_TRUE(got) << key;
    const std::string want = key == "/common.js" ? testsupport::packer_text("/common.js")
                                                 : embedded_form(source_file("dist" + key));
    EXPECT_EQ(*got, want) << key;
  }
  const auto settings = table.get("/settings.html");
  ASSERT_TRUE(settings);
  EXPECT_NE(settings->find(std::string("placeholder=\"") + build_settings::kDefaultServerUrl + "\""),
            std::string::npos);
  EXPECT_EQ(settings->find("__QEL_DEFAULT_SERVER_URL__"), std::string::npos);
}

TEST(Assets, LookupsAreExact) {
  const auto table = manifest::AssetTable::embedded();
  for (const char* key : {"/missing.html", "index.html", "/INDEX.HTML", "/index.html?x=1", "", "/"})
    EXPECT_FALSE(table.get(key)) << key;
  EXPECT_TRUE(table.page_hashes("/index.html").empty());
  EXPECT_TRUE(table.page_hashes("/missing.html").empty());
}

TEST(Assets, StoredBytesAreCompressedStreams) {
  const auto table = manifest::AssetTable::embedded();
  for (const auto& e : table.enumerate()) {
    // On input this is the room in the buffer, on return the decoded length, so it is set anew for
    // each entry. A page that decodes to more than 1 MiB would not report success.
    size_t decoded_size = 1 << 20;
    std::string out(decoded_size, '\0');
    ASSERT_EQ(BrotliDecoderDecompress(e.compressed.size(), reinterpret_cast<const uint8_t*>(e.compressed.data()),
                                      &decoded_size, reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS)
        << e.key;
  }
}

TEST(Assets, BrokenStreamYieldsNothing) {
  // The length is given because the text holds zero bytes: without it the view would end after two
  // bytes instead of 11.
  const manifest::AssetTable table({{"/x.html", std::string_view("\x1b\x03\x00\x00garbage", 11)}});
  EXPECT_FALSE(table.get("/x.html"));
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(manifest::content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(manifest::content_type_for("/theme.css"), "text/css; charset=utf-8");
}

TEST(AppContext, CarriesIdentityIconAndUpdater) {
  const auto ctx = manifest::build_app_context(manifest::AssetTable::embedded());
  EXPECT_EQ(ctx.config.product_name, "QEL Desktop");
  EXPECT_EQ(ctx.config.identifier, "com.qelvora.desktop");
  EXPECT_EQ(ctx.config.version, ctx.package.version.to_string());
  EXPECT_EQ(ctx.package.version, *support::Semver::parse(manifest::kVersion));
  ASSERT_TRUE(ctx.default_window_icon);
  EXPECT_EQ(ctx.default_window_icon->width, 16);
  EXPECT_EQ(ctx.default_window_icon->height, 16);
  // 16 x 16 pixels at four bytes each make 1024.
  EXPECT_EQ(ctx.default_window_icon->bytes(), 1024u);
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
  EXPECT_TRUE(ctx.config.windows.empty());
  ASSERT_EQ(ctx.config.plugins.size(), 1u);
  const auto& updater = ctx.config.plugins.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().ends_with("/desktop/latest.json"));
  EXPECT_TRUE(updater.at("endpoints")[0].get<std::string>().starts_with("https://"));
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
}

}  // namespace
