// The AI question against real servers on the loopback: the result text for each kind of
// reply, what goes on the wire, and the bounds on a call.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ai/call_ai_api.h"
#include "http_support.h"
#include "test_support.h"

namespace vermole::testing {
namespace {

using ai::AiRequest;
using ai::call_ai_api;

// One canned server answer; content_type is sent with the body so that decoding by charset can be
// tested.
struct Reply {
  int status;
  std::string content_type;
  std::string body;
};

// The command's answer as the bridge writes it: the result's JSON text, or "error: " and the
// failure text.
std::string answer_text(const Result<ai::AiResponse>& r) {
  if (!r) return "error: " + r.error_text();
  // ordered_json keeps keys in the order the conversion writes them, so the expected strings can
  // be compared byte for byte, with success before response and error.
  ordered_json j = *r;
  return j.dump();
}

// Gives the parser's own message for text that is not JSON, so the expectations follow the
// nlohmann version in use. Valid JSON yields its dump instead.
std::string parse_error_of(const std::string& text) {
  try {
    nlohmann::json parsed = nlohmann::json::parse(text);
    return parsed.dump();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
}

class AiRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could otherwise take the loopback requests, so these
    // variables are cleared before each test.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  }
};

// Bodies with a 2xx status are decoded strictly, and an unknown key is dropped. Any other status
// becomes a failure result built from the body and its wait; 401 always gives the fixed sign-in
// error.
TEST_F(AiRequestTest, EachReplyBecomesItsExactResultText) {
  const std::string sign_in = R"("error":"認証が必要です。ログインしてください。")";
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
  };
  const std::string json = "application/json";
  const std::vector<Case> cases = {
      {"answer",
       {200, json, R"({"success":true,"response":"[{\"speaker\":\"vermole\"}]","error":null})"},
       R"({"success":true,"response":"[{\"speaker\":\"vermole\"}]","error":null})"},
      {"keys in another order, a wait and an unknown key",
       {200, json, R"({"retryAfterSec":5,"extra":[1],"error":null,"response":"r","success":true})"},
       R"({"success":true,"response":"r","error":null,"retryAfterSec":5})"},
      {"a refusal inside a success status is returned unchanged",
       {200, json, R"({"success":false,"error":"混雑しています"})"},
       R"({"success":false,"response":null,"error":"混雑しています"})"},
      {"nulls are absent, and an absent wait is no key at all",
       {201, json, R"({"success":true,"response":null,"error":null,"retryAfterSec":null})"},
       R"({"success":true,"response":null,"error":null})"},
      {"the largest wait the field holds",
       {200, json, R"({"success":false,"retryAfterSec":4294967295})"},
       R"({"success":false,"response":null,"error":null,"retryAfterSec":4294967295})"},
      {"no success",
       {200, json, R"({"response":"x"})"},
       "error: error decoding response body: missing field `success`"},
      {"success as text",
       {200, json, R"({"success":"true"})"},
       "error: error decoding response body: invalid type: string \"true\", expected a boolean"},
      {"response as an array",
       {200, json, R"({"success":true,"response":[{"speaker":"vermole"}]})"},
       "error: error decoding response body: invalid type: sequence, expected a string"},
      {"a wait below zero",
       {200, json, R"({"success":true,"retryAfterSec":-1})"},
       "error: error decoding response body: invalid value: integer `-1`, expected u32"},
      {"a wait past the field",
       {200, json, R"({"success":true,"retryAfterSec":4294967296})"},
       "error: error decoding response body: invalid value: integer `4294967296`, expected u32"},
      {"an array body",
       {200, json, "[]"},
       "error: error decoding response body: invalid type: sequence, expected struct AiResponse"},
      {"not JSON",
       {200, "text/plain", "oops"},
       "error: error decoding response body: " + parse_error_of("oops")},
      {"an empty body",
       {204, json, ""},
       "error: error decoding response body: " + parse_error_of("")},
      {"401 says sign in, whatever its body",
       {401, json, R"({"error":"expired","retryAfterSec":9})"},
       "{\"success\":false,\"response\":null," + sign_in + "}"},
      {"429 with its error and wait",
       {429, json, R"({"error":"間隔が短すぎます","retryAfterSec":30})"},
       R"({"success":false,"response":null,"error":"間隔が短すぎます","retryAfterSec":30})"},
      {"500 with plain text",
       {500, "text/plain", "oops"},
       R"({"success":false,"response":null,"error":"APIエラー (500): oops"})"},
      {"503 with a wait and no error text",
       {503, json, R"({"retryAfterSec":10})"},
       R"({"success":false,"response":null,"error":"APIエラー (503): {\"retryAfterSec\":10}","retryAfterSec":10})"},
      {"a fractional wait is dropped",
       {429, json, R"({"error":"e","retryAfterSec":12.5})"},
       R"({"success":false,"response":null,"error":"e"})"},
      {"a negative wait is dropped",
       {429, json, R"({"error":"e","retryAfterSec":-1})"},
       R"({"success":false,"response":null,"error":"e"})"},
      {"a wait as text is dropped",
       {429, json, R"({"error":"e","retryAfterSec":"30"})"},
       R"({"success":false,"response":null,"error":"e"})"},
      {"a wait past the field is the longest it holds, not its low bits",
       {429, json, R"({"error":"e","retryAfterSec":4294967326})"},
       R"({"success":false,"response":null,"error":"e","retryAfterSec":4294967295})"},
      {"an error that is not text",
       {400, json, R"({"error":5})"},
       R"({"success":false,"response":null,"error":"APIエラー (400): {\"error\":5}"})"},
      {"a failure body read by its charset",
       {502, "text/plain; charset=Shift_JIS", "\x93\xfa\x96\x7b"},
       R"({"success":false,"response":null,"error":"APIエラー (502): 日本"})"},
  };
  // Each case answers under a path of its own: /<index>/api/ai/explain.
  LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
    // The path starts with "/<index>/", so the digits between the first and second slash pick the
    // case; e.g. "/12/api/ai/explain" gives 12.
    size_t i = std::stoul(req.path.substr(1, req.path.find('/', 1) - 1));
    const Reply& r = cases.at(i).reply;
    res.status = r.status;
    res.set_content(r.body, r.content_type);
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each base address ends in the case index, and the client appends /api/ai/explain, as
    // RequestOnTheWire shows.
    auto r =
        call_ai_api(server.url("/" + std::to_string(i)), "tok", {"explain", "x", std::nullopt});
    EXPECT_EQ(answer_text(r), cases[i].expected);
  }
}

TEST_F(AiRequestTest, RequestOnTheWire) {
  LoopbackServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"success":true})", "application/json");
  });
  ASSERT_TRUE(
      call_ai_api(server.url(), "tok-student", {"explain", "print(\"a\")\n", std::nullopt}));
  // A base address with a path keeps that path, and the client adds "/api/ai/chat" after "/base".
  ASSERT_TRUE(call_ai_api(server.url("/base"), "t", {"chat", "", std::string("なぜ？")}));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/ai/explain");
  EXPECT_EQ(seen[0].body, R"({"code":"print(\"a\")\n","message":null})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok-student");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The client must send no User-Agent header at all.
  EXPECT_FALSE(seen[0].has("User-Agent"));
  EXPECT_EQ(seen[1].path, "/base/api/ai/chat");
  EXPECT_EQ(seen[1].body, R"({"code":"","message":"なぜ？"})");
}

