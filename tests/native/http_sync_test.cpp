// The file sync commands against a server on the loopback: what the upload puts on the wire,
// how statuses come back, and which list replies are refused.
#include <mutex>
#include <optional>
#include <regex>
#include <string>

#include "account/sync.h"
#include "http_support.h"
#include "test_support.h"

namespace vermole::testing {
namespace {

using account::sync_from_server;
using account::sync_to_server;
using nlohmann::ordered_json;

// One canned reply for every request; the request target is kept as it came.
struct CannedServer {
  // The route reads status and body on the server's thread, so each test sets them before its
  // first request.
  int status = 200;
  std::string body;
  std::mutex lock;
  // The full target, query string included; the user-id test compares its encoding byte for byte.
  std::string target;
  // Declared after the fields it uses, so it is built after them and destroyed first; its
  // destructor stops and joins the server thread before those fields go away.
  LoopbackServer server{[this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard g(lock);
      target = req.target;
    }
    res.status = status;
    res.set_content(body, "application/json");
  }};
  std::string seen_target() {
    std::lock_guard g(lock);
    return target;
  }
};

// Both 2xx codes succeed; every other status here fails with a message built from the code and its
// reason phrase, and 599, which has none, shows a placeholder.
TEST(Sync, UploadSendsTheThreeKeysInOrderAndNamesARefusal) {
  struct Case {
    int status;
    bool success;
    std::string message;
  };
  const std::vector<Case> cases = {
      {200, true, "同期完了"},
      {201, true, "同期完了"},
      {500, false, "同期失敗: 500 Internal Server Error"},
      {404, false, "同期失敗: 404 Not Found"},
      {599, false, "同期失敗: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    CannedServer s;
    s.status = c.status;
    // The same error body goes with every status and no message quotes it, so the reply body plays
    // no part in the result.
    s.body = R"({"error":"x"})";
    // The user id holds a space, and the content holds double and single quotes, LF and CRLF, to
    // exercise the JSON escaping checked below.
    auto r = sync_to_server(s.server.url(), "u 1", "a.py", "print(\"hi\")\n'x'\r\n");
    ASSERT_TRUE(r.ok()) << r.error_text();
    // Dumping through ordered_json keeps key order, so success must come before message.
    EXPECT_EQ(ordered_json(*r).dump(),
              ordered_json({{"success", c.success}, {"message", c.message}}).dump())
        << c.status;
    auto seen = s.server.seen();
    // One request per call, even for a failure status: nothing is retried.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(s.seen_target(), "/api/sync/upload");
    // Keys go out content, filename, user_id; double quotes and control characters are escaped,
    // and the single quote is not.
    EXPECT_EQ(seen[0].body,
              R"({"content":"print(\"hi\")\n'x'\r\n","filename":"a.py","user_id":"u 1"})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    // The user is named by the id alone: no token goes with it.
    EXPECT_FALSE(seen[0].has("Authorization"));
    EXPECT_FALSE(seen[0].has("Cookie"));
  }
}

TEST(Sync, ListRepliesAndTheirFaults) {
  const std::string kDecode = "error decoding response body: ";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<std::string> want;  // the list as compact JSON; none: the call fails
    std::string error;                // the failure's text, or its beginning for a decode fault
  };
  const std::vector<Case> cases = {
      {"empty", 200, "[]", "[]", ""},
      {"two records in order, other keys dropped", 201,
       R"([{"size":3,"path":"u/b.py","name":"b.py","is_dir":false},)"
       "\n"
       R"({"name":"d","path":"u/d","is_dir":true,"meta":{"name":1,"x":[{"is_dir":"no"}]}}])",
       R"([{"name":"b.py","path":"u/b.py","is_dir":false},{"name":"d","path":"u/d","is_dir":true}])",
       ""},
      {"no is_dir", 200, R"([{"name":"a","path":"u/a"}])", std::nullopt, kDecode},
      {"is_dir as text", 200, R"([{"name":"a","path":"u/a","is_dir":"true"}])", std::nullopt,
       kDecode},
      {"name twice", 200, R"([{"name":"a","name":"b","path":"u/a","is_dir":false}])", std::nullopt,
       kDecode},
      {"null name", 200, R"([{"name":null,"path":"u/a","is_dir":false}])", std::nullopt, kDecode},
      {"an object, not a list", 200, R"({"name":"a","path":"u/a","is_dir":false})", std::nullopt,
       kDecode},
      {"a list of texts", 200, R"(["a"])", std::nullopt, kDecode},
      {"not JSON", 200, "<html>", std::nullopt, kDecode},
      {"trailing text", 200, "[] x", std::nullopt, kDecode},
      {"empty body", 200, "", std::nullopt, kDecode},
      {"404", 404, "[]", std::nullopt, "取得失敗: 404 Not Found"},
      {"599", 599, "[]", std::nullopt, "取得失敗: 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    CannedServer s;
    s.status = c.status;
    s.body = c.body;
    auto r = sync_from_server(s.server.url(), "u");
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
      EXPECT_EQ(ordered_json(*r).dump(), *c.want) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      // Decode faults are checked by prefix and by a line and column position, since the rest of
      // their text is not fixed here.
      if (c.error == kDecode) {
        EXPECT_TRUE(r.error_text().starts_with(kDecode)) << c.name << ": " << r.error_text();
        // The fault says where it was found.
        EXPECT_TRUE(std::regex_search(r.error_text(), std::regex("line [0-9]+,? column [0-9]+")))
            << c.name << ": " << r.error_text();
      } else {
        EXPECT_EQ(r.error_text(), c.error) << c.name;
      }
    }
    // Even a refused reply came from exactly one GET.
    auto seen = s.server.seen();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_FALSE(seen[0].has("Authorization"));
  }
}

TEST(Sync, TheUserIdIsOneEncodedQueryValue) {
  CannedServer s;
  s.body = "[]";
  // The space becomes %20, not +, and & is escaped so it cannot start a second parameter; the
  // kanji go as their UTF-8 bytes, each percent-encoded.
  ASSERT_TRUE(sync_from_server(s.server.url(), "a b&日本").ok());
  EXPECT_EQ(s.seen_target(), "/api/sync/list?user_id=a%20b%26%E6%97%A5%E6%9C%AC");
}

TEST(Sync, AServerThatCannotBeReachedFailsWithTheClientsText) {
  uint16_t port;
  {
    // Leaving this block stops the server, so the port it held has no listener when the calls
    // below run.
    CannedServer gone;  // a port that was just free; nothing listens there now
    port = static_cast<uint16_t>(gone.server.port());
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  auto up = sync_to_server(url, "u", "a.py", "x");
  ASSERT_FALSE(up.ok());
  EXPECT_TRUE(
      up.error_text().starts_with("error sending request for url (" + url + "/api/sync/upload)"))
      << up.error_text();
  auto list = sync_from_server(url, "u");
  ASSERT_FALSE(list.ok());
  // The failure text names the full request URL, path and query included.
  EXPECT_TRUE(list.error_text().starts_with("error sending request for url (" + url +
                                            "/api/sync/list?user_id=u)"))
      << list.error_text();
}

}  // namespace
}  // namespace vermole::testing
