#pragma once
// A line typed into the console, as a program and its arguments: pip and python lines run
// the environment's interpreter directly, everything else runs in bash.
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/events.h"
#include "core/result.h"

namespace vermole::python {

struct ConsoleCommand {
  std::filesystem::path program;  // a bare name is looked up on PATH
  std::vector<std::string> args;
  bool operator==(const ConsoleCommand&) const = default;
};

// The interpreter of console lines, whatever the Python source setting says: the virtual
// environment's, else the shipped runtime's when its folder exists, else "python3" from PATH
// (Debian has no "python" by default).
std::filesystem::path console_interpreter(const std::filesystem::path& exe_dir);

// Translates `command` as typed; `interpreter` takes the place of a leading "pip" or "python".
ConsoleCommand translate_console_command(const std::string& command,
                                         const std::filesystem::path& interpreter);

// Starts `command` in `working_dir` as a run without standard input; fails only when the
// executable's folder is unknown.
Status run_command(AppState& state, const Result<std::filesystem::path>& exe_dir, EventSink& events,
                   const std::string& command, const std::string& working_dir);

}  // namespace vermole::python
