// The backend address rule, the environment's override of it, and the page's settings module.
#include "config/server_url.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "config/build_settings.h"

namespace vermole::config {
namespace {

// Plain http passes only for localhost, any 127.x.y.z address and [::1]. Userinfo before the host,
// a query, spaces, an empty host, a non-numeric port, an octet over 255 and an uppercase scheme
// are each refused, so a loopback name used as userinfo or as the start of a longer host does not
// count as local.
TEST(ServerUrl, HttpsAnywhereHttpOnlyToThisMachine) {
  struct C {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://api.vermole.example", true},
      {"https://api.vermole.example:8443/base", true},
      {"http://127.0.0.1:4000", true},
      {"http://127.1.2.3", true},
      {"http://localhost:8080/api", true},
      {"http://[::1]:9000", true},
      {"http://example.com", false},
      {"http://192.168.1.10:8080", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost@evil.example", false},
      {"http://127.0.0.1:80@evil.example", false},
      {"https://user@api.vermole.example", false},
      {"ftp://127.0.0.1", false},
      {"HTTP://127.0.0.1", false},
      {"https://", false},
      {"https://api.vermole.example/?x=1", false},
      {"https://api vermole", false},
      {"http://127.0.0.256", false},
      {"http://localhost:port", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // server_url_refusal returns a reason when it refuses and nothing when it accepts, hence the
    // negation.
    EXPECT_EQ(!server_url_refusal(c.url).has_value(), c.ok);
  }
}

TEST(ServerUrl, OverrideTakenOnlyWhenAllowedAndAcceptable) {
  std::string warning;
  // An accepted override comes back with its trailing slash removed, and no warning is set.
  EXPECT_EQ(choose_server_url("https://built", "http://127.0.0.1:5000/", true, warning),
            "http://127.0.0.1:5000");
  EXPECT_EQ(warning, "");
  // When the override is not allowed (third argument false), the built address wins even though
  // the override itself is acceptable.
  EXPECT_EQ(choose_server_url("https://built", "http://127.0.0.1:5000", false, warning),
            "https://built");
  // A null or empty override counts as absent, so it falls back without writing any warning.
  EXPECT_EQ(choose_server_url("https://built", nullptr, true, warning), "https://built");
  EXPECT_EQ(choose_server_url("https://built", "", true, warning), "https://built");
  EXPECT_EQ(warning, "");
  // A refused override falls back to the built address and puts the refusal reason, prefixed with
  // the variable's name, into warning.
  EXPECT_EQ(choose_server_url("https://built", "http://example.com", true, warning),
            "https://built");
  EXPECT_EQ(warning,
            "VERMOLE_SERVER_URL ignored: plain http is allowed only to this machine (localhost, "
            "127.x.x.x, [::1])");
}

TEST(ServerUrl, PageSettingsModuleCarriesTheAddressAsALiteral) {
  AppConfig c;
  c.server_url = "http://127.0.0.1:5000";
  std::string script = build_settings_script(c);
  const std::string head =
      "// Build-time settings of the page.\n"
      "export const AI_SERVER_URL = \"http://127.0.0.1:5000\";\n"
      "export const TEACHING_MATERIALS = ";
  ASSERT_EQ(script.substr(0, head.size()), head);
  ASSERT_TRUE(script.ends_with(";\n"));
  // The shortcuts, in their order, as the build gave them.
  auto materials = nlohmann::json::parse(script.substr(head.size(), script.size() - head.size() - 2));
  EXPECT_EQ(materials, nlohmann::json::parse(R"([{"label":")" + std::string(build::kMaterial1Label) +
                                             R"(","url":")" + build::kMaterial1Url +
                                             R"("},{"label":")" + build::kMaterial2Label +
                                             R"(","url":")" + build::kMaterial2Url + R"("}])"));
  // Quotes and backslashes in the address are escaped inside the literal, so the address cannot
  // end the string early.
  c.server_url = "https://a\"b\\c";
  EXPECT_NE(build_settings_script(c).find(R"("https://a\"b\\c")"), std::string::npos);
}

}  // namespace
}  // namespace vermole::config
