/*
 * Runs a browser sign-in through a short-lived listener on a loopback port. run_loopback_sign_in
 * opens the listener, hands the backend's sign-in address (the callback address as its
 * redirect_uri) to the opener, then polls in 100 ms steps, buffering each connection's bytes until
 * a whole request head arrives. A head that parses and passes is_callback is answered with a
 * result page and ends the wait with the result read from its query string. Every other finished
 * head gets an empty 404, and over-long, closed or idle connections are dropped. Otherwise the
 * wait ends with a timeout result, or with a server-error result when a poll fails.
 */
#include "account/google_auth.h"

#include <glib.h>

#include <cstdio>
#include <deque>

#include "platform/loopback_server.h"
#include "platform/open_uri.h"
#include "platform/random.h"

namespace vermole::account {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kPollStep = 100ms;
constexpr auto kIdleLimit = 10s;
constexpr size_t kHeadLimit = 8 * 1024;
constexpr size_t kMaxConnections = 16;
constexpr const char* kCallbackPath = "/auth/callback";

const char* kTimeoutText = "認証がタイムアウトしました";
const char* kServerErrorText = "サーバーエラー";
const char* kNoResultText = "認証レスポンスの解析に失敗しました";

// Bytes received so far on one connection, kept until they contain the blank line that ends a
// request head; last_seen moves only when bytes arrive.
struct Connection {
  uint64_t id;
  std::string head;
  Clock::time_point last_seen;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names; the first of a name counts
};

// Example: "GET /auth/callback?token=t HTTP/1.1\r\nHost: localhost:50000\r\n" gives method GET,
// target /auth/callback?token=t and host "localhost:50000". A request line without two spaces, or
// without HTTP/ after the second, or a header line without a colon rejects the whole head.
std::optional<Request> parse_head(const std::string& head) {
  size_t line_end = head.find("\r\n");
  if (line_end == std::string::npos) return std::nullopt;
  std::string line = head.substr(0, line_end);
  size_t a = line.find(' ');
  size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
  if (b == std::string::npos || line.compare(b + 1, 5, "HTTP/") != 0) return std::nullopt;
  Request r{line.substr(0, a), line.substr(a + 1, b - a - 1), {}};
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string field = head.substr(pos, end - pos);
    pos = end + 2;
    // The caller passes the head up to and including the last header's CRLF, so this break is met
    // only at a blank line inside that text.
    if (field.empty()) break;
    size_t colon = field.find(':');
    if (colon == std::string::npos) return std::nullopt;
    // emplace keeps the first value of a repeated name, as noted on Request.
    r.headers.emplace(lower(field.substr(0, colon)), trim(field.substr(colon + 1)));
  }
  return r;
}

// Only the browser's own navigation to the callback, on our address, ends the wait: not a
// script's fetch, not a frame, not a request naming another host.
bool is_callback(const Request& r, uint16_t port) {
  if (r.method != "GET") return false;
  std::string path = r.target.substr(0, r.target.find('?'));
  if (path != kCallbackPath) return false;
  auto host = r.headers.find("host");
  // The Host value must equal one of the three loopback spellings with this exact port, compared
  // lower-cased.
  std::string p = std::to_string(port);
  if (host == r.headers.end()) return false;
  std::string h = lower(host->second);
  if (h != "localhost:" + p && h != "127.0.0.1:" + p && h != "[::1]:" + p) return false;
  auto mode = r.headers.find("sec-fetch-mode");
  // Sec-Fetch headers are checked only when present, so a client that sends none still passes;
  // when sent they must name a top-level navigation to a document.
  if (mode != r.headers.end() && lower(mode->second) != "navigate") return false;
  auto dest = r.headers.find("sec-fetch-dest");
  if (dest != r.headers.end() && lower(dest->second) != "document") return false;
  return true;
}

