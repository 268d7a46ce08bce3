#pragma once
// The shell's own services for the page, as far as they need no window: the permission gate,
// the path, file, app and OS services, the link check and the scripted dialog answers that
// stand in for the native dialogs under test. Each answers a value or one error text.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/commands.h"
#include "core/result.h"

namespace vermole::config {
struct AppConfig;
struct PermissionSet;
}  // namespace vermole::config

namespace vermole::shell {

// The refusal of a service call outside the permission set.
std::string not_allowed_text(std::string_view service, std::string_view op);
// The answer of a call the set allows but this shell does not offer.
std::string unsupported_text(std::string_view service, std::string_view op);
// Nothing when the set allows the call, else its refusal.
std::optional<std::string> refusal(const config::PermissionSet& permissions,
                                   std::string_view service, std::string_view op);

// The refusal of a service call whose path arguments (`path`, `defaultPath`, the `paths` of a
// join) hold NUL, as the commands refuse theirs; nothing when there is none.
std::optional<std::string> path_refusal(const nlohmann::json& args);

// Reading a service's arguments; errors name the call and the key.
Result<std::string> text_arg(const nlohmann::json& args, const char* key, std::string_view call);
std::optional<std::string> optional_text_arg(const nlohmann::json& args, const char* key);
bool bool_arg(const nlohmann::json& args, const char* key, bool fallback);

// path: join the parts (a later absolute part starts over); the folder part of a path.
Result<std::string> path_join(const nlohmann::json& parts);
Result<std::string> path_dirname(const std::string& path);

// fs: whole files as bytes, carried to the page as base64; a file over the editor's size limit is
// refused before it is read.
Result<std::string> read_file_bytes(const std::string& path);
// Replaces the file (through a link, to its target) without ever leaving it half written.
Status write_file_bytes(const std::string& path, std::string_view bytes);
Result<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

// Links handed to the system: http, https, mailto and tel only. `service` is "shell" or
// "opener" and names the refusal.
Status check_link(std::string_view url, std::string_view service);

// The services that need no window (path, fs, app, os); nothing for any other call.
std::optional<Answer> call_plain_service(std::string_view service, std::string_view op,
                                         const nlohmann::json& args,
                                         const config::AppConfig& config);

// The OS description that the page is given at document start.
nlohmann::ordered_json os_info_json();

// Answers for the native dialogs read from a JSON file instead of asking the user:
// {"open": [answer, ...], "save": [...], "message": [...]}, each kind's answers used in order,
// a kind with none left answering as cancelled. The file is read at each question; a test may
// rewrite it between questions, and each kind then starts again at its first answer. Every question
// is appended to the log, one JSON line each.
class ScriptedDialogs {
 public:
  static constexpr const char* kAnswersVariable = "VERMOLE_DIALOG_ANSWERS";
  static constexpr const char* kLogVariable = "VERMOLE_DIALOG_LOG";

  // Nothing when the answers variable is unset: the real dialogs are shown.
  static std::unique_ptr<ScriptedDialogs> from_environment();

  ScriptedDialogs(std::filesystem::path answers, std::optional<std::filesystem::path> log);
  nlohmann::json answer(const std::string& kind, const nlohmann::json& request);

 private:
  std::filesystem::path answers_;
  std::optional<std::filesystem::path> log_;
  std::mutex lock_;
  std::string seen_;
  std::map<std::string, size_t> used_;
};

// The cancelled answer of a dialog kind: null for open and save, false for a question.
nlohmann::json cancelled_dialog_answer(const std::string& kind);

}  // namespace vermole::shell
