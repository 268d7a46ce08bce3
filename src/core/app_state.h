#pragma once
// The one process-wide state record, created before any window and kept until the end.
// Each slot has its own lock and no code holds two of them at once.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/directory_watcher.h"

namespace vermole {

class JobHandle;    // the process group of the running run
class StdinWriter;  // the writer of the latest script's stdin

template <class T>
struct Locked {
  std::mutex lock;
  T value{};
};

struct AppState {
  Locked<std::string> python_source{.value = "bundled"};
  // Shared: a run thread holds a second reference to these.
  std::shared_ptr<Locked<std::shared_ptr<JobHandle>>> current_job =
      std::make_shared<Locked<std::shared_ptr<JobHandle>>>();
  std::shared_ptr<std::atomic<bool>> stop_requested = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Locked<std::shared_ptr<StdinWriter>>> child_stdin =
      std::make_shared<Locked<std::shared_ptr<StdinWriter>>>();
  Locked<std::unique_ptr<platform::DirectoryWatcher>> folder_watcher;
};

}  // namespace vermole
