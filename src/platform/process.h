#pragma once
// Short-lived helper processes whose whole output is wanted: interpreter probes, version
// queries, the creation of the virtual environment.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vermole::platform {

// One change to the inherited environment: the variable set to `value`, or removed when
// there is none.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

struct Captured {
  enum class Outcome {
    Exited,      // ran to its end; `exit_code` holds how
    NotStarted,  // could not be started; `error` holds the errno
    TimedOut,    // still running at the deadline; its process group was killed and reaped
    WaitFailed,  // its end could not be learnt; `error` holds the errno
  };
  Outcome outcome = Outcome::NotStarted;
  int exit_code = -1;  // the exit status, or 128 + the signal that ended it
  int error = 0;
  std::string out;  // everything written to standard output, as bytes
  std::string err;  // the same for standard error
};

// Runs `program` with `args` (not searched for on PATH), standard input from the null device,
// in a process group of its own, and collects both outputs until it ends or `deadline` passes.
Captured run_and_capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<EnvChange>& env = {}, Deadline deadline = kNoDeadline);

// The program search list of this process's environment (PATH), empty when unset.
std::string search_path_variable();

// Every executable regular file called `name` in the absolute entries of the search list
// `path_list`, in order and with duplicates kept. Empty and relative entries are skipped, so
// nothing in the current folder is ever picked.
std::vector<std::filesystem::path> find_in_search_path(std::string_view name,
                                                       std::string_view path_list);

}  // namespace vermole::platform
