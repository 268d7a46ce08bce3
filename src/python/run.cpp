#include "python/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/job_handle.h"
#include "platform/system_error.h"
#include "python/run_text.h"
#include "python/venv.h"

namespace vermole::python {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;
// While output keeps coming, the pipes are read once per pause, so a flood goes out in events
// of many lines; after a poll that found nothing the thread waits for output or the child's
// end and reads at once, so the first line after a quiet spell is not held back.
constexpr auto kPollPause = 10ms;
// The longest quiet wait where the child's end wakes the thread; where it cannot, the pause.
constexpr auto kQuietWait = 100ms;
// What one poll takes from a pipe at most, in events of kMaxEventBytes: a flood is read as
// fast as it is written, and the other pipe and the exit are still looked at in between.
constexpr size_t kMaxPollBytes = 1u << 20;
// After the leader's exit: what waits is read without pausing, within these bounds, so a
// background process that keeps writing cannot hold the completion back.
constexpr size_t kDrainBytesPerPipe = 1u << 20;
constexpr auto kDrainTime = 200ms;
constexpr auto kEndWait = 1s;

// Runs are numbered as they start. The page's current run is changed only on the event-loop
// thread; 0 is none. A stop ends every run numbered up to `stop_horizon`, so a run started
// after the stop is never ended by it, whatever the order the threads see things in.
std::atomic<uint64_t> last_run{0};
std::atomic<uint64_t> current_run{0};
std::atomic<uint64_t> stop_horizon{0};

// Run threads still going, and whether the application is ending.
std::mutex threads_lock;
std::condition_variable threads_done;
size_t running_threads = 0;
std::atomic<bool> closing{false};

bool is_stopped(uint64_t run) { return run <= stop_horizon.load(); }

class RunEvents {
 public:
  RunEvents(EventSink& sink, uint64_t run) : sink_(sink), run_(run) {}
  void output(const std::string& text, bool is_stderr) {
    for (const std::string& piece : split_text(text)) {
      send("python-output", {{"output", piece}, {"is_stderr", is_stderr}, {"run", run_}});
    }
  }
  void complete(int exit_code) {
    send("python-complete", {{"exit_code", exit_code}, {"run", run_}});
  }

 private:
  void send(const std::string& name, const EventPayload& payload) {
    // Once the application ends, its event sink is going away.
    // Whether it still concerns the page is decided at delivery, where the current run is
    // known; the check takes the run's tag out then.
    if (!closing) {
      sink_.emit_checked(name, payload,
                         [name](EventPayload& p) { return should_deliver(name, p); });
    }
  }
  EventSink& sink_;
  uint64_t run_;
};

struct OutputPipe {
  platform::UniqueFd fd;
  bool is_stderr;
  Utf8Stream decoder;
  bool open() const { return fd.valid(); }
};

// Reads what one pipe has, up to kMaxEventBytes, and sends it as one event; answers the bytes
// read. While reads fill the buffer it reads on without the poll's pause.
size_t pump_event(OutputPipe& pipe, RunEvents& events, char* buffer) {
  std::string bytes;
  for (bool more = true; more && bytes.size() < kMaxEventBytes;) {
    platform::ReadResult r = platform::read_available(pipe.fd.get(), buffer, kReadChunk);
    switch (r.status) {
      case platform::ReadStatus::Data:
        bytes.append(buffer, r.size);
        more = r.size == kReadChunk;
        break;
      case platform::ReadStatus::Nothing:
        more = false;
        break;
      case platform::ReadStatus::Closed:
      case platform::ReadStatus::Error:
        pipe.fd.reset();
        more = false;
        break;
    }
  }
  if (!bytes.empty()) {
    std::string text = pipe.decoder.push(bytes);
    if (!text.empty()) events.output(text, pipe.is_stderr);
  }
  return bytes.size();
}

// Reads what one pipe has, up to kMaxPollBytes, in events of at most kMaxEventBytes each, so
// a fast writer is not held to one event per poll; answers the bytes read.
size_t pump(OutputPipe& pipe, RunEvents& events, char* buffer) {
  size_t total = 0;
  for (;;) {
    size_t n = pump_event(pipe, events, buffer);
    total += n;
    if (n < kMaxEventBytes || total >= kMaxPollBytes || !pipe.open()) return total;
  }
}

void drain(OutputPipe* pipes[2], RunEvents& events, char* buffer) {
  Clock::time_point until = Clock::now() + kDrainTime;
  size_t taken[2] = {0, 0};
  for (bool more = true; more && Clock::now() < until;) {
    more = false;
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]->open() || taken[i] >= kDrainBytesPerPipe) continue;
      size_t n = pump(*pipes[i], events, buffer);
      taken[i] += n;
      more = more || n > 0;
    }
  }
}

