#pragma once
// The command bridge's vocabulary: how each named command is declared, how its arguments are
// read and how it answers. The table itself is in src/main/command_table.cpp.
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai_request.h"
#include "core/app_state.h"
#include "core/events.h"
#include "core/result.h"

namespace vermole {

namespace config {
struct AppConfig;
}
namespace windows {
class WindowFactory;
}

using ordered_json = nlohmann::ordered_json;
using TextMap = std::map<std::string, std::string>;

enum class ArgType { Text, Boolean, OptionalText, OptionalTextMap, AiRequest };
// Sync: on the event-loop thread, answered before the dispatcher returns. SyncThread: the same,
// after starting a thread of its own. Task: on the task runtime, answered when done, in any
// order. InOrder: on the task runtime, but one at a time in arrival order, as synchronous
// commands are, so that file reads and writes keep their order without holding the window.
enum class RunMode { Sync, SyncThread, Task, InOrder };

struct ArgSpec {
  const char* key;
  ArgType type;
};

// Everything a command may need besides its arguments, handed in by the caller so that
// commands run the same under the shell and under tests.
struct CommandContext {
  AppState& state;
  Result<std::filesystem::path> exe_path;
  Result<std::filesystem::path> exe_dir;  // also the resource folder
  EventSink& events;
  const config::AppConfig& config;
  // Opens and closes the plot windows; null where no shell runs.
  windows::WindowFactory* window_factory = nullptr;
};

// Arguments read and checked against the command's declaration, in its order.
class ArgList {
 public:
  explicit ArgList(std::vector<nlohmann::json> values) : values_(std::move(values)) {}
  const std::string& text(size_t i) const { return values_.at(i).get_ref<const std::string&>(); }
  bool boolean(size_t i) const { return values_.at(i).get<bool>(); }
  std::optional<std::string> optional_text(size_t i) const;
  std::optional<TextMap> optional_text_map(size_t i) const;
  ai::AiRequest ai_request(size_t i) const;

 private:
  std::vector<nlohmann::json> values_;
};

struct Answer {
  bool ok = true;
  ordered_json value;  // when ok
  std::string error;   // when not

  static Answer success(ordered_json v) { return {true, std::move(v), {}}; }
  static Answer failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

using Handler = std::function<Answer(const ArgList&, CommandContext&)>;

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
  RunMode mode;
  bool page_calls;
  Handler handler;
};

using CommandTable = std::vector<CommandSpec>;

const CommandSpec* find_command(const CommandTable& table, std::string_view name);

class TaskRunner;

// Called exactly once per request: on the calling thread for synchronous commands, on a task
// worker for tasks.
using Reply = std::function<void(Answer)>;

// How the shell hands a page request to the program's commands; main supplies it.
using Dispatch = std::function<void(std::string_view name, nlohmann::json args, CommandContext& ctx,
                                    TaskRunner& tasks, Reply reply)>;

// Reads the arguments for `spec` from the request's arguments value; the first argument that
// fails gives the error text. A path argument holding NUL fails with check_path_text's text.
Result<ArgList> read_args(const CommandSpec& spec, const nlohmann::json& args);

// The JSON reader's words for a value: "integer `5`", "string \"x\"", "map", ...
std::string json_value_text(const nlohmann::json& v);
// Its words for a value of the wrong kind: "invalid type: map, expected a string".
std::string json_type_mismatch(const nlohmann::json& v, const char* expected);

// Whether an argument key names a file or folder (`path`, `filePath`, `workingDir`, ...).
bool is_path_key(std::string_view key);
// A path that holds U+0000 is refused with the system's EINVAL text before anything uses it:
// the system would read it cut at the NUL and act on another file.
Status check_path_text(std::string_view path);

// Result values to JSON: text, booleans, nothing as null, records with their keys in
// declaration order (each record supplies to_json for ordered_json), lists as arrays.
inline void to_json(ordered_json& j, const Unit&) { j = nullptr; }

template <class T>
Answer answer(Result<T> r) {
  if (!r) return Answer::failure(r.error_text());
  ordered_json j = std::move(r.value());
  return Answer::success(std::move(j));
}

}  // namespace vermole
