#pragma once
// Shared set-up for the run tests: an executable folder whose shipped runtime is the
// assembled one, the fixture scripts, and bounded waits on what the runs send.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/job_handle.h"
#include "platform/process_start.h"
#include "python/run.h"
#include "test_support.h"

namespace vermole::testing {

inline const std::filesystem::path kRunFixtures = VERMOLE_TEST_RUN_FIXTURES;
inline const std::filesystem::path kRuntime = VERMOLE_TEST_PYTHON_RUNTIME;

using namespace std::chrono_literals;

// Polls `done` every 5 ms until it holds or `limit` passes; answers whether it held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The process runs no more: gone, or a zombie left for whoever adopted it (an init that does
// not reap, as in some containers, keeps orphans as zombies for good).
inline bool pid_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}
inline bool proc_entry_gone(pid_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

// The "[DEBUG] " lines of the stdin path.
struct CapturedLog {
  std::mutex lock;
  std::vector<std::string> lines;
  DebugLog sink() {
    return [this](const std::string& line) {
      std::lock_guard g(lock);
      lines.push_back(line);
    };
  }
  bool has(const std::string& line) {
    std::lock_guard g(lock);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// One executable folder with the assembled runtime as its shipped one, and a work folder.
struct RunBench {
  RunBench() : ctx(dir.path()) {
    // As main does: a write to an ended child's stdin fails rather than ending the process.
    platform::prepare_process_signals();
    std::filesystem::create_directories(dir.path() / "resources");
    std::filesystem::create_directory_symlink(kRuntime, dir.path() / "resources/python");
    std::filesystem::create_directories(work());
  }
  std::filesystem::path work() const { return dir.path() / "work"; }

  Status run(const std::string& fixture) { return run_file((kRunFixtures / fixture).native()); }
  Status run_file(const std::string& file, std::optional<std::string> folder = std::nullopt) {
    return python::run_python_venv(ctx.state, ctx.ctx.exe_dir, ctx.events, file,
                                   folder.value_or(work().native()), python::Probe::for_this_call(),
                                   log.sink());
  }
  bool send(const std::string& line) { return python::send_stdin(ctx.state, line, log.sink()); }

  // The events so far, optionally of one run (the run's tag in the payload).
  std::vector<std::pair<std::string, EventPayload>> events(std::optional<uint64_t> run = {}) {
    std::lock_guard g(ctx.events.lock);
    std::vector<std::pair<std::string, EventPayload>> out;
    for (auto& e : ctx.events.events) {
      if (!run || e.second.value("run", uint64_t{0}) == *run) out.push_back(e);
    }
    return out;
  }
  // The run tags seen, in order of their first event.
  std::vector<uint64_t> runs() {
    std::vector<uint64_t> seen;
    for (auto& [name, p] : events()) {
      uint64_t r = p.value("run", uint64_t{0});
      if (std::find(seen.begin(), seen.end(), r) == seen.end()) seen.push_back(r);
    }
    return seen;
  }
  // The text of every output event of one kind, joined.
  std::string output(bool is_stderr = false, std::optional<uint64_t> run = {}) {
    std::string text;
    for (auto& [name, p] : events(run)) {
      if (name == "python-output" && p["is_stderr"] == is_stderr) text += p["output"];
    }
    return text;
  }
  std::optional<int> completion(std::optional<uint64_t> run = {}) {
    for (auto& [name, p] : events(run)) {
      if (name == "python-complete") return p["exit_code"].get<int>();
    }
    return std::nullopt;
  }
  std::optional<int> wait_completion(std::optional<uint64_t> run = {}) {
    wait_until([&] { return completion(run).has_value(); });
    return completion(run);
  }
  bool wait_output(const std::string& part, bool is_stderr = false) {
    return wait_until([&] { return output(is_stderr).find(part) != std::string::npos; });
  }
  // The first line of standard output as a pid, once it has come.
  pid_t wait_pid_line() {
    if (!wait_until([&] { return output().find('\n') != std::string::npos; })) return -1;
    return static_cast<pid_t>(std::stol(output()));
  }
  // Waits until the run's thread has put its stdin writer in place.
  bool wait_writer() {
    return wait_until([&] {
      std::lock_guard g(ctx.state.child_stdin->lock);
      return ctx.state.child_stdin->value != nullptr;
    });
  }
  std::shared_ptr<JobHandle> current_job() {
    std::lock_guard g(ctx.state.current_job->lock);
    return ctx.state.current_job->value;
  }

  TempDir dir;
  TestContext ctx;
  CapturedLog log;
};

}  // namespace vermole::testing
