#pragma once
// Sign-in with Google through a one-shot listener on the loopback addresses: the backend's
// sign-in page opens in the user's browser and comes back to the listener with the result.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/result.h"

namespace vermole::account {

struct GoogleAuthResult {
  bool success = false;
  std::optional<std::string> token;
  std::optional<std::string> user_email;
  std::optional<std::string> user_name;
  std::optional<std::string> error;
};
void to_json(nlohmann::ordered_json& j, const GoogleAuthResult& r);

// Hands the sign-in address to the desktop's browser.
using UriOpener = std::function<Status(const std::string& uri)>;

constexpr auto kSignInWait = std::chrono::seconds(300);

// The whole sign-in on `port`; fails only when the listener cannot be opened.
Result<GoogleAuthResult> run_loopback_sign_in(const std::string& server_url,
                                              const UriOpener& opener,
                                              std::chrono::milliseconds timeout, uint16_t port);
// The command: a random port from 49152 to 65534, the system browser, 300 s.
Result<GoogleAuthResult> start_google_auth(const std::string& server_url);

// The pieces, for the tests.
std::string sign_in_address(const std::string& server_url, uint16_t port);
std::string percent_encode(const std::string& text);
// application/x-www-form-urlencoded; of a key given twice the later value counts.
std::map<std::string, std::string> parse_form_query(const std::string& query);
std::string escape_html(const std::string& text);

}  // namespace vermole::account
