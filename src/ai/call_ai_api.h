#pragma once
// The AI question: one POST to the backend's AI, every answer of the backend turned into a
// record the chat can show; only a request that cannot be sent or a success reply that cannot
// be read fails the command.
#include <cstdint>
#include <optional>
#include <string>

#include "account/http_client.h"
#include "core/ai_request.h"
#include "core/commands.h"

namespace vermole::ai {

struct AiResponse {
  bool success = false;
  std::optional<std::string> response;
  std::optional<std::string> error;
  std::optional<uint32_t> retry_after_sec;
};

// {"success","response","error"} with null for what is absent, then "retryAfterSec" only when
// there is one.
void to_json(ordered_json& j, const AiResponse& r);

// An AI answer may take minutes to write, but not for ever: 15 s to connect, 180 s for the
// whole exchange.
account::HttpLimits ai_http_limits();

// The answer record from a success reply's body text, or the decoding failure.
Result<AiResponse> decode_ai_response(const std::string& body);
// The record for a failure status other than 401, from its body text.
AiResponse failure_response(uint16_t status, const std::string& body);

Result<AiResponse> call_ai_api(const std::string& server_url, const std::string& auth_token,
                               const AiRequest& request,
                               const account::HttpLimits& limits = ai_http_limits());

}  // namespace vermole::ai
