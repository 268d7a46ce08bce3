/*
 * Sends one AI request to the backend and turns each reply into an AiResponse. call_ai_api posts
 * the JSON body with a bearer token to /api/ai/<action>, answers 401 with a fixed sign-in record,
 * reads a 2xx body strictly through decode_ai_response and any other status leniently through
 * failure_response. Only a failed send or an unreadable success body fails the call. Decoding
 * complaints use json_type_mismatch and json_value_text, so they read like the argument checks'
 * messages.
 */
#include "ai/call_ai_api.h"

#include <algorithm>
#include <limits>

#include "account/body_text.h"

namespace vermole::ai {
namespace {

using nlohmann::json;

// The largest wait an AiResponse can carry, the u32 maximum.
constexpr uint64_t kMaxRetry = std::numeric_limits<uint32_t>::max();
// Every decoding failure starts with this lead.
constexpr const char* kDecodeLead = "error decoding response body: ";
// Shown in place of an answer when the backend replies 401.
constexpr const char* kSignInText = "認証が必要です。ログインしてください。";

// An optional text field of the success record; the reader's complaint when it is not one.
std::string read_text(const json& object, const char* key, std::optional<std::string>& out) {
  // Absent or null leaves the field unset; an empty return means the field was accepted.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return json_type_mismatch(*it, "a string");
  out = it->get<std::string>();
  return {};
}

// Accepts an unsigned integer up to the u32 maximum. Another integer gives "invalid value": -5
// gives "invalid value: integer `-5`, expected u32", and 4294967296 likewise. A float or string is
// a type mismatch.
std::string read_retry(const json& object, std::optional<uint32_t>& out) {
  auto it = object.find("retryAfterSec");
  if (it == object.end() || it->is_null()) return {};
  if (it->is_number_unsigned() && it->get<uint64_t>() <= kMaxRetry) {
    out = static_cast<uint32_t>(it->get<uint64_t>());
    return {};
  }
  if (it->is_number_integer()) return "invalid value: " + json_value_text(*it) + ", expected u32";
  return json_type_mismatch(*it, "u32");
}

}  // namespace

// ordered_json keeps the keys in this order.
void to_json(ordered_json& j, const AiResponse& r) {
  j = ordered_json::object();
  j["success"] = r.success;
  j["response"] = r.response ? ordered_json(*r.response) : ordered_json(nullptr);
  j["error"] = r.error ? ordered_json(*r.error) : ordered_json(nullptr);
  if (r.retry_after_sec) j["retryAfterSec"] = *r.retry_after_sec;
}

account::HttpLimits ai_http_limits() {
  account::HttpLimits limits;
  limits.connect = std::chrono::seconds(15);
  limits.total = std::chrono::seconds(180);
  return limits;
}

Result<AiResponse> decode_ai_response(const std::string& body) {
  json v;
  try {
    v = json::parse(body);
  } catch (const json::exception& e) {
    return error(kDecodeLead + std::string(e.what()));
  }
  if (!v.is_object()) return error(kDecodeLead + json_type_mismatch(v, "struct AiResponse"));
  AiResponse r;
  auto success = v.find("success");
  if (success == v.end()) return error(kDecodeLead + std::string("missing field `success`"));
  if (!success->is_boolean()) return error(kDecodeLead + json_type_mismatch(*success, "a boolean"));
  r.success = success->get<bool>();
  // All three readers run before the loop; the first non-empty complaint, in the order response,
  // error, retryAfterSec, is the one reported.
  for (std::string why : {read_text(v, "response", r.response), read_text(v, "error", r.error),
                          read_retry(v, r.retry_after_sec)}) {
    if (!why.empty()) return error(kDecodeLead + why);
  }
  return r;
}

AiResponse failure_response(uint16_t status, const std::string& body) {
  AiResponse r;
  // Parsing without exceptions: a body that is not JSON gives a discarded value, which is not an
  // object.
  json v = json::parse(body, nullptr, false);
  if (v.is_object()) {
    auto e = v.find("error");
    if (e != v.end() && e->is_string()) r.error = e->get<std::string>();
    auto retry = v.find("retryAfterSec");
    // A wait longer than the field can hold is the longest it can say, never a short one.
    if (retry != v.end() && retry->is_number_unsigned()) {
      // 5000000000 becomes 4294967295.
      r.retry_after_sec = static_cast<uint32_t>(std::min(retry->get<uint64_t>(), kMaxRetry));
    }
  }
  // Without a usable error text, the status in parentheses and the whole body form the message.
  if (!r.error) r.error = "APIエラー (" + std::to_string(status) + "): " + body;
  return r;
}

Result<AiResponse> call_ai_api(const std::string& server_url, const std::string& auth_token,
                               const AiRequest& request, const account::HttpLimits& limits) {
  ordered_json body{
      {"code", request.code},
      {"message", request.message ? ordered_json(*request.message) : ordered_json(nullptr)}};
  account::HttpCall call{
      "POST",
      server_url + "/api/ai/" + request.action,
      {{"Authorization", "Bearer " + auth_token}, {"Content-Type", "application/json"}},
      body.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
  auto reply = account::http_send(call, limits);
  if (!reply) return error(reply.error_text());
  // Checked before the body is read; a 401 body is ignored.
  if (reply->status == 401) return AiResponse{false, std::nullopt, kSignInText, std::nullopt};
  std::string text = account::decode_body(reply->body, reply->content_type);
  if (reply->status >= 200 && reply->status <= 299) return decode_ai_response(text);
  return failure_response(reply->status, text);
}

}  // namespace vermole::ai
