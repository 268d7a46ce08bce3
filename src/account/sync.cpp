/*
 * Talks to a server's sync endpoints through the shared HTTP client. An upload posts one file as
 * JSON and reports either success or the status line. A fetch gets the file list and reads it with
 * a streaming SAX reader. The counting iterator and the reader share one byte counter owned by
 * `parse_file_list`: the iterator advances it as the parser consumes input, and the reader turns
 * it into a line and column when it rejects a record.
 */
#include "account/sync.h"

#include <cstddef>
#include <iterator>
#include <optional>

#include "account/google_auth.h"

namespace vermole::account {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const SyncUploadResult& r) {
  j = ordered_json{{"success", r.success}, {"message", r.message}};
}

namespace {

// The reason phrases of the IANA HTTP status code registry.
const char* reason_phrase(uint16_t status) {
  // Unregistered codes such as 418 fall to the default and give nullptr, which `status_line`
  // replaces with a placeholder.
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

// Only 200 to 299 inclusive counts as success; redirects have already been followed by the client,
// so a 3xx here is a final reply.
bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

// Feeds the JSON reader and counts what it has read, so a fault found in a record can say where.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The counter belongs to the caller, and copies of the iterator share it, so a postfix increment
  // still counts exactly one byte.
  CountingIterator(const char* p, size_t* read) : p_(p), read_(read) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    ++*read_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Only positions are compared, so the end iterator's pointer to the same counter does not affect
  // equality.
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  size_t* read_;
};

// One pass over the list: records as they close, every key of a record checked once, values of
// other keys (however deep) skipped.
class FileListReader : public nlohmann::json_sax<ordered_json> {
 public:
  // Holds references to the body and the counter, so both must outlive the parse, as they do in
  // `parse_file_list`.
  FileListReader(const std::string& body, const size_t& read) : body_(body), read_(read) {}

  std::vector<files::FileInfo> list;
  std::string fault;

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override {
    // A boolean is taken only for `is_dir` inside a record and outside skipped values; under
    // `name` it fails with "expected a string".
    if (skip_ == 0 && depth_ == 2 && field_ == Field::IsDir) {
      record_.is_dir = v;
      return true;
    }
    return scalar(v ? "boolean `true`" : "boolean `false`");
  }
  bool number_integer(number_integer_t v) override {
    return scalar("integer `" + std::to_string(v) + "`");
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar("integer `" + std::to_string(v) + "`");
  }
  bool number_float(number_float_t, const string_t& text) override {
    return scalar("floating point `" + text + "`");
  }
  bool string(string_t& v) override {
    if (skip_ == 0 && depth_ == 2 && (field_ == Field::Name || field_ == Field::Path)) {
      (field_ == Field::Name ? record_.name : record_.path) = std::move(v);
      return true;
    }
    // The string is shown in JSON quoting, and invalid UTF-8 is replaced rather than thrown on, so
    // the message can always be built.
    return scalar("string " +
                  ordered_json(v).dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  }
  bool binary(binary_t&) override { return scalar("bytes"); }

  bool start_object(std::size_t) override {
    // An object under an unknown key starts a skip; `skip_` counts nesting so that only the
    // matching `end_object` ends it.
    if (skip_ > 0 || (depth_ == 2 && field_ == Field::Other)) {
      ++skip_;
      return true;
    }
    // A map at the top level, or as the value of `name`, `path` or `is_dir`, is a type error.
    if (depth_ != 1) return wrong("map");
    depth_ = 2;
    record_ = {};
    // The seen flags are reset for each record, so a duplicate is detected within one record and
    // never across records.
    seen_name_ = seen_path_ = seen_is_dir_ = false;
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    bool* seen = nullptr;
    if (k == "name") {
      field_ = Field::Name;
      seen = &seen_name_;
    } else if (k == "path") {
      field_ = Field::Path;
      seen = &seen_path_;
    } else if (k == "is_dir") {
      field_ = Field::IsDir;
      seen = &seen_is_dir_;
    } else {
      field_ = Field::Other;
      return true;
    }
    // Only known keys are checked for repeats; an unknown key may appear any number of times.
    if (*seen) return fail("duplicate field `" + k + "`");
    *seen = true;
    return true;
  }
  bool end_object() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    // Fields are checked in the order name, path, is_dir, and the first one missing is reported.
    for (auto [seen, name] : {std::pair{seen_name_, "name"}, std::pair{seen_path_, "path"},
                              std::pair{seen_is_dir_, "is_dir"}}) {
      if (!seen) return fail(std::string("missing field `") + name + "`");
    }
    list.push_back(std::move(record_));
    // Returning to depth 1 lets the next element of the list open a new record.
    depth_ = 1;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0 || (depth_ == 2 && field_ == Field::Other)) {
      ++skip_;
      return true;
    }
    // An array is allowed only as the outer list; an array as an element fails with "expected
    // struct FileInfo".
    if (depth_ != 0) return wrong("sequence");
    depth_ = 1;
    return true;
  }
  bool end_array() override {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    depth_ = 0;
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its tag.
    std::string what = ex.what();
    // If the message has no "] ", it is kept whole.
    size_t tag_end = what.find("] ");
    fault = tag_end == std::string::npos ? what : what.substr(tag_end + 2);
    return false;
  }

