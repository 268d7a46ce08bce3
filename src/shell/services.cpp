/*
 * Serves the page's service calls that need no window, and the checks that guard them.
 * call_plain_service matches the service and op, reads its arguments with text_arg and bool_arg,
 * and turns each helper's Result or Status into an Answer. A call it does not know yields nothing,
 * so the caller can route it elsewhere. File data travels as base64 both ways, and links pass a
 * scheme check. ScriptedDialogs answers dialog questions from a JSON file and serialises its log
 * and counters with a mutex.
 */
#include "shell/services.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "config/app_config.h"
#include "files/file_commands.h"
#include "platform/os_info.h"

namespace vermole::shell {

namespace fs = std::filesystem;
using nlohmann::json;

std::string not_allowed_text(std::string_view service, std::string_view op) {
  return std::string(service) + "." + std::string(op) + " not allowed";
}

std::string unsupported_text(std::string_view service, std::string_view op) {
  return std::string(service) + "." + std::string(op) + " is not offered by this application";
}

std::optional<std::string> refusal(const config::PermissionSet& permissions,
                                   std::string_view service, std::string_view op) {
  if (permissions.allows(service, op)) return std::nullopt;
  return not_allowed_text(service, op);
}

// Only keys that is_path_key accepts, plus "paths", are checked; a single value is wrapped into a
// one-item array, non-text items are skipped, and the first failing check's text is returned.
std::optional<std::string> path_refusal(const json& args) {
  if (!args.is_object()) return std::nullopt;
  for (const auto& [key, value] : args.items()) {
    if (!is_path_key(key) && key != "paths") continue;
    for (const json& item : value.is_array() ? value : json::array({value})) {
      if (!item.is_string()) continue;
      if (Status s = check_path_text(item.get_ref<const std::string&>()); !s) return s.error_text();
    }
  }
  return std::nullopt;
}

Result<std::string> text_arg(const json& args, const char* key, std::string_view call) {
  if (args.is_object()) {
    auto it = args.find(key);
    // A missing key, a non-object args and a non-text value all give the same error naming the key
    // and the call.
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return error("invalid args `" + std::string(key) + "` for " + std::string(call) +
               ": a text is required");
}

std::optional<std::string> optional_text_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool bool_arg(const json& args, const char* key, bool fallback) {
  if (!args.is_object()) return fallback;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

Result<std::string> path_join(const json& parts) {
  if (!parts.is_array())
    return error("invalid args `paths` for path.join: a list of texts is required");
  fs::path joined;
  for (const auto& p : parts) {
    if (!p.is_string())
      return error("invalid args `paths` for path.join: a list of texts is required");
    // fs::path's /= starts over at an absolute part: ["a", "b"] gives "a/b", and ["a", "/b"] gives
    // "/b".
    joined /= p.get<std::string>();
  }
  return joined.string();
}

Result<std::string> path_dirname(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  if (p.empty() || p == "/") return error("the path has no parent: " + path);
  if (slash == std::string::npos) return std::string();
  std::string parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  // Traced: "/a/b" gives "/a", "/a" gives "/", "a//b" gives "a", and "a" gives "" through the
  // no-slash branch above.
  return parent.empty() ? std::string("/") : parent;
}

// The same guarded reads and writes as the file commands: a FIFO or device is refused at once,
// and a save never leaves the file half written.
Result<std::string> read_file_bytes(const std::string& path) {
  auto bytes = files::read_file_within_limit(path);
  if (!bytes) return error("failed to read " + path + ": " + bytes.error_text());
  return bytes;
}

Status write_file_bytes(const std::string& path, std::string_view bytes) {
  Status wrote = files::write_file(path, std::string(bytes));
  if (!wrote) return error("failed to write " + path + ": " + wrote.error_text());
  return ok();
}

Result<std::string> decode_base64(std::string_view text) {
  // g_base64_decode reports no errors, so the alphabet and a length that is a multiple of 4 are
  // checked before it is called.
  for (char c : text) {
    bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/' || c == '=';
    if (!valid) return error("the data is not base64");
  }
  if (text.size() % 4 != 0) return error("the data is not base64");
  // The copy supplies the NUL terminator that g_base64_decode needs and a string_view does not
  // guarantee.
  std::string copy(text);
  gsize n = 0;
  guchar* raw = g_base64_decode(copy.c_str(), &n);
  std::string out(reinterpret_cast<const char*>(raw), n);
  g_free(raw);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

Status check_link(std::string_view url, std::string_view service) {
  auto refused = [service] {
    return error(std::string(service) +
                 ".open not allowed: only http, https, mailto and tel addresses are opened");
  };
  for (unsigned char c : url) {
    // Spaces and control characters are refused before the scheme is looked at.
    if (c <= 0x20 || c == 0x7f) return refused();
  }
  std::string copy(url);
  const char* scheme = g_uri_peek_scheme(copy.c_str());
  if (scheme == nullptr) return refused();
  std::string_view s(scheme);
  std::string_view rest = url.substr(s.size() + 1);
  if (s == "http" || s == "https") {
    if (rest.size() <= 2 || rest.substr(0, 2) != "//") return refused();
    return ok();
  }
  if ((s == "mailto" || s == "tel") && !rest.empty()) return ok();
  return refused();
}

ordered_json os_info_json() {
  platform::OsInfo info = platform::os_info();
  return ordered_json{{"platform", info.platform}, {"family", info.family},
                      {"version", info.version},   {"arch", info.arch},
                      {"eol", info.eol},           {"exeExtension", info.exe_extension}};
}

std::optional<Answer> call_plain_service(std::string_view service, std::string_view op,
                                         const json& args, const config::AppConfig& config) {
  std::string call = std::string(service) + "." + std::string(op);
  if (service == "path" && op == "join") {
    // The contains check guards the read of args["paths"]; without "paths", a null reaches
    // path_join and is refused as not a list.
    return answer(path_join(args.is_object() && args.contains("paths") ? args["paths"] : json()));
  }
  if (service == "path" && op == "dirname") {
    auto p = text_arg(args, "path", call);
    if (!p) return Answer::failure(p.error_text());
    return answer(path_dirname(*p));
  }
  if (service == "fs" && op == "read_file") {
    auto p = text_arg(args, "path", call);
    if (!p) return Answer::failure(p.error_text());
    auto bytes = read_file_bytes(*p);
    if (!bytes) return Answer::failure(bytes.error_text());
    // The bytes go back to the page as base64, the same form that write_file takes.
    return Answer::success(encode_base64(*bytes));
  }
  if (service == "fs" && op == "write_file") {
    auto p = text_arg(args, "path", call);
    if (!p) return Answer::failure(p.error_text());
    auto data = text_arg(args, "data", call);
    if (!data) return Answer::failure(data.error_text());
    auto bytes = decode_base64(*data);
    if (!bytes)
      return Answer::failure("invalid args `data` for " + call + ": " + bytes.error_text());
    if (bool_arg(args, "createNew", false)) {
      // A new file only: the name is claimed and written in one step, never over another.
      Status made = files::create_new_file(*p, *bytes);
      if (!made) return Answer::failure("failed to write " + *p + ": " + made.error_text());
      return Answer::success(nullptr);
    }
    return answer(write_file_bytes(*p, *bytes));
  }
  if (service == "fs" && op == "size") {
    auto p = text_arg(args, "path", call);
    if (!p) return Answer::failure(p.error_text());
    auto size = files::file_size(*p);
    if (!size) return Answer::failure("failed to read " + *p + ": " + size.error_text());
    return Answer::success(ordered_json(*size));
  }
  // An app call with any other op falls through to the final nullopt like an unknown service.
  if (service == "app") {
    if (op == "version") return Answer::success(config.identity.version);
    if (op == "name") return Answer::success(config.identity.product_name);
    if (op == "identifier") return Answer::success(config.identity.identifier);
  }
  // Only the platform field of the full OS description is answered.
  if (service == "os" && op == "platform") return Answer::success(os_info_json()["platform"]);
  return std::nullopt;
}

json cancelled_dialog_answer(const std::string& kind) {
  return kind == "message" ? json(false) : json(nullptr);
}

std::unique_ptr<ScriptedDialogs> ScriptedDialogs::from_environment() {
  const char* answers = std::getenv(kAnswersVariable);
  // An empty variable counts as unset, so the real dialogs are used.
  if (answers == nullptr || *answers == '\0') return nullptr;
  const char* log = std::getenv(kLogVariable);
  std::optional<fs::path> log_path;
  if (log != nullptr && *log != '\0') log_path = fs::path(log);
  return std::make_unique<ScriptedDialogs>(fs::path(answers), log_path);
}

ScriptedDialogs::ScriptedDialogs(fs::path answers, std::optional<fs::path> log)
    : answers_(std::move(answers)), log_(std::move(log)) {}

json ScriptedDialogs::answer(const std::string& kind, const json& request) {
  // The lock covers the log append as well as seen_ and used_, so concurrent questions neither
  // interleave log lines nor share an index.
  std::lock_guard guard(lock_);
  if (log_) {
    std::ofstream out(*log_, std::ios::app | std::ios::binary);
    // The dump goes on one line with no indent, and the replace handler substitutes invalid UTF-8
    // instead of throwing.
    out << json{{"kind", kind}, {"args", request}}.dump(-1, ' ', false,
                                                        json::error_handler_t::replace)
        << '\n';
  }
  std::ifstream in(answers_, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A rewritten file starts every kind again at its first answer.
  if (text != seen_) {
    seen_ = text;
    used_.clear();
  }
  // With exceptions off, an unreadable or malformed file parses to a non-object and every kind
  // answers as cancelled.
  json all = json::parse(text, nullptr, false);
  // The counter advances even when no answer is left. With {"open": ["a", "b"]}, the opens answer
  // "a", then "b", then null, and a message question answers false.
  size_t index = used_[kind]++;
  if (!all.is_object() || !all.contains(kind) || !all[kind].is_array() ||
      index >= all[kind].size()) {
    return cancelled_dialog_answer(kind);
  }
  return all[kind][index];
}

}  // namespace vermole::shell