TEST_F(AiRequestTest, NothingListensThere) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is zero, so the system chooses a free one, which getsockname then reads back.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // the port was free a moment ago and nothing listens on it now
  std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto r = call_ai_api(base, "tok", {"check", "x", std::nullopt});
  ASSERT_FALSE(r.ok());
  // rfind at position 0 tests for a prefix; the rest of the text comes from the system's
  // connection error and may vary.
  EXPECT_EQ(r.error_text().rfind("error sending request for url (" + base + "/api/ai/check): ", 0),
            0u)
      << r.error_text();
}

TEST_F(AiRequestTest, TheTokenNeverShowsInAFailure) {
  // A line break in the token makes the Authorization value invalid, so the call fails while the
  // request is being built.
  auto r = call_ai_api("http://127.0.0.1:9", "secret\r\nX-Evil: 1", {"check", "x", std::nullopt});
  ASSERT_FALSE(r.ok());
  // The whole text is compared, which proves it holds the url and the reason but no part of the
  // token.
  EXPECT_EQ(r.error_text(),
            "builder error for url (http://127.0.0.1:9/api/ai/check): invalid HTTP header value");
}

TEST_F(AiRequestTest, AnOversizedAnswerFailsWithTheClientsBodyError) {
  LoopbackServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"success":true,"response":")" + std::string(4096, 'x') + R"("})",
                    "application/json");
  });
  account::HttpLimits limits = ai::ai_http_limits();
  // The body is over 4096 bytes, so a 1024-byte limit makes the read fail.
  limits.max_body = 1024;
  auto r = call_ai_api(server.url(), "tok", {"explain", "x", std::nullopt}, limits);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error_text().rfind(
          "request or response body error for url (" + server.url("/api/ai/explain") + "): ", 0),
      0u)
      << r.error_text();
}

TEST_F(AiRequestTest, ASilentBackendFailsAtTheWholeExchangeLimit) {
  // The handler blocks in hold until release, so the server never answers and only the total limit
  // can end the call.
  LoopbackServer silent([&](const httplib::Request&, httplib::Response&) { silent.hold(); });
  account::HttpLimits limits = ai::ai_http_limits();
  // A short limit keeps the test quick; the expected message quotes this same 700 ms.
  limits.total = std::chrono::milliseconds(700);
  auto call = std::async(std::launch::async, [&] {
    return call_ai_api(silent.url(), "tok", {"explain", "x", std::nullopt}, limits);
  });
  // The limit, not the server, ends the call; on a busy machine it may take a while.
  bool ended = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // Releasing the handler before the asserts frees its thread even when the call did not end in
  // time and ASSERT_TRUE returns early.
  silent.release();
  ASSERT_TRUE(ended) << "the silent call was not bounded";
  auto r = call.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "error sending request for url (" + silent.url("/api/ai/explain") +
                                "): operation timed out: no complete reply within 700 ms");
  // Exactly one request reached the server: the call connected and sent, and the limit ended it
  // while it waited for the reply.
  EXPECT_EQ(silent.seen().size(), 1u);
}

}  // namespace
}  // namespace vermole::testing
