// The backend request command against real servers on the loopback: what goes on the wire,
// how replies come back as text, redirects, proxies, TLS and the bounds on a call.
#include "account/http_request.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "account/body_text.h"
#include "http_support.h"
#include "test_support.h"

namespace vermole::testing {
namespace {

using account::http_calls_in_flight;
using account::http_request;
using account::HttpLimits;
using account::HttpRequestResult;

// Every variable that could send a call elsewhere or change its trust.
void clear_network_environment() {
  // Lower- and upper-case names are separate variables, so both are cleared. The certificate
  // variables change which servers are trusted.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    unsetenv(name);
  }
}

class HttpRequestTest : public ::testing::Test {
 protected:
  // The variables are cleared before and after each test, so a proxy or certificate one test sets
  // cannot reach the next.
  void SetUp() override { clear_network_environment(); }
  void TearDown() override { clear_network_environment(); }
};

// The routes of the main test server.
void route(LoopbackServer& self, LoopbackServer& other, const httplib::Request& req,
           httplib::Response& res) {
  // `self` is the server these routes serve. `other` is a second server on its own port, used as a
  // different origin for redirects.
  const std::string& p = req.path;
  if (p == "/status/404") {
    res.status = 404;
    res.set_content("no such thing", "text/plain");
  } else if (p == "/status/500") {
    res.status = 500;
    res.set_content("{\"error\":\"broken\"}", "application/json");
  } else if (p == "/sjis") {
    res.set_content("\x93\xfa\x96\x7b\x8c\xea \x87\x40", "text/plain; charset=\"Shift_JIS\"");
  } else if (p == "/latin1") {
    res.set_content("caf\xe9 \x80", "text/plain; charset=ISO-8859-1");
  } else if (p == "/unknown-charset") {
    res.set_content("\xe6\x97\xa5", "text/plain; charset=x-nothing");
  } else if (p == "/bad-utf8") {
    res.set_content(std::string("a\xFF"
                                "b"),
                    "text/plain");
  } else if (p == "/bom-utf8") {
    // A byte-order mark with a charset parameter that disagrees with it. The matching case expects
    // the mark to decide.
    res.set_content("\xEF\xBB\xBF\xe6\x97\xa5", "text/plain; charset=Shift_JIS");
  } else if (p == "/bom-utf16le") {
    // The explicit length of 6 keeps the NUL bytes of the UTF-16LE text.
    res.set_content(std::string("\xFF\xFEh\0i\0", 6), "text/plain");
  } else if (p.rfind("/hops/", 0) == 0) {
    // The number after "/hops/" counts the redirects still to come. Each step points at one less
    // until 0 answers, so "/hops/10" takes 11 requests.
    int left = std::stoi(p.substr(6));
    if (left == 0) {
      res.set_content("arrived", "text/plain");
    } else {
      res.status = 302;
      res.set_header("Location", "/hops/" + std::to_string(left - 1));
    }
  } else if (p == "/see-other") {
    res.status = 303;
    res.set_header("Location", "/landing");
  } else if (p == "/temporary") {
    res.status = 307;
    res.set_header("Location", "/landing");
  } else if (p == "/other-port") {
    res.status = 302;
    // An absolute address on the other server's port is a different origin from this one.
    res.set_header("Location", other.url("/landing"));
  } else if (p == "/same-port") {
    res.status = 302;
    // An absolute address back to this very server keeps the same origin.
    res.set_header("Location", self.url("/landing"));
  } else if (p == "/to-ftp") {
    res.status = 302;
    res.set_header("Location", "ftp://127.0.0.1/file");
  } else if (p == "/not-modified") {
    res.status = 304;
  } else if (p == "/silent") {
    // The handler does not answer until the test calls release. Only the client's idle bound can
    // end such a call.
    self.hold();
  } else if (p == "/huge") {
    // 65 MiB in 1 MiB pieces, announced by chunks so only the client's own count can stop it.
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       static const std::string mib(1 << 20, 'x');
                                       // 65 << 20 bytes is 65 MiB, one MiB past the 64 MiB limit
                                       // that the body test expects.
                                       if (offset >= (65u << 20)) {
                                         sink.done();
                                       } else {
                                         sink.write(mib.data(), mib.size());
                                       }
                                       return true;
                                     });
  } else {
    // Every other path echoes the method, path and body. The cases can then read what arrived from
    // the reply alone.
    res.set_content(req.method + " " + p + " " + req.body, "text/plain; charset=utf-8");
  }
}

