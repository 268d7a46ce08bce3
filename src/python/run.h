#pragma once
// Running the learner's program under supervision: one thread per run starts the child in a
// process group of its own, streams its output as `python-output` events and ends with one
// `python-complete`; `kill_process` stops it and `send_stdin` feeds a script's input.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/events.h"
#include "core/result.h"
#include "platform/process.h"
#include "python/interpreter.h"
#include "python/run_stdin.h"

namespace vermole::python {

inline constexpr const char* kPythonStartFailureText = "Error: Python実行に失敗しました: ";
inline constexpr const char* kCommandStartFailureText = "Error: コマンド実行に失敗しました: ";
inline constexpr const char* kRunResolveFailureText = "Python解決に失敗: ";

// Exit code of a run that was stopped, could not start or could not be watched.
inline constexpr int kRunFailedExitCode = -1;

// One run as its thread needs it.
struct RunSpec {
  std::filesystem::path program;  // a bare name is looked up on PATH
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  std::vector<platform::EnvChange> env;
  bool pipe_stdin = false;  // a script run: its writer goes into `child_stdin`
  std::string start_failure_text;
};

// The changes to the inherited environment for a script run. `search_path` is the resolved
// one; a venv run keeps an inherited PYTHONPATH when there is none, a plain run removes it.
std::vector<platform::EnvChange> script_environment(const std::optional<std::string>& search_path,
                                                    bool venv_run);
// The same for a console command; `search_path` empty keeps the inherited PYTHONPATH.
std::vector<platform::EnvChange> command_environment(const std::string& search_path);

// Whether the file reads as a streamlit app ("import streamlit" or "from streamlit" anywhere).
bool is_streamlit_app(const std::filesystem::path& file);

// Clears the stop flag, makes the run the page's current one and starts its thread. Called on
// the event-loop thread.
void start_run(AppState& state, EventSink& events, RunSpec spec, DebugLog log = stdout_debug_log());

Status run_python_venv(AppState& state, const Result<std::filesystem::path>& exe_dir,
                       EventSink& events, const std::string& file_path,
                       const std::string& work_folder, const Probe& probe,
                       DebugLog log = stdout_debug_log());
Status run_python(AppState& state, const Result<std::filesystem::path>& exe_dir, EventSink& events,
                  const std::string& file_path, const std::string& working_dir, const Probe& probe);
// Stops every run started so far; answers whether a job was found in `current_job`.
bool kill_process(AppState& state);
// Hands `input` and a line feed to the latest script's writer; false when there is none.
bool send_stdin(AppState& state, const std::string& input,
                const DebugLog& log = stdout_debug_log());

// At delivery on the event-loop thread: whether a run event still concerns the page (its run
// is the current one; the virtual environment's creation always does). Takes the run's tag
// out of the payload.
bool should_deliver(const std::string& name, EventPayload& payload);

// When the main loop has returned: ends and reaps every run's processes and lets the run
// threads finish without sending anything more.
void end_all_runs();

}  // namespace vermole::python
