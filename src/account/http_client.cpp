/*
 * Sends HTTP requests through libcurl with bounds on connect time, total time, idle time, slow
 * transfer and body size. http_send counts the call as in flight for its whole life and hands it
 * to send, which checks the address and headers, fixes one deadline for the whole exchange and
 * calls perform once per hop, following redirects itself up to max_redirects. perform builds a
 * fresh easy handle whose header, body and progress callbacks share one Transfer: the header
 * callback tracks each reply block's status, Location and Content-Length, the body callback
 * buffers or streams within the size limit, and the progress callback applies cancellation and the
 * idle bound. Failures come back as texts built by failure, from the Transfer's flags first and
 * libcurl's own cause otherwise.
 */
#include "account/http_client.h"

#include <curl/curl.h>
#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace vermole::account {
namespace {

using Clock = std::chrono::steady_clock;

// Read by http_calls_in_flight; only InFlight changes it.
std::atomic<int> calls_in_flight{0};

// One call counted from its start to its answer, whichever way it leaves.
struct InFlight {
  // Held as a local in http_send, so the count drops again even when send returns early with an
  // error.
  InFlight() { calls_in_flight.fetch_add(1); }
  ~InFlight() { calls_in_flight.fetch_sub(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

void global_init() {
  static std::once_flag once;
  // curl_global_init is not thread-safe and must come before other libcurl calls, so every send
  // runs it through call_once first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool same_name(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string failure(std::string_view lead, std::string_view url, std::string_view cause) {
  std::string text(lead);
  if (!url.empty()) text += " for url (" + std::string(url) + ")";
  if (!cause.empty()) text += ": " + std::string(cause);
  return text;
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// An address that the client may send to: absolute, http or https, with a host.
struct Address {
  std::string text;  // as libcurl writes it back
  std::string scheme, host, port;
};

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, flags) != CURLUE_OK || v == nullptr) return {};
  std::string s(v);
  curl_free(v);
  return s;
}

// Fills `a` from a parsed handle; answers the cause when it cannot be sent to.
std::string read_address(CURLU* u, Address& a) {
  a.scheme = lower(url_part(u, CURLUPART_SCHEME));
  a.host = lower(url_part(u, CURLUPART_HOST));
  a.port = url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  a.text = url_part(u, CURLUPART_URL);
  if (a.scheme != "http" && a.scheme != "https") return "URL scheme is not allowed";
  if (a.host.empty()) return "empty host";
  return {};
}

// A fresh handle for `text`, resolved against `base` when one is given.
std::string parse_address(const std::string& text, CURLU* base, UrlHandle& out, Address& a) {
  // Duplicating base makes libcurl resolve a relative Location against the current address; with
  // no base the text must be absolute.
  out.reset(base ? curl_url_dup(base) : curl_url());
  CURLUcode rc = curl_url_set(out.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc != CURLUE_OK) return curl_url_strerror(rc);
  return read_address(out.get(), a);
}

// State shared by the three callbacks of one perform; it lives on perform's stack, so the pointer
// handed to libcurl is valid only during curl_easy_perform.
struct Transfer {
  const HttpLimits* limits = nullptr;
  HttpStream* stream = nullptr;
  bool streaming = false;  // this reply's body goes to `stream`
  bool began = false;      // `stream` has seen this reply's headers (trailers come later)
  bool stopped = false;    // the stream's receiver ended the transfer
  std::optional<uint64_t> content_length;
  uint64_t streamed = 0;
  HttpReply reply;
  std::string location;
  bool got_status = false;  // a final (not 1xx) status line arrived
  bool in_head = true;      // the reply's status line and headers are still coming
  bool too_large = false;
  bool idle_out = false;
  bool cancelled = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0, last_up = 0;
};

// libcurl calls this once per header line, status lines included, for every reply in the exchange,
// interim 1xx replies too. Returning len tells libcurl the line was taken; any other value aborts
// the transfer.
size_t on_header(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  t->last_activity = Clock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line starts a new header block (after a 100 Continue, say).
    size_t sp = line.find(' ');
    // The three characters after the first space: "HTTP/1.1 204 No Content" gives 204, and a line
    // without a space gives 0.
    int status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->reply.status = static_cast<uint16_t>(status);
    t->reply.content_type.clear();
    t->location.clear();
    // Interim statuses below 200 do not count as a final reply, so a failure after only 100
    // Continue still reads as a failure to send.
    t->got_status = status >= 200;
    t->in_head = true;
    t->content_length.reset();
    t->streaming = false;
    t->began = false;
    return len;
  }
  if (line.empty()) {
    t->in_head = false;
    // The end of a header block: a final reply that is no redirect may go to the stream.
    bool redirect = t->location.size() > 0 &&
                    (t->reply.status == 301 || t->reply.status == 302 || t->reply.status == 303 ||
                     t->reply.status == 307 || t->reply.status == 308);
    // begin is called at most once per reply block and only for a final, non-redirect reply; its
    // answer decides whether the body goes to the stream or is buffered.
    if (t->stream && t->got_status && !redirect && !t->began && t->stream->begin) {
      t->began = true;
      t->streaming = t->stream->begin(t->reply.status, t->content_length);
    }
    return len;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  std::string name = lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (name == "content-type") t->reply.content_type = value;
  if (name == "location") t->location = value;
  // Only plain decimal digits are accepted; the check before each step keeps n * 10 + 9 within
  // uint64, and anything else leaves the length unknown. Example: "123" gives 123, while "12a" or
  // "" gives none.
  if (name == "content-length") {
    uint64_t n = 0;
    bool digits = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) {
        digits = false;
        break;
      }
      n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (digits) t->content_length = n;
  }
  return len;
}

// Returning anything other than len makes libcurl stop with a write error; the flags set first let
// perform tell which bound was hit.
size_t on_body(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  size_t len = size * n;
  t->last_activity = Clock::now();
  if (t->streaming) {
    // Streamed bytes are counted here rather than kept, so max_body bounds the total handed to the
    // stream; a buffered body is bounded by its own size.
    if (t->streamed + len > t->limits->max_body) {
      t->too_large = true;
      return 0;
    }
    t->streamed += len;
    if (!t->stream->chunk(std::string_view(data, len))) {
      t->stopped = true;
      return 0;
    }
    return len;
  }
  if (t->reply.body.size() + len > t->limits->max_body) {
    t->too_large = true;
    return 0;
  }
  t->reply.body.append(data, len);
  return len;
}

// Called about once a second while nothing moves: the idle bound lives here.
int on_progress(void* p, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(p);
  // Cancellation is checked on every progress call and before the idle check, so even a stalled
  // transfer sees it at the next call.
  if (t->stream && t->stream->cancelled && t->stream->cancelled()) {
    t->cancelled = true;
    return 1;
  }
  auto now = Clock::now();
  // Any change in either byte counter counts as activity and restarts the idle span.
  if (down != t->last_down || up != t->last_up) {
    t->last_down = down;
    t->last_up = up;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > t->limits->idle) {
    t->idle_out = true;
    return 1;
  }
  return 0;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

bool has_header(const HttpCall& call, std::string_view name) {
  for (const auto& h : call.headers) {
    if (same_name(h.name, name)) return true;
  }
  return false;
}

// Whole MiB, rounded down: 10485760 gives "10 MiB" and 1572864 gives "1 MiB".
std::string mib(uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// A span of time as the failure texts give it: whole seconds where it is one, else milliseconds.
std::string span_text(std::chrono::milliseconds d) {
  // Example: 30000 ms gives "30 s", and 1500 ms gives "1500 ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// One request and its reply, no redirect followed; `deadline` ends the whole exchange when set.
Result<Transfer> perform(const HttpCall& call, const Address& address, const HttpLimits& limits,
                         std::optional<Clock::time_point> deadline, HttpStream* stream) {
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return error(failure("builder error", address.text, "cannot make an HTTP client"));
  CURL* h = easy.get();
  Transfer t;
  t.limits = &limits;
  t.stream = stream;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, address.text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed by send, one perform per hop, so it can rewrite the method and headers
  // between hops.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, as it must when calls run on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // What is left of the whole exchange, at least 1 ms: zero would mean "no limit" to libcurl.
  std::chrono::milliseconds left{0};
  if (deadline) {
    left =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  }
  // Lets libcurl refuse a reply whose announced size is already too large before any body arrives;
  // on_body bounds the bytes that actually come.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  const bool slow_bound = limits.least_bytes > 0 && limits.least_bytes_within.count() > 0;
  if (slow_bound) {
    const auto within = limits.least_bytes_within.count();
    // libcurl's low-speed bound is a rate held over a time, so least_bytes divided by within
    // becomes bytes per second, at least 1 because 0 would turn it off. Example: 1000 bytes within
    // a count of 10 gives 100 per second over 10 seconds.
    curl_easy_setopt(
        h, CURLOPT_LOW_SPEED_LIMIT,
        std::max(1L, static_cast<long>(limits.least_bytes / static_cast<uint64_t>(within))));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(within));
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  if (call.body) {
    // With an explicit size the body may contain NUL bytes, and CUSTOMREQUEST then sets the verb
    // in place of POST; libcurl reads from call's buffer, which lasts until perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  } else if (call.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }

  // libcurl's own Content-Type (a form) and Expect: 100-continue go unless the caller gave them.
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& header : call.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // An empty "Name:" line tells libcurl to leave out its own header of that name.
  if (!has_header(call, "Content-Type")) add("Content-Type:");
  if (!has_header(call, "Expect")) add("Expect:");
  // The list must stay alive until curl_easy_perform returns; it is freed when headers leaves
  // scope.
  Slist headers(list, &curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  // libcurl itself reads only the lower-case http_proxy; the choice is made here instead.
  std::string no_proxy;
  std::string proxy = proxy_for(address.text, no_proxy);
  // Setting the proxy explicitly, even to an empty string, which means no proxy, keeps libcurl
  // from reading the environment on its own.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  std::string ca_file = env("SSL_CERT_FILE"), ca_dir = env("SSL_CERT_DIR");
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  if (!ca_dir.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, ca_dir.c_str());

  CURLcode rc = curl_easy_perform(h);
  // A streamed body that ends short of its Content-Length is a failure even though libcurl
  // reported success.
  if (rc == CURLE_OK && t.streaming && t.content_length && t.streamed != *t.content_length) {
    return error(failure("request or response body error", address.text,
                         "the body ended before its Content-Length"));
  }
  if (rc == CURLE_OK) return t;
  // The checks run from the most specific cause down to libcurl's text: receiver stop,
  // cancellation, size, oversize header, idle, slow transfer, deadline.
  if (t.stopped) {
    return error(failure("request or response body error", address.text, "the receiver stopped"));
  }
  if (t.cancelled) {
    return error(failure(t.got_status ? "request or response body error" : "error sending request",
                         address.text, "cancelled"));
  }
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return error(failure("request or response body error", address.text,
                         "the body is larger than " + mib(limits.max_body)));
  }
  std::string cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  // libcurl refuses a header line past its limit (100 KiB) as "Out of memory"; newer versions
  // name it themselves. Either way the reply was not read, and nothing ran short of memory.
  if (t.in_head &&
      (rc == CURLE_OUT_OF_MEMORY || cause.rfind("Too large response headers", 0) == 0)) {
    return error(failure("error sending request", address.text, "the reply's header is too large"));
  }
  if (t.idle_out) {
    cause = "operation timed out: nothing arrived for " + span_text(limits.idle);
  } else if (slow_bound && rc == CURLE_OPERATION_TIMEDOUT &&
             std::string_view(errbuf).starts_with("Operation too slow")) {
    cause = std::string(kTooSlowCause) + ": less than " + std::to_string(limits.least_bytes) +
            " bytes in " + span_text(limits.least_bytes_within);
  } else if (rc == CURLE_OPERATION_TIMEDOUT && deadline) {
    // The exchange's bound, unless the connect bound came first.
    curl_off_t connected = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    // A timeout after a connection was made, or when the time left was no more than the connect
    // bound, is put down to the total bound; otherwise libcurl's own text stays. Example: a 10 s
    // connect bound with 3 s of the total left: a timeout while connecting reads as the total
    // bound.
    if (connected > 0 || left <= limits.connect) {
      cause = "operation timed out: no complete reply within " + span_text(limits.total);
    }
  }
  // The lead tells whether a final status had arrived; before one, the request is reported as not
  // sent.
  return error(failure(t.got_status ? "request or response body error" : "error sending request",
                       address.text, cause));
}

Result<HttpReply> send(const HttpCall& original, const HttpLimits& limits, HttpStream* stream);

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Only the token characters of HTTP field names pass: letters, digits and the listed symbols; an
// empty name fails.
bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool is_header_value(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    // Control bytes other than tab, and DEL, are refused, so no CR or LF can reach the header
    // lines libcurl sends; bytes from 0x80 up pass.
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

std::string proxy_for(std::string_view url, std::string& no_proxy) {
  // The lower-case name is read before the upper-case one throughout, and an empty variable counts
  // as unset.
  no_proxy = env("no_proxy");
  if (no_proxy.empty()) no_proxy = env("NO_PROXY");
  bool https = lower(url.substr(0, 6)) == "https:";
  // Example: for an https URL the order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, and the
  // first non-empty one wins.
  const char* names[] = {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "HTTP_PROXY",
                         "all_proxy", "ALL_PROXY"};
  for (const char* name : names) {
    std::string v = env(name);
    if (!v.empty()) return v;
  }
  // No variable: the desktop's settings, through GIO.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  std::string chosen;
  std::string u(url);
  if (gchar** proxies = g_proxy_resolver_lookup(resolver, u.c_str(), nullptr, nullptr)) {
    if (proxies[0] != nullptr && std::string_view(proxies[0]) != "direct://") chosen = proxies[0];
    g_strfreev(proxies);
  }
  return chosen;
}

Result<HttpReply> http_send(const HttpCall& original, const HttpLimits& limits) {
  InFlight counted;
  return send(original, limits, nullptr);
}

Result<HttpReply> http_send(const HttpCall& original, const HttpLimits& limits,
                            HttpStream& stream) {
  InFlight counted;
  return send(original, limits, &stream);
}

int http_calls_in_flight() { return calls_in_flight.load(); }

namespace {

Result<HttpReply> send(const HttpCall& original, const HttpLimits& limits, HttpStream* stream) {
  global_init();
  UrlHandle url(nullptr, &curl_url_cleanup);
  Address address;
  // Parsing and the header checks run once, before any transfer; a failure here is a builder error
  // and nothing is sent.
  if (std::string cause = parse_address(original.url, nullptr, url, address); !cause.empty()) {
    return error(failure("builder error", original.url, cause));
  }
  for (const auto& h : original.headers) {
    if (!is_header_name(h.name)) {
      return error(failure("builder error", address.text, "invalid HTTP header name"));
    }
    if (!is_header_value(h.value)) {
      return error(failure("builder error", address.text, "invalid HTTP header value"));
    }
  }

  std::optional<Clock::time_point> deadline;
  // One deadline covers all hops, so each perform gets only what is left of limits.total; a total
  // of 0 sets none.
  if (limits.total.count() > 0) deadline = Clock::now() + limits.total;
  HttpCall call = original;
  for (int hops = 0;; ++hops) {
    auto done = perform(call, address, limits, deadline, stream);
    if (!done) return error(done.error_text());
    Transfer& t = *done;
    // A 3xx without Location is returned to the caller as an ordinary reply.
    if (!is_redirect(t.reply.status) || t.location.empty()) return std::move(t.reply);
    // hops counts redirects already followed, so max_redirects 0 makes the first redirect an error
    // and max_redirects 2 allows two.
    if (hops == limits.max_redirects) {
      return error(failure("error following redirect", address.text, "too many redirects"));
    }
    // Each hop is a request of our own: libcurl would keep a custom method across a 303.
    UrlHandle next(nullptr, &curl_url_cleanup);
    Address to;
    if (std::string cause = parse_address(t.location, url.get(), next, to); !cause.empty()) {
      return error(
          failure("error following redirect", to.text.empty() ? address.text : to.text, cause));
    }
    uint16_t status = t.reply.status;
    // 301, 302 and 303 become a bodiless GET and lose every Content- header; 307 and 308 repeat
    // the method, body and headers unchanged.
    if (status == 301 || status == 302 || status == 303) {
      if (call.method != "GET") call.method = "GET";
      call.body.reset();
      std::erase_if(call.headers,
                    [](const HttpHeader& h) { return lower(h.name).rfind("content-", 0) == 0; });
    }
    // A change of scheme, host or port drops the credential headers, and once dropped they stay
    // out for every later hop.
    if (to.scheme != address.scheme || to.host != address.host || to.port != address.port) {
      std::erase_if(call.headers, [](const HttpHeader& h) {
        return same_name(h.name, "Authorization") || same_name(h.name, "Cookie") ||
               same_name(h.name, "Proxy-Authorization");
      });
    }
    // The new handle replaces the old one so the next Location resolves against this hop's
    // address.
    url = std::move(next);
    address = std::move(to);
  }
}

}  // namespace

}  // namespace vermole::account