struct Servers {
  // Members are built in declaration order, so `other` is running before `main`. main's handler
  // reaches both servers through `this`.
  Servers()
      : other([](const httplib::Request& req, httplib::Response& res) {
          res.set_content("other " + req.method, "text/plain");
        }),
        main([this](const httplib::Request& req, httplib::Response& res) {
          route(main, other, req, res);
        }) {}
  LoopbackServer other;
  LoopbackServer main;
};

struct Case {
  const char* name;
  std::string method;
  std::string target;  // a path on the main server ("/..."), or an address as it is
  std::optional<TextMap> headers;
  std::optional<std::string> body;
  // The result expected: a status and body, or an error text's beginning.
  std::optional<uint16_t> status;
  std::string expected;  // the body, or the error's beginning
  size_t reached;        // requests that reach the main server
  std::function<void(const std::vector<SeenRequest>& main, const std::vector<SeenRequest>& other)>
      check = nullptr;
};

// The headers test what survives a redirect. Credentials should stay only within the same origin,
// and the content type should stay only when the body does.
const TextMap kAuth = {
    {"Authorization", "Bearer tok"}, {"Cookie", "a=1"}, {"Content-Type", "application/json"}};

TEST_F(HttpRequestTest, RequestsAndReplies) {
  Servers s;
  const std::string other_port = std::to_string(s.other.port());
  const Case cases[] = {
      {"post in lower case is POST", "post", "/echo", std::nullopt, std::string("{}"), 200,
       "POST /echo {}", 1,
       [](auto& m, auto&) {
         // The method "post" was sent as "POST", and the two-byte body "{}" gave a length of 2.
         EXPECT_EQ(m[0].method, "POST");
         EXPECT_EQ(m[0].header("Content-Length"), "2");
       }},
      {"Delete is DELETE", "Delete", "/item", std::nullopt, std::nullopt, 200, "DELETE /item ", 1},
      {"PATCH refused unsent", "PATCH", "/x", std::nullopt, std::nullopt, std::nullopt,
       "Unsupported method: PATCH", 0},
      {"a leading blank refused as given", " get", "/x", std::nullopt, std::nullopt, std::nullopt,
       "Unsupported method:  get", 0},
      {"404 is a result", "GET", "/status/404", std::nullopt, std::nullopt, 404, "no such thing",
       1},
      {"500 is a result", "GET", "/status/500", std::nullopt, std::nullopt, 500,
       "{\"error\":\"broken\"}", 1},
      {"304 is a result", "GET", "/not-modified", std::nullopt, std::nullopt, 304, "", 1},
      {"absent body: none sent", "DELETE", "/item", std::nullopt, std::nullopt, 200,
       "DELETE /item ", 1,
       [](auto& m, auto&) {
         // An absent body sends no body headers at all, unlike the empty body of the next case,
         // which sends a length of 0.
         EXPECT_FALSE(m[0].has("Content-Length"));
         EXPECT_FALSE(m[0].has("Transfer-Encoding"));
       }},
      {"empty body: length 0", "PUT", "/put", std::nullopt, std::string(), 200, "PUT /put ", 1,
       [](auto& m, auto&) { EXPECT_EQ(m[0].header("Content-Length"), "0"); }},
      {"only the client's own headers", "POST", "/plain", TextMap{}, std::string("x=1"), 200,
       "POST /plain x=1", 1,
       [](auto& m, auto&) {
         // With an empty header map the client still adds only Accept and Host.
         EXPECT_FALSE(m[0].has("User-Agent"));
         EXPECT_FALSE(m[0].has("Content-Type"));  // not libcurl's form type
         EXPECT_FALSE(m[0].has("Expect"));
         EXPECT_FALSE(m[0].has("Accept-Encoding"));
         EXPECT_EQ(m[0].header("Accept"), "*/*");
         EXPECT_TRUE(m[0].has("Host"));
       }},
      {"the caller's headers go as given", "GET", "/h",
       TextMap{{"Accept", "text/plain"}, {"X-Empty", ""}, {"X-Tab", "a\tb"}}, std::nullopt, 200,
       "GET /h ", 1,
       [](auto& m, auto&) {
         EXPECT_EQ(m[0].header("Accept"), "text/plain");
         EXPECT_EQ(m[0].header("X-Tab"), "a\tb");
       }},
      {"a line break in a value refused unsent", "GET", "/x", TextMap{{"X-A", "a\r\nb"}},
       std::nullopt, std::nullopt, "builder error", 0},
      {"a bad header name refused unsent", "GET", "/x", TextMap{{"Bad Name", "v"}}, std::nullopt,
       std::nullopt, "builder error", 0},
      {"Shift_JIS decoded as CP932", "GET", "/sjis", std::nullopt, std::nullopt, 200, "日本語 ①",
       1},
      {"ISO-8859-1 read as windows-1252", "GET", "/latin1", std::nullopt, std::nullopt, 200,
       "café €", 1},
      {"an unknown charset reads as UTF-8", "GET", "/unknown-charset", std::nullopt, std::nullopt,
       200, "日", 1},
      {"each bad sequence one U+FFFD", "GET", "/bad-utf8", std::nullopt, std::nullopt, 200,
       "a\uFFFDb", 1},
      {"a UTF-8 BOM decides and is dropped", "GET", "/bom-utf8", std::nullopt, std::nullopt, 200,
       "日", 1},
      {"a UTF-16 BOM decides and is dropped", "GET", "/bom-utf16le", std::nullopt, std::nullopt,
       200, "hi", 1},
      {"ftp is never connected", "GET", "ftp://127.0.0.1:" + other_port + "/f", std::nullopt,
       std::nullopt, std::nullopt, "builder error for url (ftp://127.0.0.1:" + other_port + "/f)",
       0, [](auto&, auto& o) { EXPECT_TRUE(o.empty()); }},
      {"a relative address is refused", "GET", "no-scheme/x", std::nullopt, std::nullopt,
       std::nullopt, "", 0},
      {"10 redirects are followed", "GET", "/hops/10", std::nullopt, std::nullopt, 200, "arrived",
       11},
      {"an 11th fails", "GET", "/hops/11", std::nullopt, std::nullopt, std::nullopt,
       "error following redirect", 11},
      {"a redirect to ftp fails", "GET", "/to-ftp", std::nullopt, std::nullopt, std::nullopt,
       "error following redirect", 1},
      {"303 after POST is a GET without body or content headers", "POST", "/see-other", kAuth,
       std::string("{\"a\":1}"), 200, "GET /landing ", 2,
       [](auto& m, auto&) {
         // After the 303 the second request is a GET without body or content headers.
         // Authorization is kept because the origin is unchanged.
         EXPECT_EQ(m[1].method, "GET");
         EXPECT_EQ(m[1].body, "");
         EXPECT_FALSE(m[1].has("Content-Type"));
         EXPECT_FALSE(m[1].has("Content-Length"));
         EXPECT_EQ(m[1].header("Authorization"), "Bearer tok");  // same origin
       }},
      {"307 after PUT keeps method and body", "PUT", "/temporary", kAuth, std::string("{\"a\":1}"),
       200, "PUT /landing {\"a\":1}", 2,
       [](auto& m, auto&) {
         EXPECT_EQ(m[1].header("Content-Type"), "application/json");
         EXPECT_EQ(m[1].header("Authorization"), "Bearer tok");
       }},
      {"another port gets no Authorization or Cookie", "GET", "/other-port", kAuth, std::nullopt,
       200, "other GET", 1,
       [](auto&, auto& o) {
         // The redirect reached the other server exactly once, and without the credentials.
         ASSERT_EQ(o.size(), 1u);
         EXPECT_FALSE(o[0].has("Authorization"));
         EXPECT_FALSE(o[0].has("Cookie"));
       }},
      {"the same origin keeps them", "GET", "/same-port", kAuth, std::nullopt, 200, "GET /landing ",
       2,
       [](auto& m, auto&) {
         EXPECT_EQ(m[1].header("Authorization"), "Bearer tok");
         EXPECT_EQ(m[1].header("Cookie"), "a=1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The servers live across all cases, so each case looks only at the requests added after these
    // counts.
    size_t before_main = s.main.seen().size(), before_other = s.other.seen().size();
    // A target starting with '/' is a path on the main server. Anything else is used as the
    // address as written.
    std::string url = c.target.front() == '/' ? s.main.url(c.target) : c.target;
    // A bound well below the default, so that a call the server never answers fails the case.
    HttpLimits limits;
    limits.idle = std::chrono::seconds(30);
    auto r = http_request(url, c.method, c.headers, c.body, limits);
    if (c.status) {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(r->status, *c.status);
      EXPECT_EQ(r->body, c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      // rfind at position 0 tests for a prefix. The empty expectation of the relative-address case
      // matches any error text.
      EXPECT_EQ(r.error_text().rfind(c.expected, 0), 0u) << r.error_text();
    }
    auto main = s.main.seen(), other = s.other.seen();
    std::vector<SeenRequest> m(main.begin() + before_main, main.end());
    std::vector<SeenRequest> o(other.begin() + before_other, other.end());
    EXPECT_EQ(m.size(), c.reached);
    if (c.check) c.check(m, o);
  }
}

TEST_F(HttpRequestTest, WireHeadOfAPostWithAnEmptyHeaderValue) {
  RawServer raw;
  // RawServer keeps each request head as raw text, so exact wire lines can be checked.
  auto r = http_request(raw.url("/p"), "POST", TextMap{{"X-Empty", ""}}, std::string("{}"));
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_EQ(raw.heads().size(), 1u);
  std::string head = raw.heads()[0];
  EXPECT_EQ(head.rfind("POST /p HTTP/1.1\r\n", 0), 0u) << head;
  // The empty value goes out as the name, a colon and CRLF, with nothing after the colon.
  EXPECT_NE(head.find("\r\nX-Empty:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 2\r\n"), std::string::npos) << head;
  for (const char* absent : {"User-Agent", "Content-Type", "Expect", "Accept-Encoding"}) {
    // Each header is searched as CRLF, name and colon, so only a line that starts with it counts.
    EXPECT_EQ(head.find(std::string("\r\n") + absent + ":"), std::string::npos) << absent;
  }
}

TEST_F(HttpRequestTest, ResultIsCompactJsonInKeyOrder) {
  // ordered_json keeps keys in insertion order, so status comes before body in the compact dump.
  ordered_json j = HttpRequestResult{404, "x"};
  EXPECT_EQ(j.dump(), R"({"status":404,"body":"x"})");
}

TEST_F(HttpRequestTest, SilentServerFailsAtItsBoundWhileAnotherCallCompletes) {
  Servers s;
  HttpLimits limits;
  // An idle bound of 1.5 seconds ends the silent call long before the 60-second wait below runs
  // out.
  limits.idle = std::chrono::milliseconds(1500);
  auto silent = std::async(std::launch::async, [&] {
    return http_request(s.main.url("/silent"), "GET", {}, {}, limits);
  });
  // Wait until the silent request has reached the server, then make another call meanwhile.
  while (s.main.seen().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The application's end waits for calls under way: the silent one counts until it ends.
  EXPECT_EQ(http_calls_in_flight(), 1);
  // This quick call runs while the silent one is still in flight. It shows one held call does not
  // block the others.
  auto other = http_request(s.main.url("/quick"), "GET", {}, {});
  ASSERT_TRUE(other.ok()) << other.error_text();
  EXPECT_EQ(other->body, "GET /quick ");
  // Right after the quick call, the silent one must still be running.
  EXPECT_EQ(silent.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The bound, not the server, ends the silent call; on a busy machine it may take a while.
  bool ended = silent.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  // The server is released whatever the outcome, and before the assertion, so its held handler can
  // finish even when the bound failed.
  s.main.release();
  ASSERT_TRUE(ended) << "the silent call was not bounded";
  auto r = silent.get();
  EXPECT_EQ(http_calls_in_flight(), 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text().rfind("error sending request for url (" + s.main.url("/silent") +
                                     "): "
                                     "operation timed out",
                                 0),
            0u)
      << r.error_text();
}

TEST_F(HttpRequestTest, AnOversizedReplyHeaderSaysSoInsteadOfOutOfMemory) {
  // libcurl takes header lines of up to 100 KiB; this one is twice that.
  LoopbackServer big([](const httplib::Request&, httplib::Response& res) {
    // A single 200 KiB header line. The error text must name the header size rather than report a
    // memory failure.
    res.set_header("X-Big", std::string(200 * 1024, 'a'));
    res.set_content("x", "text/plain");
  });
  auto r = http_request(big.url("/big"), "GET", {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "error sending request for url (" + big.url("/big") +
                                "): the reply's header is too large");
}

TEST_F(HttpRequestTest, BodyPastTheLimitFails) {
  Servers s;
  // The chunked reply carries no length, so the 64 MiB limit must come from the client counting
  // the bytes it receives.
  auto r = http_request(s.main.url("/huge"), "GET", {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "request or response body error for url (" + s.main.url("/huge") +
                                "): the body is larger than 64 MiB");
}

TEST_F(HttpRequestTest, ProxyVariablesAreHonouredAndNoProxyBypasses) {
  Servers s;
  LoopbackServer proxy([](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
  });
  // Upper case only: libcurl on its own would ignore HTTP_PROXY.
  setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  // The Authorization header goes along so a request that went to the proxy still looks like a
  // normal call.
  auto r = http_request(s.main.url("/through"), "GET", TextMap{{"Authorization", "Bearer t"}}, {});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->body, "via proxy");
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_EQ(proxy.seen()[0].path, s.main.url("/through"));  // the absolute form
  // With the proxy set, the main server was never contacted directly.
  EXPECT_TRUE(s.main.seen().empty());

  setenv("NO_PROXY", "127.0.0.1", 1);
  r = http_request(s.main.url("/direct"), "GET", {}, {});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->body, "GET /direct ");
  EXPECT_EQ(proxy.seen().size(), 1u);

  unsetenv("HTTP_PROXY");
  unsetenv("NO_PROXY");
  // ALL_PROXY on its own also sends a plain http call to the proxy.
  setenv("ALL_PROXY", proxy.url().c_str(), 1);
  r = http_request(s.main.url("/all"), "GET", {}, {});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->body, "via proxy");
}

// An `openssl s_server` with a self-signed certificate for 127.0.0.1, on a port of its choosing.
class TlsServer {
 public:
  explicit TlsServer(const std::filesystem::path& dir) {
    cert_ = (dir / "cert.pem").string();
    std::string key = (dir / "key.pem").string();
    std::string make = std::string(VERMOLE_TEST_OPENSSL) +
                       " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                       " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                       key + "' -out '" + cert_ + "' 2>/dev/null";
    // On any setup failure, port_ stays 0 and the test's ASSERT_GT stops it.
    if (std::system(make.c_str()) != 0) return;
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    // In the child, stdout goes into the pipe so the parent can read the ACCEPT line. stdin and
    // stderr go to /dev/null.
    if (pid_ == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 2);
      execl(VERMOLE_TEST_OPENSSL, "openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
            cert_.c_str(), "-key", key.c_str(), "-www", static_cast<char*>(nullptr));
      // This runs only if execl failed. _exit leaves without running the handlers and flushing the
      // buffers copied from the parent.
      _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[256];
    while (f && fgets(line, sizeof line, f)) {
      std::string l(line);
      if (l.rfind("ACCEPT ", 0) == 0) {
        port_ = std::stoi(l.substr(l.rfind(':') + 1));
        break;
      }
    }
    // The read end is kept open until destruction, so the server's later output to stdout still
    // has a reader.
    out_ = f;
  }
  ~TlsServer() {
    if (pid_ > 0) {
      // The server is stopped with SIGTERM, and waitpid then reaps it so no zombie is left.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  int port() const { return port_; }
  const std::string& cert() const { return cert_; }

 private:
  std::string cert_;
  pid_t pid_ = -1;
  int port_ = 0;
  FILE* out_ = nullptr;
};

TEST_F(HttpRequestTest, UntrustedCertificateFailsAndPassesWithSslCertFile) {
  TempDir dir;
  TlsServer tls(dir.path());
  ASSERT_GT(tls.port(), 0);
  std::string url = "https://127.0.0.1:" + std::to_string(tls.port()) + "/";
  // The self-signed certificate is not trusted by default, so the handshake fails behind the
  // send-error prefix.
  auto r = http_request(url, "GET", {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text().rfind("error sending request for url (" + url + "): ", 0), 0u)
      << r.error_text();

  // SSL_CERT_FILE names the test certificate as the trust store. The same address then succeeds,
  // and -www answers 200.
  setenv("SSL_CERT_FILE", tls.cert().c_str(), 1);
  r = http_request(url, "GET", {}, {});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->status, 200);
}

TEST(BodyText, EveryEncodingOfTheLabelTableOpens) {
  // Every label must map to an encoding. When it names an ICU converter, ICU must be able to open
  // it.
  for (const char* label :
       {"utf-8",        "ibm866",       "iso-8859-2",   "iso-8859-3",     "iso-8859-4",
        "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",     "iso-8859-8-i",
        "iso-8859-10",  "iso-8859-13",  "iso-8859-14",  "iso-8859-15",    "iso-8859-16",
        "koi8-r",       "koi8-u",       "macintosh",    "windows-874",    "windows-1250",
        "windows-1251", "windows-1252", "windows-1253", "windows-1254",   "windows-1255",
        "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "gbk",
        "gb18030",      "big5",         "euc-jp",       "iso-2022-jp",    "shift_jis",
        "euc-kr",       "utf-16be",     "utf-16le"}) {
    SCOPED_TRACE(label);
    auto enc = account::encoding_for_label(label);
    ASSERT_TRUE(enc.has_value());
    std::string conv = account::icu_converter_for(*enc);
    // An empty converter name leaves that encoding out of the ICU check.
    if (conv.empty()) continue;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(conv.c_str(), &err);
    EXPECT_TRUE(U_SUCCESS(err)) << conv;
    // Each converter is closed as soon as it is opened, since only opening it is being checked.
    if (c) ucnv_close(c);
  }
}

TEST(BodyText, LabelsAndDecoding) {
  struct C {
    const char* name;
    std::string bytes, content_type, text;
  } cases[] = {
      {"label with blanks and capitals", "\x82\xa0", "text/plain; Charset = \" SJIS \"", "あ"},
      {"US-ASCII is windows-1252", "\x93q\x94", "text/plain;charset=us-ascii", "“q”"},
      {"EUC-KR", "\xb0\xa1", "text/plain; charset=euc-kr", "가"},
      {"replacement", "abc", "text/plain; charset=iso-2022-kr", "\uFFFD"},
      {"x-user-defined", "a\x80", "text/plain; charset=x-user-defined", "a\uF780"},
      {"ISO-8859-16", "\xaa\xa4\xe9", "text/plain; charset=iso-8859-16", "Ș€é"},
      {"truncated UTF-8 at the end", "a\xE6\x97", "", "a\uFFFD"},
      {"bad Shift_JIS pair",
       "a\x81\x20"
       "b",
       "text/plain; charset=shift_jis", "a\uFFFD b"},
      {"UTF-16BE BOM over a charset", std::string("\xFE\xFF\0h", 4), "text/plain; charset=latin1",
       "h"},
      {"no parameters at all", "ok", "application/json", "ok"},
  };
  // The cases include a charset label with blanks, capitals and quotes, and a label mapped to
  // another encoding. They also include a replacement label decoding to a single U+FFFD, and
  // truncated or bad sequences each giving U+FFFD. A BOM overrides the charset, and a type with no
  // parameters or an empty one reads as UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account::decode_body(c.bytes, c.content_type), c.text);
  }
}

}  // namespace
}  // namespace vermole::testing
