#pragma once
// The backend's base address: https, or plain http only to this machine, so that a token
// never crosses a network in clear. Fixed at build time; builds that allow it take an
// override from the environment at start (tests, local trials).
#include <optional>
#include <string>
#include <string_view>

namespace vermole::config {

struct AppConfig;

// Why `url` cannot be the base address; nothing when it can.
std::optional<std::string> server_url_refusal(std::string_view url);

// The address without trailing slashes (callers append paths beginning with "/").
std::string trim_server_url(std::string_view url);

// The base address to use: `override_value` when given, allowed and acceptable, else `built`.
// A refused override leaves `warning` set to the line to show.
std::string choose_server_url(std::string_view built, const char* override_value, bool allowed,
                              std::string& warning);

// The page's build-settings module for this configuration.
std::string build_settings_script(const AppConfig& config);

}  // namespace vermole::config
