/*
 * Implements the stdin writer: the constructor starts a detached thread that owns the pipe and
 * waits on a shared queue, `send` appends under the lock and wakes it, and the destructor marks
 * the state stopped, drops the queue and triggers the cancel signal so a write blocked on a full
 * pipe returns. The thread holds its own pointer to the shared state, so it can outlive the writer
 * object and closes the pipe itself. Also supplies the default debug log on standard output.
 */
#include "python/run_stdin.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/system_error.h"
#include "python/run_text.h"

namespace vermole {

DebugLog stdout_debug_log() {
  return [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed per line so each debug line shows at once even when standard output is buffered.
    std::fflush(stdout);
  };
}

struct StdinWriter::Shared {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool stopped = false;
  platform::CancelSignal cancel;  // ends a write that waits on a full pipe
};

namespace {

void write_lines(std::shared_ptr<StdinWriter::Shared> shared, platform::UniqueFd pipe,
                 DebugLog log) {
  for (;;) {
    std::string line;
    {
      std::unique_lock g(shared->lock);
      shared->wake.wait(g, [&] { return shared->stopped || !shared->queue.empty(); });
      // Stopping wins over queued lines, so nothing is written after the destructor or a failed
      // write.
      if (shared->stopped) break;
      line = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    log("[DEBUG] Writing to stdin: " + python::debug_quoted(line));
    platform::WriteResult r = platform::write_all(pipe.get(), line, shared->cancel);
    // Cancelled means the destructor triggered the signal; the thread just ends.
    if (r.status == platform::WriteResult::Status::Cancelled) break;
    if (r.status == platform::WriteResult::Status::Failed) {
      log("[DEBUG] write_all error: " + platform::system_error_text(r.error));
      std::lock_guard g(shared->lock);
      // Marking stopped makes later `send` calls drop their lines instead of queuing them for a
      // thread that is gone.
      shared->stopped = true;
      shared->queue.clear();
      break;
    }
    log("[DEBUG] stdin write successful");
  }
  // Closed here, on the thread that uses it: a close from another thread could land on a
  // number already given to a new descriptor.
  pipe.reset();
}

}  // namespace

StdinWriter::StdinWriter(platform::UniqueFd pipe, DebugLog log)
    : shared_(std::make_shared<Shared>()) {
  try {
    // The thread gets its own copy of `shared_`, so the state lives until both sides are done;
    // detached, so the destructor never joins it.
    std::thread(write_lines, shared_, std::move(pipe), std::move(log)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
}

StdinWriter::~StdinWriter() {
  {
    std::lock_guard g(shared_->lock);
    shared_->stopped = true;
    shared_->queue.clear();
  }
  shared_->wake.notify_all();
  // The notify wakes a thread waiting for a line; the trigger ends one already inside `write_all`.
  shared_->cancel.trigger();
}

void StdinWriter::send(std::string bytes) {
  {
    std::lock_guard g(shared_->lock);
    if (shared_->stopped) return;
    shared_->queue.push_back(std::move(bytes));
  }
  shared_->wake.notify_one();
}

}  // namespace vermole
