/*
 * Picks the interpreter for a Python source setting, keeps that setting under its lock, and asks
 * interpreters for their version. A Probe carries the search list and one deadline made per
 * command call. Every `--version` run in that call checks the Probe and passes its deadline to
 * run_and_capture, so together they cannot outlast the budget. The shipped runtime is resolved
 * without running anything; the system interpreter is the first search-list match that answers
 * like Python.
 */
#include "python/interpreter.h"

#include <mutex>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "python/probe_text.h"
#include "python/venv.h"

namespace vermole::python {
namespace {

// A candidate whose version text does not begin with this is passed over, so a program called
// python3 that prints something else is never picked.
constexpr std::string_view kVersionPrefix = "Python ";

// The names tried on the search list, in order.
constexpr const char* kSystemNames[] = {"python3", "python"};

// Standard output, or standard error when the output is empty; decoded and trimmed.
std::string version_text(const platform::Captured& c) {
  // Standard error is used only when the output is blank after trimming: out "\n" and err "Python
  // 2.7.18\n" give "Python 2.7.18".
  std::string out = lossy_utf8(c.out);
  std::string_view text = trimmed(out);
  if (!text.empty()) return std::string(text);
  std::string err = lossy_utf8(c.err);
  return std::string(trimmed(err));
}

// The only argument is `--version`, and the deadline is the shared one, so each run gets only what
// is left of the budget.
platform::Captured run_version(const std::filesystem::path& program,
                               const std::vector<platform::EnvChange>& env, const Probe& probe) {
  return platform::run_and_capture(program, {"--version"}, env, probe.deadline);
}

}  // namespace

Probe Probe::for_this_call(std::chrono::milliseconds budget) {
  // Counted from now: with the default, every probe of this call must end within 10000 ms.
  return Probe{platform::search_path_variable(), std::chrono::steady_clock::now() + budget};
}

// With `>=` a deadline equal to now counts as passed; kNoDeadline never does.
bool Probe::out_of_time() const { return std::chrono::steady_clock::now() >= deadline; }

std::filesystem::path runtime_folder(const std::filesystem::path& resource_dir) {
  return resource_dir / "resources" / "python";
}

std::filesystem::path runtime_interpreter(const std::filesystem::path& runtime) {
  return runtime / "bin" / "python3";
}

Result<ResolvedPython> resolve_python(const std::string& source,
                                      const Result<std::filesystem::path>& resource_dir,
                                      const Probe& probe) {
  if (source == "bundled") {
    if (!resource_dir) return error(kNoBundledPythonText);
    std::filesystem::path runtime = runtime_folder(*resource_dir);
    // Not looked for here: a missing interpreter shows when something is started from it.
    return ResolvedPython{runtime_interpreter(runtime), std::nullopt, runtime};
  }
  // python3 matches are all tried before any python match, each in search-list order.
  for (const char* name : kSystemNames) {
    for (const std::filesystem::path& candidate :
         platform::find_in_search_path(name, probe.search_path)) {
      // Checked before each candidate, so a spent budget ends the search with the not-found error
      // instead of starting another run.
      if (probe.out_of_time()) return error(kNoSystemPythonText);
      platform::Captured c = run_version(candidate, {}, probe);
      // A timeout means the shared budget is gone, so no later candidate could be asked in time.
      if (c.outcome == platform::Captured::Outcome::TimedOut) return error(kNoSystemPythonText);
      // NotStarted or WaitFailed skips only this candidate.
      if (c.outcome != platform::Captured::Outcome::Exited) continue;
      if (version_text(c).starts_with(kVersionPrefix)) {
        return ResolvedPython{candidate, std::nullopt, std::nullopt};
      }
    }
  }
  return error(kNoSystemPythonText);
}

std::string current_source(AppState& state) {
  std::lock_guard g(state.python_source.lock);
  return state.python_source.value;
}

Status set_python_source(AppState& state, const std::string& source) {
  // Checked before the lock is taken; a rejected value leaves the stored one unchanged.
  if (source != "bundled" && source != "system") {
    return error("Invalid python_source value: " + source);
  }
  std::lock_guard g(state.python_source.lock);
  state.python_source.value = source;
  return ok();
}

Result<std::string> get_bundled_python_path(AppState& state,
                                            const Result<std::filesystem::path>& resource_dir,
                                            const Probe& probe) {
  // Answers the executable of whichever source is current, the system one included.
  auto resolved = resolve_python(current_source(state), resource_dir, probe);
  if (!resolved) return error(resolved.error_text());
  return page_text(resolved->executable);
}

Result<std::string> get_python_version(const std::optional<std::string>& source, AppState& state,
                                       const Result<std::filesystem::path>& exe_dir,
                                       const Probe& probe) {
  // An explicit source is used for this call only; the stored setting is not changed.
  std::string chosen = source ? *source : current_source(state);
  auto resolved = resolve_python(chosen, exe_dir, probe);
  if (!resolved) return error(resolved.error_text());

  std::vector<std::filesystem::path> entries;
  if (chosen == "bundled") {
    if (!exe_dir) return error(exe_dir.error_text());
    std::filesystem::path venv = venv_folder(*exe_dir);
    std::error_code ec;
    if (std::filesystem::is_directory(venv, ec)) {
      // The venv's pyvenv.cfg is repaired against the runtime folder before its interpreter is
      // asked.
      if (resolved->home) repair_pyvenv_cfg(venv, *resolved->home);
      if (std::filesystem::exists(venv_interpreter(venv), ec)) {
        entries.push_back(venv_interpreter(venv));
      }
    }
  }
  // The resolved interpreter is always asked last; for "bundled" the venv's interpreter comes
  // first.
  entries.push_back(resolved->executable);

  std::vector<platform::EnvChange> env{{"PYTHONNOUSERSITE", "1"}, {"PYTHONHOME", std::nullopt}};
  // A nullopt search path removes PYTHONPATH rather than leaving the inherited one.
  env.push_back({"PYTHONPATH", resolved->search_path});

  // Names every entry asked, comma-separated, for the error text.
  std::string tried;
  for (const std::filesystem::path& entry : entries) {
    if (probe.out_of_time()) break;
    if (!tried.empty()) tried += ", ";
    tried += page_text(entry);
    platform::Captured c = run_version(entry, env, probe);
    // Out of time: nothing further is asked.
    if (c.outcome == platform::Captured::Outcome::TimedOut) break;
    if (c.outcome != platform::Captured::Outcome::Exited) continue;
    std::string text = version_text(c);
    // "Python 3.12.1" gives "3.12.1".
    if (text.starts_with(kVersionPrefix)) return text.substr(kVersionPrefix.size());
    // A venv whose base interpreter is gone says so instead of a version.
    if (text.empty() || text.find("Unable to create process") != std::string::npos) continue;
    // Any other non-empty text is answered as it stands.
    return text;
  }
  return error("Pythonバージョンの取得に失敗 (tried: " + tried + ")");
}

}  // namespace vermole::python
