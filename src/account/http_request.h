#pragma once
// The page's generic backend request: method checked, sent with a fresh client, the reply's
// status and body handed back whatever the status.
#include <cstdint>
#include <optional>
#include <string>

#include "account/http_client.h"
#include "core/commands.h"

namespace vermole::account {

struct HttpRequestResult {
  uint16_t status;
  std::string body;
};

void to_json(ordered_json& j, const HttpRequestResult& r);

Result<HttpRequestResult> http_request(const std::string& url, const std::string& method,
                                       const std::optional<TextMap>& headers,
                                       const std::optional<std::string>& body,
                                       const HttpLimits& limits = {});

}  // namespace vermole::account
