/*
 * Table-driven checks of the repair of ill-formed UTF-8, of how app addresses map to asset files
 * and which are refused, of the script policy built for a served document, of the MIME type chosen
 * by file name, and of which addresses count as the app's own. Every table case is checked on its
 * own and names its input when it fails, so one bad case does not hide the others.
 */
#include "core/text.h"
#include "shell/asset_paths.h"
#include "test_support.h"

namespace vermole {
namespace {

TEST(LossyUtf8, ReplacesIllFormedSequences) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"日本語", "日本語"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xff", "\uFFFD"},
      {"a\xc3", "a\uFFFD"},    // truncated at the end
      {"\xe6\x97", "\uFFFD"},  // one maximal subpart, one replacement
      {"\xe6\x97x", "\uFFFDx"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate code point
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // An input counts as valid exactly when repair leaves it unchanged: "\xc0\xaf" becomes two
    // replacement characters and so must be reported invalid, while the string with an embedded
    // NUL comes back equal and is valid.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(AssetPaths, AddressesMapToFilesOrNothing) {
  struct {
    const char* uri;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"vermole://app/index.html", "index.html"},
      {"vermole://app/", "index.html"},
      {"vermole://app/js/bridge.js?v=1#x", "js/bridge.js"},
      {"vermole://app/icons/a%20b.svg", "icons/a b.svg"},
      {"vermole://app/vs/", "vs/index.html"},
      {"vermole://app/../etc/passwd", nullptr},
      {"vermole://app/js/%2e%2e/x", nullptr},
      {"vermole://app/a/./b", nullptr},
      {"vermole://other/index.html", nullptr},
      {"vermole://application/index.html", nullptr},
      {"https://app/index.html", nullptr},
      {"vermole://app/a%00b", nullptr},
  };
  for (auto& c : cases) {
    auto p = shell::asset_path_from_uri(c.uri);
    // A null path marks an address to refuse: a parent step, an encoded one, a dot segment, an
    // encoded NUL, another host, a longer host or another scheme.
    if (c.path == nullptr) {
      EXPECT_FALSE(p.has_value()) << c.uri;
    } else {
      ASSERT_TRUE(p.has_value()) << c.uri;
      // Query and fragment are dropped, percent escapes are decoded, and a path ending in a slash
      // maps to its index.html, as the cases above show.
      EXPECT_EQ(*p, c.path);
    }
  }
}

TEST(AssetPaths, DocumentPolicyAllowsOnlyItsImportMaps) {
  // With no import map in the document, the policy carries no hash at all.
  EXPECT_EQ(shell::document_script_policy("<p>no scripts</p>"),
            "script-src 'self'; frame-src http: https:; frame-ancestors 'none'");
  // An import map is allowed by the hash of its exact text; an inline script stays refused.
  EXPECT_EQ(shell::document_script_policy(
                "<script>alert(1)</script><script type=\"importmap\">{\"imports\":{}}</script>"),
            "script-src 'self' 'sha256-URrTy+Il/Nz0lHojVUx275hWqAWhkSF0VsHbUM4/6Hw='; "
            "frame-src http: https:; frame-ancestors 'none'");
}

TEST(AssetPaths, ExactMimeTypes) {
  EXPECT_EQ(shell::mime_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(shell::mime_type_for("js/app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(shell::mime_type_for("vs/editor.main.css"), "text/css; charset=utf-8");
  EXPECT_EQ(shell::mime_type_for("fonts/x.woff2"), "font/woff2");
  EXPECT_EQ(shell::mime_type_for("icons/file_type_python.svg"), "image/svg+xml");
  EXPECT_EQ(shell::mime_type_for("x.js.map"), "application/json");
  EXPECT_EQ(shell::mime_type_for("LICENSE"), "application/octet-stream");
}

TEST(AssetPaths, MainFrameStaysOnTheApp) {
  EXPECT_TRUE(shell::is_app_uri("vermole://app/index.html"));
  // The bare host without a path does not count, and a host that only begins with "app" is someone
  // else's.
  EXPECT_FALSE(shell::is_app_uri("vermole://app"));
  EXPECT_FALSE(shell::is_app_uri("vermole://apple/index.html"));
  EXPECT_FALSE(shell::is_app_uri("http://127.0.0.1:8000/"));
  EXPECT_FALSE(shell::is_app_uri("about:blank"));
}

}  // namespace
}  // namespace vermole