// token decides success; without one, an error parameter is passed on as given, and a callback
// carrying neither fails with the fixed parse-failure text.
GoogleAuthResult result_of(const std::string& target) {
  size_t q = target.find('?');
  auto query = parse_form_query(q == std::string::npos ? "" : target.substr(q + 1));
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return it->second;
  };
  GoogleAuthResult r;
  if (auto token = value("token")) {
    r.success = true;
    r.token = token;
    r.user_email = value("email");
    r.user_name = value("name");
  } else if (auto e = value("error")) {
    r.error = e;
  } else {
    r.error = kNoResultText;
  }
  return r;
}

// Connection: close and an exact Content-Length let the browser finish the page without waiting on
// the socket; no-store keeps the page out of caches and no-referrer keeps the callback address out
// of Referer headers.
std::string response(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) +
         "\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "Connection: close\r\n\r\n" +
         body;
}

std::string answer_page(const GoogleAuthResult& r) {
  std::string title = r.success ? "認証成功" : "認証失敗";
  std::string heading = r.success ? "認証に成功しました" : "認証に失敗しました";
  std::string text = r.success ? "このウィンドウを閉じて、アプリに戻ってください。"
                               : escape_html(r.error.value_or(""));
  std::string colour = r.success ? "#6aaa5a" : "#e05050";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><style>body{font-family:sans-serif;display:flex;justify-content:center;"
         "align-items:center;height:100vh;margin:0;background:#fdf8f3;color:#3d3028}"
         ".container{text-align:center}h1{color:" +
         colour + "}p{color:#6b5a4d}</style></head><body><div class=\"container\"><h1>" + heading +
         "</h1><p>" + text + "</p></div></body></html>";
}

}  // namespace

// Absent fields are written as JSON null rather than left out, and ordered_json keeps the keys in
// this order.
void to_json(nlohmann::ordered_json& j, const GoogleAuthResult& r) {
  auto opt = [](const std::optional<std::string>& v) -> nlohmann::ordered_json {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  j = nlohmann::ordered_json{{"success", r.success},
                             {"token", opt(r.token)},
                             {"user_email", opt(r.user_email)},
                             {"user_name", opt(r.user_name)},
                             {"error", opt(r.error)}};
}

// Keeps the RFC 3986 unreserved characters and writes every other byte as %XX in upper-case hex,
// so UTF-8 text is encoded byte by byte. Example: "a/b:" becomes "a%2Fb%3A".
std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

std::map<std::string, std::string> parse_form_query(const std::string& query) {
  // '+' becomes a space and %XX is decoded only when two hex digits follow, so a stray '%' stays
  // as it is; the bytes then go through g_utf8_make_valid, which replaces invalid UTF-8.
  auto decode = [](std::string s) {
    std::string bytes;
    for (size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c == '+') {
        bytes.push_back(' ');
      } else if (c == '%' && i + 2 < s.size() && g_ascii_isxdigit(s[i + 1]) &&
                 g_ascii_isxdigit(s[i + 2])) {
        bytes.push_back(static_cast<char>(g_ascii_xdigit_value(s[i + 1]) * 16 +
                                          g_ascii_xdigit_value(s[i + 2])));
        i += 2;
      } else {
        bytes.push_back(c);
      }
    }
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(valid);
    g_free(valid);
    return out;
  };
  std::map<std::string, std::string> out;
  size_t pos = 0;
  // The <= lets the text after the last '&' be read. Example: "a=1&&b" gives a = "1" and b = "",
  // the empty pair between the two '&' being skipped; an empty query gives an empty map.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    std::string key = decode(pair.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
    // Assignment, so a later repeat of a key replaces the earlier value.
    out[key] = value;
  }
  return out;
}

std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string sign_in_address(const std::string& server_url, uint16_t port) {
  // The callback names localhost, one of the Host spellings is_callback accepts, and is
  // percent-encoded whole so it travels as a single query value. Example for port 50000:
  // http%3A%2F%2Flocalhost%3A50000%2Fauth%2Fcallback.
  std::string callback = "http://localhost:" + std::to_string(port) + kCallbackPath;
  return server_url + "/api/auth/google?redirect_uri=" + percent_encode(callback);
}

