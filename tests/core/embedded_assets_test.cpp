/*
 * Checks the lookup of web files built into the program by request path. Both pages must come back
 * as HTML, variants of a path must lead to the same entry, and the relative references found in
 * the page text must lead to assets with content. A path that matches nothing gives a null
 * pointer.
 */
#include "core/embedded_assets.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek::core {
namespace {

// The bytes carry their own length, so the string is built from pointer and size and needs no
// terminator.
std::string text_of(const EmbeddedAsset& asset) {
  return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
}

TEST(EmbeddedAssetsTest, ServesBothPagesAsHtml) {
  for (const char* page : {"/index.html", "/overlay.html"}) {
    SCOPED_TRACE(page);
    const EmbeddedAsset* asset = find_embedded_asset(page);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->content_type, "text/html; charset=utf-8");
    EXPECT_NE(text_of(*asset).find("<!doctype html>"), std::string::npos);
  }
}

TEST(EmbeddedAssetsTest, RootQueryAndUnknownPaths) {
  const EmbeddedAsset* index = find_embedded_asset("/index.html");
  // Pointers are compared, so the variants must reach the very same entry. A query or fragment is
  // ignored, but a path without its leading slash is unknown, and ".." is not resolved.
  EXPECT_EQ(find_embedded_asset("/"), index);
  EXPECT_EQ(find_embedded_asset(""), index);
  EXPECT_EQ(find_embedded_asset("/index.html?mode=widget"), index);
  EXPECT_EQ(find_embedded_asset("/overlay.html#x"), find_embedded_asset("/overlay.html"));
  EXPECT_EQ(find_embedded_asset("/missing.js"), nullptr);
  EXPECT_EQ(find_embedded_asset("index.html"), nullptr);
  EXPECT_EQ(find_embedded_asset("/../index.html"), nullptr);
}

// The overlay page is built self-contained (the bridge serves nothing else), so
// it references no file; the main page references its bundles.
TEST(EmbeddedAssetsTest, EveryFileThePagesReferenceIsEmbedded) {
  const struct {
    const char* page;
    bool references_files;
  } pages[] = {{"/index.html", true}, {"/overlay.html", false}};
  for (const auto& [page, references_files] : pages) {
    SCOPED_TRACE(page);
    const std::string html = text_of(*find_embedded_asset(page));
    int references = 0;
    // The build writes relative references ("./assets/x.js") so the pages work from any origin.
    for (std::size_t at = html.find("\"./"); at != std::string::npos; at = html.find("\"./", at + 1)) {
      const std::size_t end = html.find('"', at + 1);
      ASSERT_NE(end, std::string::npos);
      // The match starts at the opening quote, so skipping two characters drops the quote and the
      // dot and keeps the slash: "./assets/x.js" becomes /assets/x.js.
      const std::string path = html.substr(at + 2, end - at - 2);
      const EmbeddedAsset* asset = find_embedded_asset(path);
      ASSERT_NE(asset, nullptr) << path;
      EXPECT_FALSE(asset->bytes.empty()) << path;
      ++references;
    }
    // Without this count the loop would pass on a page in which it found no reference at all.
    EXPECT_EQ(references > 0, references_files) << references;
  }
}

}  // namespace
}  // namespace orvek::core
