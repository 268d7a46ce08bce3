#pragma once
// The shared multi-threaded runtime on which network and window commands run as tasks.
// Tasks never wait for one another: a sign-in may hold its worker for minutes, so a task
// that finds every worker busy gets a new one.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vermole {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> task) = 0;
};

// Tasks that must keep their order (writes and reads of one file): run one at a time, in the
// order handed over, on the runner's workers. An empty lane holds no worker.
class TaskLane {
 public:
  void post(TaskRunner& runner, std::function<void()> task);

 private:
  void drain();

  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

class TaskRuntime final : public TaskRunner {
 public:
  TaskRuntime() = default;
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Workers are detached and live as long as the process: tasks may outlive any owner.
  ~TaskRuntime() override = default;

  void spawn(std::function<void()> task) override;
  // Tasks handed over and not yet taken by a worker.
  int queued();

 private:
  void worker();

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;
};

}  // namespace vermole
