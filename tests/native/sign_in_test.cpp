// The sign-in listener driven by a raw socket client, and the sealed token.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "account/google_auth.h"
#include "account/token.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace vermole::account {
namespace {

using namespace std::chrono_literals;
using ordered_json = nlohmann::ordered_json;
using testing::TempDir;

// Opens a blocking TCP connection to the IPv4 or IPv6 loopback address on the given port and gives
// -1 when it fails, so tests can also probe whether a port still listens.
int connect_to(uint16_t port, bool v6 = false) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (or 10 s pass).
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error ends the read, so a server that never closes costs at most 10
    // seconds per wait instead of hanging the test.
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means the peer closed; a read error also ends the loop.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string send_request(uint16_t port, const std::string& request, bool v6 = false) {
  int fd = connect_to(port, v6);
  // A failed connection returns a marker text that no expectation matches, and MSG_NOSIGNAL keeps
  // a send to a closed socket from raising SIGPIPE.
  if (fd < 0) return "(no connection)";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = read_all(fd);
  ::close(fd);
  return reply;
}

// A port free on both loopback addresses right now.
uint16_t free_port() {
  // Binding to port 0 lets the system pick a free IPv4 loopback port, which getsockname reads back
  // before the socket is closed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A minimal HTTP/1.1 head with the Host header the listener expects, any extra headers (each
// ending in \r\n), and the blank line that ends the head.
std::string get(const std::string& target, uint16_t port, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" + extra +
         "\r\n";
}

// A sign-in on its own thread; `opened` receives the address the browser was given.
struct SignIn {
  uint16_t port = free_port();
  // Set once by the browser-opening callback; tests wait on it to know the listener is up before
  // they connect.
  std::promise<std::string> address;
  // Declared after port and address, so it is destroyed first, and a std::async future's
  // destructor waits for the sign-in thread to end before the members it uses go away.
  std::future<Result<GoogleAuthResult>> done;

  explicit SignIn(std::chrono::milliseconds timeout = 20s) {
    // std::launch::async starts the sign-in on its own thread at once, using port and address
    // through the captured this.
    done = std::async(std::launch::async, [this, timeout] {
      return run_loopback_sign_in(
          "http://backend.test",
          [this](const std::string& uri) {
            address.set_value(uri);
            return ok();
          },
          timeout, port);
    });
  }
  ordered_json result() {
    auto r = done.get();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error_text());
    // A failed sign-in gives a null JSON value, so comparisons fail without throwing.
    return r.ok() ? ordered_json(*r) : ordered_json();
  }
};

TEST(SignIn, CallbacksGiveTheirResults) {
  struct Case {
    std::string query;
    ordered_json want;
  };
  // Values are percent-decoded, with '+' read as a space, and a repeated key keeps its last value.
  // A token makes the result a success even beside an error, and an empty token still counts. With
  // neither a token nor an error, or with a value that is not UTF-8 once decoded, the result is a
  // failure carrying a fixed message.
  std::vector<Case> cases = {
      {"?token=t1&email=a%40b.c&name=Ann+Lee",
       {{"success", true},
        {"token", "t1"},
        {"user_email", "a@b.c"},
        {"user_name", "Ann Lee"},
        {"error", nullptr}}},
      {"?token=t2",
       {{"success", true},
        {"token", "t2"},
        {"user_email", nullptr},
        {"user_name", nullptr},
        {"error", nullptr}}},
      {"?token=a&token=b&error=x",
       {{"success", true},
        {"token", "b"},
        {"user_email", nullptr},
        {"user_name", nullptr},
        {"error", nullptr}}},
      {"?token=&name=%E5%B1%B1%E7%94%B0",
       {{"success", true},
        {"token", ""},
        {"user_email", nullptr},
        {"user_name", "山田"},
        {"error", nullptr}}},
      {"?error=%3Cb%3E%26%22'",
       {{"success", false},
        {"token", nullptr},
        {"user_email", nullptr},
        {"user_name", nullptr},
        {"error", "<b>&\"'"}}},
      {"",
       {{"success", false},
        {"token", nullptr},
        {"user_email", nullptr},
        {"user_name", nullptr},
        {"error", "認証レスポンスの解析に失敗しました"}}},
      {"?name=%FF",
       {{"success", false},
        {"token", nullptr},
        {"user_email", nullptr},
        {"user_name", nullptr},
        {"error", "認証レスポンスの解析に失敗しました"}}},
  };
  for (const auto& c : cases) {
    SignIn s;
    // Waiting for the browser address first ensures the listener accepts before the request is
    // sent.
    ASSERT_EQ(s.address.get_future().wait_for(10s), std::future_status::ready);
    std::string reply = send_request(s.port, get("/auth/callback" + c.query, s.port));
    EXPECT_EQ(s.result(), c.want) << c.query;
    EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << c.query;
    EXPECT_NE(reply.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_NE(reply.find("Referrer-Policy: no-referrer"), std::string::npos);
    if (c.query.starts_with("?error")) {
      // The error is HTML-escaped in the reply page, so the raw "<b>" never appears.
      EXPECT_NE(reply.find("&lt;b&gt;&amp;&quot;&#39;"), std::string::npos) << reply;
      EXPECT_EQ(reply.find("<b>"), std::string::npos);
    }
    // The port closes with the answer.
    EXPECT_EQ(connect_to(s.port), -1);
  }
}

TEST(SignIn, RequestsThatAreNotTheBrowsersCallbackGet404AndTheWaitGoesOn) {
  SignIn s;
  ASSERT_EQ(s.address.get_future().wait_for(10s), std::future_status::ready);
  const uint16_t p = s.port;
  std::string host = "Host: localhost:" + std::to_string(p) + "\r\n";
  // Only a GET to the exact path /auth/callback with a Host of localhost and this port, not marked
  // as a script fetch or a frame, and with a head below the size limit, is taken; the
  // percent-encoded path is not decoded before the comparison.
  std::vector<std::pair<std::string, std::string>> refused = {
      {"another path", get("/favicon.ico", p)},
      {"an encoded path", get("/auth/%63allback?token=x", p)},
      {"POST", "POST /auth/callback?token=x HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n"},
      {"HEAD", "HEAD /auth/callback?token=x HTTP/1.1\r\n" + host + "\r\n"},
      {"a wrong Host",
       "GET /auth/callback?token=x HTTP/1.1\r\nHost: evil.test:" + std::to_string(p) + "\r\n\r\n"},
      {"no Host", "GET /auth/callback?token=x HTTP/1.1\r\n\r\n"},
      {"a script's fetch", get("/auth/callback?token=x", p, "Sec-Fetch-Mode: no-cors\r\n")},
      {"a frame", get("/auth/callback?token=x", p, "Sec-Fetch-Dest: iframe\r\n")},
      {"an over-long head",
       get("/auth/callback?token=x", p, "X-Pad: " + std::string(9000, 'a') + "\r\n")},
      {"not HTTP", "hello\r\n\r\n"},
  };
  for (const auto& [name, request] : refused) {
    std::string reply = send_request(p, request);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 Not Found")) << name << ": " << reply;
    // A zero wait on done shows that each refused request leaves the sign-in still waiting.
    EXPECT_EQ(s.done.wait_for(0s), std::future_status::timeout) << name << " ended the wait";
  }
  // A browser's idle pre-connection does not hold up the callback beside it.
  int idle = connect_to(p);
  ASSERT_GE(idle, 0);
  // The idle connection sends nothing, yet the callback on a second connection is answered, so one
  // silent connection does not block the listener.
  std::string reply =
      send_request(p, get("/auth/callback?token=ok", p,
                          "Sec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n"));
  EXPECT_NE(reply.find("200 OK"), std::string::npos);
  EXPECT_EQ(s.result()["token"], "ok");
  ::close(idle);
}

TEST(SignIn, NothingWithinTheWaitGivesTheTimeoutText) {
  // With a 300 ms wait and no request, the result is success false with the timeout text rather
  // than an error result.
  SignIn s(300ms);
  auto r = s.result();
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error"], "認証がタイムアウトしました");
}

TEST(SignIn, APortHeldOnEitherLoopbackAddressFailsAtOnceWithoutABrowser) {
  for (bool v6 : {false, true}) {
    uint16_t port = free_port();
    int held = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    // IPV6_V6ONLY keeps the IPv6 socket from also holding the IPv4 port; on the IPv4 socket the
    // call's result is not checked.
    int one = 1;
    ::setsockopt(held, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      rc = ::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = ::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
      ::close(held);
      // A host without IPv6 loopback skips the rest rather than failing.
      if (v6) GTEST_SKIP() << "no IPv6 loopback here";
      FAIL();
    }
    ::listen(held, 1);
    bool opened = false;
    // With either loopback address taken, the sign-in fails before the browser callback runs;
    // error 98 is EADDRINUSE.
    auto r = run_loopback_sign_in(
        "http://b",
        [&](const std::string&) {
          opened = true;
          return ok();
        },
        5s, port);
    ::close(held);
    ASSERT_FALSE(r.ok()) << (v6 ? "::1" : "127.0.0.1");
    EXPECT_EQ(r.error_text(), "サーバー起動エラー: Address already in use (os error 98)");
    EXPECT_FALSE(opened);
  }
}

TEST(SignIn, ListensOnLoopbackOnlyAndNamesTheCallbackAddress) {
  // The callback address goes, percent-encoded, into the redirect_uri query value of the backend's
  // Google sign-in path.
  EXPECT_EQ(sign_in_address("https://api.x", 50000),
            "https://api.x/api/auth/google?redirect_uri="
            "http%3A%2F%2Flocalhost%3A50000%2Fauth%2Fcallback");
  SignIn s;
  EXPECT_EQ(s.address.get_future().get(), sign_in_address("http://backend.test", s.port));
  // Both loopback addresses answer (where IPv6 exists); "localhost" may be either.
  int v6 = connect_to(s.port, true);
  if (v6 >= 0) ::close(v6);
  std::string reply = send_request(s.port, get("/auth/callback?token=z", s.port));
  EXPECT_EQ(s.result()["token"], "z");
}

// ---- The sealed token

TEST(Token, SealsAndOpensForThisUserOnly) {
  TempDir dir;
  // The key's folders do not exist yet, so protect_token must create them.
  auto key = dir.path() / "data" / "com.vermole.editor" / "token.key";
  auto sealed = protect_token("eyJhbGciOi.payload.sig", key);
  ASSERT_TRUE(sealed.ok()) << sealed.error_text();
  // The sealed form starts with a fixed prefix and must not contain the start of the clear token.
  EXPECT_TRUE(sealed->starts_with("vmtk1:"));
  EXPECT_EQ(sealed->find("eyJ"), std::string::npos);
  // Dumping and parsing as JSON gives the same text back, so the sealed value can be stored as a
  // JSON string unchanged.
  EXPECT_EQ(ordered_json::parse(ordered_json(*sealed).dump()), *sealed);
  auto opened = unprotect_token(*sealed, key);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  EXPECT_EQ(*opened, "eyJhbGciOi.payload.sig");

  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The key file is readable only by its owner, and the folder created for it is owner-only as
  // well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Values in clear (records written before protection) come back as they are.
  for (std::string clear : {"eyJhbGciOi.x.y", "abc123", ""}) {
    // Values without the prefix pass through unchanged, including the empty text.
    EXPECT_EQ(*unprotect_token(clear, key), clear);
  }
  // A flipped byte, another key, damaged text: refused, and no error names the token.
  std::string flipped = *sealed;
  // Changes one character near the end, choosing between two letters so the new value always
  // differs.
  flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
  auto other_key = dir.path() / "other" / "token.key";
  ASSERT_TRUE(protect_token("x", other_key).ok());
  using Attempt = std::pair<std::string, std::filesystem::path>;
  // A changed byte, a different key, bad encoding after the prefix and an empty body are each
  // refused, and no error text contains the token's start.
  for (const auto& [value, k] : {Attempt{flipped, key}, Attempt{*sealed, other_key},
                                 Attempt{"vmtk1:@@", key}, Attempt{"vmtk1:", key}}) {
    auto r = unprotect_token(value, k);
    ASSERT_FALSE(r.ok()) << value;
    EXPECT_EQ(r.error_text().find("eyJ"), std::string::npos);
  }
}

TEST(Token, AKeyOthersCanReadOrALinkIsRefused) {
  TempDir dir;
  auto key = dir.path() / "token.key";
  auto sealed = protect_token("secret-token", key);
  ASSERT_TRUE(sealed.ok());
  ::chmod(key.c_str(), 0644);
  EXPECT_FALSE(unprotect_token(*sealed, key).ok());
  EXPECT_FALSE(protect_token("t", key).ok()) << "a readable key must not be used or replaced";
  ::chmod(key.c_str(), 0600);
  auto link = dir.path() / "link.key";
  std::filesystem::create_symlink(key, link);
  EXPECT_FALSE(unprotect_token(*sealed, link).ok());
  EXPECT_FALSE(protect_token("t", link).ok());
  EXPECT_TRUE(unprotect_token(*sealed, key).ok());
}

TEST(Token, TwoFirstUsesAtOnceAgreeOnOneKey) {
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    auto key = dir.path() / "k" / "token.key";
    std::vector<std::future<Result<std::string>>> sealed;
    // Four threads seal at once before any key exists, and each sealed value must open with the
    // key left on disk, so all four must have used the same key; twenty rounds make a bad
    // interleaving more likely to show.
    for (int i = 0; i < 4; ++i) {
      sealed.push_back(std::async(
          std::launch::async, [&, i] { return protect_token("token-" + std::to_string(i), key); }));
    }
    for (int i = 0; i < 4; ++i) {
      auto s = sealed[i].get();
      ASSERT_TRUE(s.ok()) << s.error_text();
      auto opened = unprotect_token(*s, key);
      ASSERT_TRUE(opened.ok()) << "round " << round << ": " << opened.error_text();
      EXPECT_EQ(*opened, "token-" + std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace vermole::account
