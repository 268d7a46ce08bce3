#pragma once
// The process group of one run, owned as one: every process the run's child starts stays in
// it unless it leaves on purpose, and ending the group ends them all.
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/child_process.h"

namespace vermole {

class JobHandle {
 public:
  // Takes charge of `leader`, a child just started by spawn_child, and of its group.
  static std::shared_ptr<JobHandle> adopt(int leader);
  ~JobHandle();  // ends the group and reaps the leader
  JobHandle(const JobHandle&) = delete;
  JobHandle& operator=(const JobHandle&) = delete;

  int leader() const { return leader_; }
  // Ends every process of the group now. Harmless once the group is gone.
  void terminate();
  // Whether the leader has ended, without reaping it.
  platform::ExitCheck check_exit() const;
  // Ends the group, then reaps the leader. Only after that may its pid be given away.
  void finish();

  // Ends and reaps every group still live; the ones adopted afterwards are ended at once.
  // Called when the main loop has returned.
  static void end_all();
  // How many groups are live in this process.
  static size_t live_count();

 private:
  explicit JobHandle(int leader);
  int leader_;
  mutable std::mutex lock_;  // held while signalling and reaping, so neither meets a reused pid
  std::atomic<bool> reaped_{false};
};

}  // namespace vermole
