#include "python/console_command.h"

#include <glib.h>

#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "python/interpreter.h"
#include "python/probe_text.h"
#include "python/run.h"
#include "python/venv.h"

namespace vermole::python {
namespace {

// The console's fallback when neither an environment nor the runtime is there.
constexpr const char* kBareInterpreter = "python3";

// Any of these, even inside quotes, sends a pip or python line through bash.
constexpr std::string_view kSpecialCharacters = "><|&";

// The line as bash runs it: no start-up files, so what the learner's shell profile does
// never changes what the console does.
ConsoleCommand through_bash(std::string line) {
  return {"bash", {"--noprofile", "--norc", "-c", std::move(line)}};
}

// The words of `text` as a shell splits them (quotes and backslashes); none for an empty
// text, nothing at all when its quotes do not close.
std::optional<std::vector<std::string>> shell_words(const std::string& text) {
  int argc = 0;
  char** argv = nullptr;
  GError* failure = nullptr;
  if (!g_shell_parse_argv(text.c_str(), &argc, &argv, &failure)) {
    bool empty = g_error_matches(failure, G_SHELL_ERROR, G_SHELL_ERROR_EMPTY_STRING);
    g_error_free(failure);
    if (empty) return std::vector<std::string>{};
    return std::nullopt;
  }
  std::vector<std::string> words(argv, argv + argc);
  g_strfreev(argv);
  return words;
}

// A path as one bash word, an apostrophe in it included.
std::string shell_quoted(const std::filesystem::path& path) {
  gchar* quoted = g_shell_quote(path.c_str());
  std::string text(quoted);
  g_free(quoted);
  return text;
}

// Whether `line` is `name` alone or begins with `name` and a space.
bool names(std::string_view line, const std::string& name) {
  return line == name || line.starts_with(name + " ");
}

}  // namespace

std::filesystem::path console_interpreter(const std::filesystem::path& exe_dir) {
  std::error_code ec;
  std::filesystem::path venv_python = venv_interpreter(venv_folder(exe_dir));
  if (std::filesystem::exists(venv_python, ec)) return venv_python;
  std::filesystem::path runtime = runtime_folder(exe_dir);
  if (std::filesystem::exists(runtime, ec)) return runtime_interpreter(runtime);
  return kBareInterpreter;
}

ConsoleCommand translate_console_command(const std::string& command,
                                         const std::filesystem::path& interpreter) {
  std::string_view line = trimmed(command);
  bool pip = names(line, "pip");
  bool python = names(line, "python");
  if (!pip && !python) return through_bash(command);

  std::string rest(trimmed(line.substr(pip ? 3 : 6)));
  bool special = command.find_first_of(kSpecialCharacters) != std::string::npos;
  if (special) {
    std::string bash_line = shell_quoted(interpreter) + (pip ? " -m pip" : "");
    if (!rest.empty()) bash_line += " " + rest;
    return through_bash(std::move(bash_line));
  }

  auto words = shell_words(rest);
  // Bash reports the unclosed quote in its own words.
  if (!words) return through_bash(command);
  ConsoleCommand direct{interpreter, {}};
  if (pip) direct.args = {"-m", "pip"};
  direct.args.insert(direct.args.end(), words->begin(), words->end());
  return direct;
}

Status run_command(AppState& state, const Result<std::filesystem::path>& exe_dir, EventSink& events,
                   const std::string& command, const std::string& working_dir) {
  state.stop_requested->store(false);
  if (!exe_dir) return error(exe_dir.error_text());
  std::error_code ec;
  std::filesystem::path venv = venv_folder(*exe_dir);
  std::filesystem::path runtime = runtime_folder(*exe_dir);
  if (std::filesystem::exists(venv, ec) && std::filesystem::exists(runtime, ec)) {
    repair_pyvenv_cfg(venv, runtime);
  }
  ConsoleCommand translated = translate_console_command(command, console_interpreter(*exe_dir));
  RunSpec spec;
  spec.program = std::move(translated.program);
  spec.args = std::move(translated.args);
  spec.working_dir = working_dir;
  // No PYTHONPATH of ours: the shipped runtime finds its own library, and a line that names
  // another interpreter must not be handed this one's.
  spec.env = command_environment("");
  spec.start_failure_text = kCommandStartFailureText;
  start_run(state, events, std::move(spec));
  return ok();
}

}  // namespace vermole::python
