/*
 * Checks the fixed configuration that config::build_app_config returns: product identity,
 * main-window size and flags, the update endpoint and key length, and the permission set's size,
 * lookups and opener scope.
 */
#include "config/app_config.h"
#include "test_support.h"

namespace vermole {
namespace {

TEST(AppConfig, IdentityAndMainWindow) {
  auto c = config::build_app_config();
  EXPECT_EQ(c.identity.product_name, "VERMOLE Editor");
  EXPECT_EQ(c.identity.version, "1.3.0");
  EXPECT_EQ(c.identity.identifier, "com.vermole.editor");
  EXPECT_EQ(c.identity.package_name, "vermole-editor");
  const auto& w = c.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  // Width and height are compared as pairs, so a failure prints both values together.
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1152, 648));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 600));
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.webview_zoom_hotkeys);
  EXPECT_EQ(w.background.r, 0xfd);
  EXPECT_EQ(w.background.g, 0xf8);
  EXPECT_EQ(w.background.b, 0xf3);
  EXPECT_EQ(w.background.a, 0xff);
}

TEST(AppConfig, UpdateSettings) {
  auto c = config::build_app_config();
  ASSERT_EQ(c.update_endpoints.size(), 1u);
  // Only the scheme and file name are checked, so the host can change without touching this test.
  EXPECT_TRUE(c.update_endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.update_endpoints[0].ends_with("/update.json"));
  // Only the key's length is pinned, not its content.
  EXPECT_EQ(c.update_pubkey.size(), 152u);
}

TEST(PermissionSet, SizeAndLookups) {
  auto p = config::build_app_config().permissions;
  EXPECT_EQ(p.size(), 133u);
  struct {
    const char* service;
    const char* command;
    bool allowed;
  } cases[] = {
      {"dialog", "open", true},
      {"window", "start_dragging", true},
      {"updater", "download_and_install", true},
      {"shell", "open", true},
      {"window", "set_fullscreen", false},
      {"shell", "execute", false},
      {"fs", "read_file", true},
      {"nope", "open", false},
      {"clipboard", "read_text", true},
      {"clipboard", "write_text", true},
      {"clipboard", "clear", false},
  };
  // An unknown service, or an unlisted command of a known service, is refused, e.g. clipboard
  // clear next to the allowed read_text and write_text.
  for (auto& c : cases)
    EXPECT_EQ(p.allows(c.service, c.command), c.allowed) << c.service << c.command;
  // Compared as a vector, so the order of the patterns matters too.
  EXPECT_EQ(p.opener_scope,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

}  // namespace
}  // namespace vermole