 private:
  enum class Field { Name, Path, IsDir, Other };

  // A value that is not what its place asks for, or the value of a key of no interest.
  bool scalar(const std::string& what) {
    // Scalars are allowed inside skipped values and as values of unknown keys; anywhere else they
    // are of the wrong type.
    if (skip_ > 0 || (depth_ == 2 && field_ == Field::Other)) return true;
    return wrong(what);
  }
  bool wrong(const std::string& what) {
    // The expected text follows the place: for example, the integer 5 as a list element gives
    // "invalid type: integer `5`, expected struct FileInfo".
    const char* expected = depth_ == 0              ? "a sequence"
                           : depth_ == 1            ? "struct FileInfo"
                           : field_ == Field::IsDir ? "a boolean"
                                                    : "a string";
    return fail("invalid type: " + what + ", expected " + expected);
  }
  bool fail(const std::string& what) {
    size_t line = 1, column = 0;
    for (size_t i = 0; i < read_ && i < body_.size(); ++i) {
      if (body_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    fault = what + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }

  const std::string& body_;
  const size_t& read_;
  int depth_ = 0;  // 0 outside the list, 1 in it, 2 in a record
  int skip_ = 0;   // nesting inside a value that is skipped
  // The known key most recently read in the current record; it decides where the next value goes.
  Field field_ = Field::Other;
  files::FileInfo record_;
  bool seen_name_ = false, seen_path_ = false, seen_is_dir_ = false;
};

}  // namespace

// For example, 404 gives "404 Not Found" and 599 gives "599 <unknown status code>".
std::string status_line(uint16_t status) {
  const char* phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

Result<std::vector<files::FileInfo>> parse_file_list(const std::string& body) {
  size_t read = 0;
  FileListReader reader(body, read);
  // Only `first` is advanced by the parser, so the counter grows with each byte actually consumed.
  CountingIterator first(body.data(), &read), last(body.data() + body.size(), &read);
  // On failure, `fault` holds the reader's message, whether it came from a record check or from
  // the parser.
  if (!ordered_json::sax_parse(first, last, &reader)) return error(reader.fault);
  return std::move(reader.list);
}

Result<SyncUploadResult> sync_to_server(const std::string& server_url, const std::string& user_id,
                                        const std::string& filename, const std::string& content,
                                        const HttpLimits& limits) {
  // `ordered_json` keeps insertion order, so the keys are sent as content, filename, user_id.
  ordered_json upload{{"content", content}, {"filename", filename}, {"user_id", user_id}};
  HttpCall call{"POST",
                server_url + "/api/sync/upload",
                {{"Content-Type", "application/json"}},
                upload.dump(-1, ' ', false, ordered_json::error_handler_t::replace)};
  auto reply = http_send(call, limits);
  if (!reply) return error(reply.error_text());
  // A non-2xx status is a result with success false, not an error; only a failed transfer is an
  // error.
  if (is_success(reply->status)) return SyncUploadResult{true, "同期完了"};
  return SyncUploadResult{false, "同期失敗: " + status_line(reply->status)};
}

Result<std::vector<files::FileInfo>> sync_from_server(const std::string& server_url,
                                                      const std::string& user_id,
                                                      const HttpLimits& limits) {
  // Only the user id is percent-encoded; `server_url` is joined as given, so a trailing slash
  // yields "//api".
  HttpCall call{"GET", server_url + "/api/sync/list?user_id=" + percent_encode(user_id), {}, {}};
  auto reply = http_send(call, limits);
  if (!reply) return error(reply.error_text());
  // Unlike the upload, a non-2xx status here is an error, because there is no list to return.
  if (!is_success(reply->status)) return error("取得失敗: " + status_line(reply->status));
  auto list = parse_file_list(reply->body);
  // The parse fault already carries its line and column; this prefix marks it as a fault in the
  // reply body.
  if (!list) return error("error decoding response body: " + list.error_text());
  return list;
}

}  // namespace vermole::account
