#include "platform/job_handle.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace vermole {
namespace {

std::mutex live_lock;
std::vector<JobHandle*> live;
bool all_ended = false;

}  // namespace

JobHandle::JobHandle(int leader) : leader_(leader) {}

std::shared_ptr<JobHandle> JobHandle::adopt(int leader) {
  std::shared_ptr<JobHandle> job(new JobHandle(leader));
  bool late;
  {
    std::lock_guard g(live_lock);
    live.push_back(job.get());
    late = all_ended;
  }
  if (late) job->terminate();
  return job;
}

JobHandle::~JobHandle() {
  {
    std::lock_guard g(live_lock);
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
  }
  finish();
}

void JobHandle::terminate() {
  std::lock_guard g(lock_);
  // Once the leader is reaped its number may name another group; while it is a zombie, or
  // while any member lives, the number is still ours.
  if (!reaped_) ::kill(-leader_, SIGKILL);
}

platform::ExitCheck JobHandle::check_exit() const {
  if (reaped_) return {platform::ExitCheck::State::Failed, -1, ECHILD};
  return platform::check_exit(leader_);
}

void JobHandle::finish() {
  terminate();
  // Only this pid is waited for, never any child: the web engine's helpers are ours too.
  for (;;) {
    {
      std::lock_guard g(lock_);
      if (reaped_) return;
      int status;
      pid_t r = ::waitpid(leader_, &status, WNOHANG);
      if (r == leader_ || (r < 0 && errno != EINTR)) {
        reaped_ = true;
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void JobHandle::end_all() {
  std::lock_guard g(live_lock);
  all_ended = true;
  for (JobHandle* job : live) job->finish();
}

size_t JobHandle::live_count() {
  std::lock_guard g(live_lock);
  return live.size();
}

}  // namespace vermole
