/*
 * Runs the configuration builder on one dedicated pthread with an 8 MiB stack and joins it; a Job
 * on the caller's stack carries the builder in and the result out, so the join must come before
 * the return.
 */
#include "main/config_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace vermole {
namespace {

constexpr size_t kStackSize = 8 * 1024 * 1024;

struct Job {
  const std::function<config::AppConfig()>* build;
  std::optional<config::AppConfig> result;
};

void* run(void* p) {
  auto* job = static_cast<Job*>(p);
  try {
    job->result = (*job->build)();
  } catch (...) {
    // Leaves the result empty: the caller reports the failure.
  }
  return nullptr;
}

}  // namespace

std::optional<config::AppConfig> build_config_on_thread(
    const std::function<config::AppConfig()>& build) {
  Job job{&build, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  // Short-circuits: a failed attribute step skips pthread_create, and any failure aborts.
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, kStackSize) == 0 &&
                 pthread_create(&thread, &attr, run, &job) == 0;
  if (!started) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace vermole
