/*
 * Runs tasks on detached workers that share one queue, starting a new worker when a task arrives
 * and no idle worker is left to take it. TaskLane hands its runner one drain task at a time, so
 * the lane's tasks run in order.
 */
#include "core/task_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vermole {

void TaskRuntime::spawn(std::function<void()> task) {
  bool start_worker;
  {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(task));
    // Every idle worker already owes a queued task; start one more when none is free.
    start_worker = idle_ < static_cast<int>(queue_.size());
    if (!start_worker) wake_.notify_one();
  }
  if (start_worker) {
    try {
      std::thread([this] { worker(); }).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "failed to start a task worker: %s\n", e.what());
      std::abort();
    }
  }
}

void TaskLane::post(TaskRunner& runner, std::function<void()> task) {
  {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(task));
    // A drain already under way will take this task; a second one would run tasks at once.
    if (running_) return;
    running_ = true;
  }
  runner.spawn([this] { drain(); });
}

void TaskLane::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard g(lock_);
      if (queue_.empty()) {
        // Cleared under the lock that saw the queue empty, so a later post starts a fresh drain.
        running_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

int TaskRuntime::queued() {
  std::lock_guard g(lock_);
  return static_cast<int>(queue_.size());
}

void TaskRuntime::worker() {
  std::unique_lock g(lock_);
  for (;;) {
    while (queue_.empty()) {
      ++idle_;
      wake_.wait(g);
      --idle_;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked while the task runs, so spawn can keep queueing.
    g.unlock();
    task();
    g.lock();
  }
}

}  // namespace vermole