class ThreadCount {
 public:
  ThreadCount() {
    std::lock_guard g(threads_lock);
    ++running_threads;
  }
  ~ThreadCount() {
    std::lock_guard g(threads_lock);
    --running_threads;
    threads_done.notify_all();
  }
};

using JobSlot = std::shared_ptr<Locked<std::shared_ptr<JobHandle>>>;
using WriterSlot = std::shared_ptr<Locked<std::shared_ptr<StdinWriter>>>;

// The run thread. It starts the child itself and outlives it: the child's death signal
// follows the thread that started it.
void supervise(uint64_t run, RunSpec spec, EventSink& sink, JobSlot job_slot,
               WriterSlot writer_slot, DebugLog log) {
  ThreadCount counted;
  RunEvents events(sink, run);
  platform::ChildSpec child_spec{spec.program,
                                 spec.args,
                                 spec.env,
                                 spec.working_dir,
                                 spec.pipe_stdin,
                                 /*die_with_thread=*/true,
                                 /*nonblocking_reads=*/true};
  platform::SpawnOutcome started = platform::spawn_child(child_spec);
  if (!started.child) {
    events.output(spec.start_failure_text + platform::system_error_text(started.error) + "\n",
                  true);
    events.complete(kRunFailedExitCode);
    return;
  }
  platform::Child& child = *started.child;
  std::shared_ptr<JobHandle> job = JobHandle::adopt(child.pid);

  if (spec.pipe_stdin) {
    log(std::string("[DEBUG] stdin taken: ") + (child.stdin_write.valid() ? "true" : "false"));
    if (child.stdin_write.valid()) {
      auto writer = std::make_shared<StdinWriter>(std::move(child.stdin_write), log);
      std::shared_ptr<StdinWriter> previous;
      {
        std::lock_guard g(writer_slot->lock);
        previous = std::exchange(writer_slot->value, writer);
      }
    }
  }
  {
    std::shared_ptr<JobHandle> previous;
    std::lock_guard g(job_slot->lock);
    previous = std::exchange(job_slot->value, job);
  }

  OutputPipe out{std::move(child.stdout_read), false, {}};
  OutputPipe err{std::move(child.stderr_read), true, {}};
  OutputPipe* pipes[2] = {&out, &err};
  char buffer[kReadChunk];
  int exit_code = kRunFailedExitCode;

  if (!is_stopped(run)) {
    platform::ChildWatch watch(child.pid);
    const auto quiet_wait = watch.sees_exit() ? std::chrono::milliseconds(kQuietWait)
                                              : std::chrono::milliseconds(kPollPause);
    for (;;) {
      size_t got = 0;
      for (OutputPipe* p : pipes) {
        if (p->open()) got += pump(*p, events, buffer);
      }
      platform::ExitCheck c = job->check_exit();
      if (c.state == platform::ExitCheck::State::Failed) break;
      if (c.state == platform::ExitCheck::State::Exited) {
        exit_code = c.exit_code;
        drain(pipes, events, buffer);
        break;
      }
      // The pauses watch the child alone: its end (a stop's kill, say) cuts them short, so the
      // run is reaped and completed at once rather than a pause later.
      if (got > 0) {
        watch.wait({}, kPollPause);
      } else {
        watch.wait({out.fd.get(), err.fd.get()}, quiet_wait);
        // The pipes are read a pause after output came, not at once: a script's writes in a burst
        // (a print's text and its line break, then a line on the other stream) are read
        // together and keep their order across the two pipes as far as they can be told.
        if (job->check_exit().state == platform::ExitCheck::State::Running) {
          watch.wait({}, kPollPause);
        }
      }
      if (is_stopped(run)) break;
    }
  }
  // A stop whose kill the thread saw as the leader's end is still a stop.
  if (is_stopped(run)) exit_code = kRunFailedExitCode;

  {
    std::lock_guard g(job_slot->lock);
    // Only its own job: the slot may already hold the next run's.
    if (job_slot->value == job) job_slot->value.reset();
  }
  for (OutputPipe* p : pipes) {
    std::string rest = p->decoder.finish();
    if (!rest.empty()) events.output(rest, p->is_stderr);
  }
  events.complete(exit_code);
  out.fd.reset();
  err.fd.reset();
  job->finish();
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<platform::EnvChange> script_environment(const std::optional<std::string>& search_path,
                                                    bool venv_run) {
  std::vector<platform::EnvChange> env{{"PYTHONUNBUFFERED", "1"},
                                       {"PYTHONIOENCODING", "utf-8"},
                                       {"PYTHONNOUSERSITE", "1"},
                                       {"PYTHONHOME", std::nullopt},
                                       {"MPLBACKEND", "TkAgg"}};
  if (venv_run) {
    if (search_path && !search_path->empty()) env.push_back({"PYTHONPATH", *search_path});
  } else {
    env.push_back({"PYTHONPATH", search_path});
  }
  return env;
}

std::vector<platform::EnvChange> command_environment(const std::string& search_path) {
  std::vector<platform::EnvChange> env{{"PYTHONUNBUFFERED", "1"},
                                       {"PYTHONIOENCODING", "utf-8"},
                                       {"PYTHONNOUSERSITE", "1"},
                                       {"PYTHONHOME", std::nullopt},
                                       {"PIP_PROGRESS_BAR", "on"}};
  if (!search_path.empty()) env.push_back({"PYTHONPATH", search_path});
  return env;
}

bool is_streamlit_app(const std::filesystem::path& file) {
  std::string text = read_text(file);
  return text.find("import streamlit") != std::string::npos ||
         text.find("from streamlit") != std::string::npos;
}

void start_run(AppState& state, EventSink& events, RunSpec spec, DebugLog log) {
  state.stop_requested->store(false);
  uint64_t run = ++last_run;
  current_run = run;
  try {
    std::thread(supervise, run, std::move(spec), std::ref(events), state.current_job,
                state.child_stdin, std::move(log))
        .detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

Status run_python_venv(AppState& state, const Result<std::filesystem::path>& exe_dir,
                       EventSink& events, const std::string& file_path,
                       const std::string& work_folder, const Probe& probe, DebugLog log) {
  state.stop_requested->store(false);
  auto target = resolve_venv_target(state, exe_dir, probe);
  if (!target) return error(target.error_text());
  const ResolvedPython* resolved = &target->resolved;
  const std::filesystem::path& venv = target->venv;
  std::error_code ec;
  RunSpec spec;
  std::filesystem::path venv_python = venv_interpreter(venv);
  spec.program = std::filesystem::exists(venv_python, ec) ? venv_python : resolved->executable;
  if (is_streamlit_app(file_path)) {
    spec.args = {"-m", "streamlit", "run", file_path, "--server.headless", "true"};
  } else {
    spec.args = {file_path};
  }
  spec.working_dir = work_folder;
  spec.env = script_environment(resolved->search_path, true);
  spec.pipe_stdin = true;
  spec.start_failure_text = kPythonStartFailureText;
  start_run(state, events, std::move(spec), std::move(log));
  return ok();
}

Status run_python(AppState& state, const Result<std::filesystem::path>& exe_dir, EventSink& events,
                  const std::string& file_path, const std::string& working_dir,
                  const Probe& probe) {
  state.stop_requested->store(false);
  auto resolved = resolve_python(current_source(state), exe_dir, probe);
  if (!resolved) return error(kRunResolveFailureText + resolved.error_text());
  RunSpec spec;
  spec.program = resolved->executable;
  spec.args = {"-u", file_path};
  spec.working_dir = working_dir;
  spec.env = script_environment(resolved->search_path, false);
  spec.start_failure_text = kPythonStartFailureText;
  start_run(state, events, std::move(spec));
  return ok();
}

bool kill_process(AppState& state) {
  state.stop_requested->store(true);
  // Before the kill, so the run thread that sees its child die knows it was stopped.
  stop_horizon = last_run.load();
  current_run = 0;
  std::shared_ptr<JobHandle> job;
  {
    std::lock_guard g(state.current_job->lock);
    job = std::move(state.current_job->value);
    state.current_job->value.reset();
  }
  if (!job) return false;
  job->terminate();
  return true;
}

bool send_stdin(AppState& state, const std::string& input, const DebugLog& log) {
  log("[DEBUG] send_stdin called with input: " + debug_quoted(input));
  std::lock_guard g(state.child_stdin->lock);
  if (!state.child_stdin->value) {
    log("[DEBUG] stdin is None!");
    return false;
  }
  state.child_stdin->value->send(input + "\n");
  return true;
}

bool should_deliver(const std::string& name, EventPayload& payload) {
  if (name != "python-output" && name != "python-complete") return true;
  if (!payload.is_object() || payload.contains("venv")) return true;
  auto tag = payload.find("run");
  if (tag == payload.end()) return true;
  uint64_t run = tag->is_number_unsigned() ? tag->get<uint64_t>() : 0;
  payload.erase(tag);
  return run != 0 && run == current_run.load();
}

void end_all_runs() {
  closing = true;
  JobHandle::end_all();
  std::unique_lock g(threads_lock);
  threads_done.wait_for(g, kEndWait, [] { return running_threads == 0; });
}

}  // namespace vermole::python
