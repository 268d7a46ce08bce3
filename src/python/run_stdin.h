#pragma once
// The writer of one script's standard input: lines queue up and a thread of its own writes
// them in order, so the event-loop thread never waits for the child to read.
#include <functional>
#include <memory>
#include <string>

#include "platform/child_process.h"

namespace vermole {

// Where the stdin path writes its "[DEBUG] " lines (one line per call, no line feed).
using DebugLog = std::function<void(const std::string&)>;
// The application's standard output.
DebugLog stdout_debug_log();

class StdinWriter {
 public:
  StdinWriter(platform::UniqueFd pipe, DebugLog log);
  // Stops the writer: what is queued is dropped and its thread closes the pipe.
  ~StdinWriter();
  StdinWriter(const StdinWriter&) = delete;
  StdinWriter& operator=(const StdinWriter&) = delete;

  // Queues `bytes`; never waits.
  void send(std::string bytes);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vermole
