// Throughput of a run's output through the real run machinery and main-thread delivery (a
// GLib main loop, as the shell's, without a web view), then how quickly a stop completes.
//   bench_run_output            (build it, then run it by hand)
#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "platform/job_handle.h"
#include "platform/process_start.h"
#include "python/run.h"

namespace {

using namespace vermole;
using Clock = std::chrono::steady_clock;

// Delivery as the shell does it: queued from any thread onto the main loop, filtered there.
class MainLoopDelivery : public EventSink {
 public:
  // Runs on whatever thread the run machinery emits from, so the completion time and count are
  // taken under the lock at emit time, before queuing, and a stop is timed to the moment its
  // completion is emitted rather than to when the main loop reaches it.
  void emit(const std::string& name, const EventPayload& payload) override {
    if (name == "python-complete") {
      std::lock_guard g(lock);
      completed_at = Clock::now();
      completions++;
    }
    // Each event is copied to the heap for the main loop; the destroy notify passed last frees it
    // once the idle callback has run and returned G_SOURCE_REMOVE.
    auto* item = new std::pair<std::string, vermole::EventPayload>(name, payload);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* e = static_cast<std::pair<std::string, vermole::EventPayload>*>(p);
          auto* self = instance;
          // Only output that the shell's own filter lets through is counted, so the rates measure
          // what reaches the main thread, not what the process writes.
          if (python::should_deliver(e->first, e->second) && e->first == "python-output") {
            self->bytes += e->second["output"].get_ref<const std::string&>().size();
            self->events++;
          }
          return G_SOURCE_REMOVE;
        },
        item,
        [](gpointer p) { delete static_cast<std::pair<std::string, vermole::EventPayload>*>(p); });
  }
  // The idle callback is a captureless lambda and its data slot already carries the event, so the
  // sink is reached through this static, which main sets before the first run.
  static inline MainLoopDelivery* instance = nullptr;
  size_t bytes = 0, events = 0;  // main thread only
  std::mutex lock;
  Clock::time_point completed_at;
  int completions = 0;
};

// Busy-waits for the span while dispatching pending main-loop sources without blocking; this
// dispatching is what counts the queued events.
void spin_for(std::chrono::milliseconds d) {
  auto until = Clock::now() + d;
  while (Clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

int main() {
  platform::prepare_process_signals();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the writable buffer of tmpl is
  // passed.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vermole-bench-XXXXXX").string();
  std::filesystem::path dir = mkdtemp(tmpl.data());
  std::filesystem::create_directories(dir / "resources");
  std::filesystem::create_directory_symlink(VERMOLE_BENCH_PYTHON_RUNTIME, dir / "resources/python");
  std::filesystem::path script = dir / "flood.py";
  // Each written line is 100 bytes (99 'x' plus a newline) and the loop never ends, so the process
  // writes output until it is killed.
  std::ofstream(script)
      << "import sys\nline = 'x' * 99 + '\\n'\nwhile True:\n    sys.stdout.write(line)\n";

  AppState state;
  MainLoopDelivery sink;
  MainLoopDelivery::instance = &sink;
  auto start = [&] {
    auto r = python::run_python_venv(state, dir, sink, script.native(), dir.native(),
                                     python::Probe::for_this_call(), [](const std::string&) {});
    if (!r) std::fprintf(stderr, "start failed: %s\n", r.error_text().c_str());
  };
  // Completions are counted across all runs, so n is a running total: 1 after the flood, 2 + i for
  // the stop in iteration i.
  auto wait_completions = [&](int n) {
    for (;;) {
      {
        std::lock_guard g(sink.lock);
        if (sink.completions >= n) return;
      }
      g_main_context_iteration(nullptr, FALSE);
    }
  };

  start();
  spin_for(std::chrono::milliseconds(300));  // the interpreter's start-up is not output
  // The counters only grow, so the rate comes from differences against this snapshot taken after
  // start-up.
  size_t bytes0 = sink.bytes, events0 = sink.events;
  auto t0 = Clock::now();
  spin_for(std::chrono::seconds(5));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  size_t bytes = sink.bytes - bytes0, events = sink.events - events0;
  python::kill_process(state);
  wait_completions(1);
  std::printf("flood: %.3f MB/s, %.0f events/s delivered (%zu bytes in %.1f s)\n",
              bytes / secs / 1e6, events / secs, bytes, secs);

  std::vector<double> stops;
  for (int i = 0; i < 20; ++i) {
    start();
    spin_for(std::chrono::milliseconds(200));
    auto asked = Clock::now();
    python::kill_process(state);
    // For i = 0 this waits for a second completion in all, the flood's being the first.
    wait_completions(2 + i);
    std::lock_guard g(sink.lock);
    stops.push_back(std::chrono::duration<double, std::milli>(sink.completed_at - asked).count());
  }
  std::sort(stops.begin(), stops.end());
  // With 20 sorted stops the median is the mean of the 10th and 11th, indices 9 and 10.
  std::printf("stop to completion over %zu stops: median %.1f ms, worst %.1f ms\n", stops.size(),
              (stops[9] + stops[10]) / 2, stops.back());

  // The groups are reaped right after the completion; give the last one a moment.
  for (int i = 0; i < 100 && JobHandle::live_count() > 0; ++i)
    spin_for(std::chrono::milliseconds(10));
  std::printf("process groups left: %zu\n", JobHandle::live_count());
  std::filesystem::remove_all(dir);
  // The exit status is nonzero when any process group is still live, so a script can check for
  // leftovers.
  return JobHandle::live_count() == 0 ? 0 : 1;
}
