#pragma once
// Which Python interpreter runs the learner's code: the runtime shipped in
// `resources/python` ("bundled") or one found on the machine ("system").
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.h"
#include "core/result.h"
#include "platform/process.h"

namespace vermole::python {

inline constexpr const char* kNoBundledPythonText = "同梱Pythonが見つかりません";
inline constexpr const char* kNoSystemPythonText =
    "システムにPythonが見つかりません。Pythonをインストールしてください。";

// Every probe a command starts shares one budget: a shim that hangs must not freeze the
// window that waits for the answer.
inline constexpr std::chrono::milliseconds kProbeBudget{10000};

// What probes of the machine may use: the program search list they walk and their deadline.
struct Probe {
  std::string search_path;
  platform::Deadline deadline = platform::kNoDeadline;

  // This process's PATH and a fresh budget; made once per command call.
  static Probe for_this_call(std::chrono::milliseconds budget = kProbeBudget);
  bool out_of_time() const;
};

struct ResolvedPython {
  std::filesystem::path executable;
  // A PYTHONPATH for the interpreter. The shipped runtime finds its library from its
  // binary's folder, and a PYTHONPATH naming it would break other interpreters that inherit
  // it, so this stays absent.
  std::optional<std::string> search_path;
  std::optional<std::filesystem::path> home;  // the runtime folder, for the shipped runtime
};

// `resources/python` in the resource folder.
std::filesystem::path runtime_folder(const std::filesystem::path& resource_dir);
// The runtime's interpreter inside a runtime folder.
std::filesystem::path runtime_interpreter(const std::filesystem::path& runtime);

// "bundled" (exactly) names the shipped runtime; any other text probes the machine.
Result<ResolvedPython> resolve_python(const std::string& source,
                                      const Result<std::filesystem::path>& resource_dir,
                                      const Probe& probe);

// A copy of the current Python source; the lock is let go at once.
std::string current_source(AppState& state);

Status set_python_source(AppState& state, const std::string& source);
Result<std::string> get_bundled_python_path(AppState& state,
                                            const Result<std::filesystem::path>& resource_dir,
                                            const Probe& probe);
// The version of the interpreter `source` (or the current source) would run: the virtual
// environment's first for the shipped runtime, then the resolved one.
Result<std::string> get_python_version(const std::optional<std::string>& source, AppState& state,
                                       const Result<std::filesystem::path>& exe_dir,
                                       const Probe& probe);

}  // namespace vermole::python
