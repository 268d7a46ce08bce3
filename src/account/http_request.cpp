/*
 * Checks the method the page gave, copies its headers into one call for the shared client, and
 * hands back the status and decoded body. Transport failures come back as errors, while any HTTP
 * status, 4xx and 5xx included, comes back as a result.
 */
#include "account/http_request.h"

#include <glib.h>

#include "account/body_text.h"

namespace vermole::account {

void to_json(ordered_json& j, const HttpRequestResult& r) {
  j = ordered_json{{"status", r.status}, {"body", r.body}};
}

Result<HttpRequestResult> http_request(const std::string& url, const std::string& method,
                                       const std::optional<TextMap>& headers,
                                       const std::optional<std::string>& body,
                                       const HttpLimits& limits) {
  // Full Unicode upper-casing: the page may give the method in any letter case.
  gchar* upper = g_utf8_strup(method.c_str(), static_cast<gssize>(method.size()));
  // A null from the upper-casing leaves `m` empty, which the check below rejects.
  std::string m = upper ? upper : "";
  g_free(upper);
  if (m != "GET" && m != "POST" && m != "PUT" && m != "DELETE") {
    return error("Unsupported method: " + method);
  }
  HttpCall call{m, url, {}, body};
  if (headers) {
    for (const auto& [name, value] : *headers) call.headers.push_back({name, value});
  }
  auto reply = http_send(call, limits);
  if (!reply) return error(reply.error_text());
  // The body is decoded according to the final reply's Content-Type, which is empty when the
  // server sent none.
  return HttpRequestResult{reply->status, decode_body(reply->body, reply->content_type)};
}

}  // namespace vermole::account
