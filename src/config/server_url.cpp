/*
 * Decides whether an address may be the backend's base address, picks the address to use and
 * writes the page's settings module. server_url_refusal checks characters, scheme, user part, port
 * and, for plain http, a loopback host; choose_server_url trims trailing slashes before checking
 * and falls back to the built value with a warning. build_settings_script writes values as JSON,
 * which are valid JavaScript literals.
 */
#include "config/server_url.h"

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "config/build_settings.h"

namespace vermole::config {
namespace {

// Empty is not digits, so "localhost:" fails the port check.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8, written as four decimal parts.
  if (host.substr(0, 4) != "127.") return false;
  std::string_view rest = host.substr(4);
  for (int part = 0; part < 3; ++part) {
    size_t dot = rest.find('.');
    std::string_view piece = part < 2 ? rest.substr(0, dot) : rest;
    if (!is_digits(piece) || piece.size() > 3 || std::stoi(std::string(piece)) > 255) return false;
    if (part < 2) {
      if (dot == std::string_view::npos) return false;
      rest = rest.substr(dot + 1);
    }
  }
  return true;
}

}  // namespace

std::string trim_server_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

std::optional<std::string> server_url_refusal(std::string_view url) {
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    // Refuses control characters, space, DEL, '?' and '#' anywhere in the text.
    if (b <= 0x20 || b == 0x7F || c == '?' || c == '#') {
      return "it must be an address without blanks, query or fragment";
    }
  }
  bool https = url.substr(0, 8) == "https://";
  bool http = url.substr(0, 7) == "http://";
  if (!https && !http) return "it must begin with https:// (or http:// to this machine)";
  std::string_view rest = url.substr(https ? 8 : 7);
  // The authority runs to the first '/' after the scheme, or to the end.
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.find('@') != std::string_view::npos) return "it must not carry a user name";
  std::string_view host = authority;
  // A colon counts as a port separator only when no ']' follows it: "[::1]:8080" gives host
  // "[::1]", while in "[::1]" every colon sits inside the brackets.
  if (size_t colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    if (!is_digits(authority.substr(colon + 1))) return "its port must be a number";
    host = authority.substr(0, colon);
  }
  if (host.empty()) return "it has no host";
  // Over https any non-empty host is accepted.
  if (http && !is_loopback_host(host)) {
    return "plain http is allowed only to this machine (localhost, 127.x.x.x, [::1])";
  }
  return std::nullopt;
}

std::string choose_server_url(std::string_view built, const char* override_value, bool allowed,
                              std::string& warning) {
  warning.clear();
  if (!allowed || override_value == nullptr || *override_value == '\0') {
    return std::string(built);
  }
  std::string wanted = trim_server_url(override_value);
  if (auto why = server_url_refusal(wanted)) {
    warning = "VERMOLE_SERVER_URL ignored: " + *why;
    return std::string(built);
  }
  return wanted;
}

std::string build_settings_script(const AppConfig& config) {
  // Each value as JSON is a valid JavaScript literal.
  auto literal = [](const nlohmann::json& j) { return j.dump(-1, ' ', true); };
  nlohmann::ordered_json materials = nlohmann::ordered_json::array();
  // Exactly two material entries, in this order.
  for (auto [label, url] : {std::pair{build::kMaterial1Label, build::kMaterial1Url},
                            std::pair{build::kMaterial2Label, build::kMaterial2Url}}) {
    materials.push_back({{"label", label}, {"url", url}});
  }
  return "// Build-time settings of the page.\nexport const AI_SERVER_URL = " +
         literal(config.server_url) + ";\nexport const TEACHING_MATERIALS = " +
         materials.dump(-1, ' ', true) + ";\n";
}

}  // namespace vermole::config