Result<GoogleAuthResult> run_loopback_sign_in(const std::string& server_url,
                                              const UriOpener& opener,
                                              std::chrono::milliseconds timeout, uint16_t port) {
  auto server = platform::LoopbackServer::open(port);
  if (!server) return error("サーバー起動エラー: " + server.error_text());
  // A browser that fails to open is only reported; the listener keeps waiting until the timeout.
  Status opened = opener(sign_in_address(server_url, port));
  // The address itself is not printed: nothing of the sign-in goes to a log.
  if (!opened)
    std::fprintf(stderr, "ブラウザを開けませんでした: %s\n", opened.error_text().c_str());

  std::deque<Connection> connections;
  auto find = [&](uint64_t id) -> Connection* {
    for (auto& c : connections) {
      if (c.id == id) return &c;
    }
    return nullptr;
  };
  auto forget = [&](uint64_t id) {
    std::erase_if(connections, [id](const Connection& c) { return c.id == id; });
  };
  auto refuse = [&](uint64_t id) {
    (*server)->reply_and_close(id, response("404 Not Found", ""));
    forget(id);
  };

  const auto start = Clock::now();
  // The clock is checked before each poll, so the wait can pass the timeout by about one poll
  // step.
  while (Clock::now() - start <= timeout) {
    auto activity = (*server)->poll(kPollStep);
    // A failed poll ends the sign-in as a failed result carrying the server-error text, not as an
    // error of the call.
    if (!activity) return GoogleAuthResult{false, {}, {}, {}, kServerErrorText};
    auto now = Clock::now();
    for (auto& a : *activity) {
      if (a.opened) {
        // A browser may hold idle connections open; the oldest gives way past the limit.
        if (connections.size() >= kMaxConnections) {
          (*server)->drop(connections.front().id);
          connections.pop_front();
        }
        connections.push_back({a.id, {}, now});
      }
      // Activity on a connection already refused, dropped or pushed out finds nothing here and is
      // ignored.
      Connection* c = find(a.id);
      if (!c) continue;
      if (!a.received.empty()) {
        c->head += a.received;
        c->last_seen = now;
      }
      size_t end = c->head.find("\r\n\r\n");
      if (end == std::string::npos) {
        // A head still without its blank line is refused once past 8 KiB; a connection that closes
        // with a partial head is dropped without a reply.
        if (c->head.size() > kHeadLimit) {
          refuse(a.id);
        } else if (a.closed) {
          (*server)->drop(a.id);
          forget(a.id);
        }
        continue;
      }
      // A head whose blank line arrives only after 8 KiB of bytes is refused as well.
      if (end > kHeadLimit) {
        refuse(a.id);
        continue;
      }
      auto request = parse_head(c->head.substr(0, end + 2));
      if (!request || !is_callback(*request, port)) {
        refuse(a.id);
        continue;
      }
      GoogleAuthResult result = result_of(request->target);
      (*server)->reply_and_close(a.id, response("200 OK", answer_page(result)));
      return result;  // the server closes every connection and both sockets
    }
    // After each poll, a connection that has sent nothing for 10 s is dropped; one that never
    // sends at all goes 10 s after it opened.
    std::erase_if(connections, [&](const Connection& c) {
      if (now - c.last_seen < kIdleLimit) return false;
      (*server)->drop(c.id);
      return true;
    });
  }
  return GoogleAuthResult{false, {}, {}, {}, kTimeoutText};
}

Result<GoogleAuthResult> start_google_auth(const std::string& server_url) {
  // If the listener cannot open on the drawn port, the call returns that error; no other port is
  // tried.
  auto port = static_cast<uint16_t>(platform::random_between(49152, 65534));
  return run_loopback_sign_in(server_url, platform::open_uri, kSignInWait, port);
}

}  // namespace vermole::account
