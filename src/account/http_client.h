#pragma once
// The one HTTP client of the application, over libcurl: a fresh handle for every call, so no
// connection, cookie or setting survives from one call to the next. The backend request, the
// sync, AI and update commands all send through it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace vermole::account {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpCall {
  std::string method;  // upper case: GET, POST, PUT, DELETE
  std::string url;     // absolute, http or https
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;  // none: no body at all; "": an empty one
};

// Bounds on a call, so that a silent server or an endless body cannot hold it for ever.
struct HttpLimits {
  std::chrono::milliseconds connect{15'000};
  // Longest stretch without a byte sent or received.
  std::chrono::milliseconds idle{300'000};
  // Longest the whole exchange may take, redirects included; zero for no such bound.
  std::chrono::milliseconds total{0};
  uint64_t max_body = 64ull << 20;
  int max_redirects = 10;
  // A transfer that moves less than `least_bytes` in `least_bytes_within` has stalled and fails
  // (libcurl's low-speed bound, on the rate over that stretch); zero for no such bound.
  uint64_t least_bytes = 0;
  std::chrono::seconds least_bytes_within{0};
};

// The cause in the failure text of a transfer that ended on the `least_bytes` bound.
inline constexpr std::string_view kTooSlowCause = "operation too slow";

struct HttpReply {
  uint16_t status = 0;
  std::string content_type;  // the final reply's Content-Type, empty when it had none
  std::string body;          // bytes as they came
};

// Sends `call`, following redirects, and answers the final reply whatever its status; fails
// with one line: a lead ("builder error", "error sending request", "error following
// redirect", "request or response body error"), " for url (...)" and ": " with the cause.
Result<HttpReply> http_send(const HttpCall& call, const HttpLimits& limits = {});

// A reply body taken piece by piece instead of in memory (a download). `begin` sees the final
// reply's status and Content-Length (when sent) before its body and answers whether to stream
// it; a body not streamed is kept in the reply as usual. `chunk` answers false to stop the
// transfer. A streamed body is bounded by `max_body` too, and one that ends short of its
// Content-Length fails.
struct HttpStream {
  std::function<bool(uint16_t status, std::optional<uint64_t> content_length)> begin;
  std::function<bool(std::string_view chunk)> chunk;
  // Asked about once a second even while nothing arrives; true ends the transfer ("cancelled").
  std::function<bool()> cancelled;
};

// As `http_send`, streaming the final reply's body into `stream`.
Result<HttpReply> http_send(const HttpCall& call, const HttpLimits& limits, HttpStream& stream);

// Calls of this client under way now, on any thread. The application waits a moment for them
// when its last window goes, so that what the page sent as it closed still leaves.
int http_calls_in_flight();

// RFC 9110: a header name is a token; a value holds no control character but HTAB.
bool is_header_name(std::string_view name);
bool is_header_value(std::string_view value);

// The proxy for `url` from the environment (http_proxy, HTTPS_PROXY, ALL_PROXY, ... in either
// case), else from the desktop's proxy settings; empty for a direct connection. `no_proxy`
// gets the NO_PROXY list of the environment.
std::string proxy_for(std::string_view url, std::string& no_proxy);

}  // namespace vermole::account
