// The supervisors' wait on a child: a pause that the child's end cuts short, and that lasts
// its whole length while the child lives.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>

#include "platform/child_process.h"
#include "platform/job_handle.h"

namespace vermole::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A child that sleeps for a minute, in a group of its own that the handle ends and reaps.
std::shared_ptr<JobHandle> start_sleeper(int& pid) {
  ChildSpec spec;
  spec.program = "sleep";
  spec.args = {"60"};
  SpawnOutcome started = spawn_child(spec);
  if (!started.child) return nullptr;
  pid = started.child->pid;
  return JobHandle::adopt(pid);
}

TEST(ChildWatch, APauseWithoutDescriptorsEndsWhenTheChildDoes) {
  int pid = -1;
  auto job = start_sleeper(pid);
  ASSERT_NE(job, nullptr);
  ChildWatch watch(pid);
  if (!watch.sees_exit()) GTEST_SKIP() << "this system cannot watch a child's end";
  job->terminate();
  auto start = Clock::now();
  watch.wait({}, 60s);
  // Well short of the minute: the end woke it, whatever the machine's load.
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_EQ(check_exit(pid).state, ExitCheck::State::Exited);
  job->finish();
}

TEST(ChildWatch, APauseLastsItsLengthWhileTheChildLives) {
  int pid = -1;
  auto job = start_sleeper(pid);
  ASSERT_NE(job, nullptr);
  ChildWatch watch(pid);
  auto start = Clock::now();
  watch.wait({}, 100ms);
  // A pause that ended at once would have the supervisor read a flood in crumbs.
  EXPECT_GE(Clock::now() - start, 90ms);
  EXPECT_EQ(check_exit(pid).state, ExitCheck::State::Running);
  job->finish();
}

}  // namespace
}  // namespace vermole::platform
