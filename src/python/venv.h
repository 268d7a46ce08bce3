#pragma once
// The installation's one virtual environment, `.venv` beside the executable: its creation on
// a thread of its own, its removal, and the repair of its pyvenv.cfg after the installation
// has moved.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_state.h"
#include "core/events.h"
#include "core/result.h"
#include "python/interpreter.h"

namespace vermole::python {

inline constexpr const char* kVenvBusyText = "仮想環境を作成中です";

std::filesystem::path venv_folder(const std::filesystem::path& exe_dir);

// The interpreter of the current Python source and the venv beside the executable, whose
// pyvenv.cfg is first mended when the shipped runtime it names has moved.
struct VenvTarget {
  ResolvedPython resolved;
  std::filesystem::path venv;
};
Result<VenvTarget> resolve_venv_target(AppState& state,
                                       const Result<std::filesystem::path>& exe_dir,
                                       const Probe& probe);
// The environment exists when this file does.
std::filesystem::path venv_interpreter(const std::filesystem::path& venv);
std::filesystem::path venv_activate_script(const std::filesystem::path& venv);

// Points `venv`'s pyvenv.cfg at the runtime folder `runtime` when the home it records is gone.
// A file that cannot be read or written stays as it is.
void repair_pyvenv_cfg(const std::filesystem::path& venv, const std::filesystem::path& runtime);

struct VenvInfo {
  std::string python_path;
  std::string venv_path;
  bool venv_exists = false;
  std::string activate_command;
};
void to_json(nlohmann::ordered_json& j, const VenvInfo& v);

// The creation itself, run to its end on the calling thread; it reports through
// `python-output` and `python-complete`, both marked `"venv": true`.
void create_venv(EventSink& events, const std::filesystem::path& interpreter,
                 const std::filesystem::path& venv, const std::string& search_path);
// Whether a creation of `venv` is running in this process.
bool venv_creation_running(const std::filesystem::path& venv);

Status setup_venv(AppState& state, const Result<std::filesystem::path>& exe_dir, EventSink& events,
                  const Probe& probe);
Status delete_venv(const Result<std::filesystem::path>& exe_dir);
Result<std::string> get_venv_path(const Result<std::filesystem::path>& exe_dir);
Result<VenvInfo> get_venv_info(AppState& state, const Result<std::filesystem::path>& exe_dir,
                               const Probe& probe);

}  // namespace vermole::python
