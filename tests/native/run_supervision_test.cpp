// The run commands on the assembled runtime: output and completion, exit codes, start
// failures, stops that leave nothing behind, the stdin path and what reaches the page.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <nlohmann/json.hpp>

#include "platform/process_start.h"
#include "python/run_text.h"
#include "run_support.h"

namespace vermole::testing {
namespace {

using nlohmann::json;

// prints.py writes "hello" to standard output and "err" to standard error, as the expectations
// show.
TEST(RunSupervision, OutputArrivesThenTheCompletion) {
  RunBench b;
  ASSERT_TRUE(b.run("prints.py").ok());
  EXPECT_EQ(b.wait_completion(), 0);
  EXPECT_EQ(b.output(false), "hello\n");
  EXPECT_EQ(b.output(true), "err\n");
  auto events = b.events();
  ASSERT_FALSE(events.empty());
  // The completion must be the last event, so no output arrives after it.
  EXPECT_EQ(events.back().first, "python-complete");
  for (auto& [name, payload] : events) {
    if (name != "python-output") continue;
    EXPECT_TRUE(payload["is_stderr"].is_boolean());
    // The page sees the keys in the order the events declare them.
    EXPECT_EQ(payload.begin().key(), "output") << payload.dump();
  }
  // The completion's first key is exit_code, the same key-order check as for output events.
  EXPECT_EQ(events.back().second.begin().key(), "exit_code");
  // A run that ended by itself must empty the job slot, or a later stop would aim at a finished
  // job.
  EXPECT_EQ(b.current_job(), nullptr) << "the run left its job in the slot";
}

TEST(RunSupervision, ExitCodes) {
  struct {
    std::string how;
    int exit_code;
  } cases[] = {{"code 0", 0}, {"code 3", 3}, {"code 255", 255}, {"signal 15", 128 + 15}};
  for (auto& c : cases) {
    RunBench b;
    ASSERT_TRUE(b.run("exits.py").ok());
    // The test waits for the stdin writer first; a line sent before it exists is refused, as the
    // input test shows.
    ASSERT_TRUE(b.wait_writer());
    ASSERT_TRUE(b.send(c.how));
    EXPECT_EQ(b.wait_completion(), c.exit_code) << c.how;
  }
}

TEST(RunSupervision, AMissingInterpreterOrFolderIsAStartFailure) {
  // All three starts must fail with the same text: missing runtime, missing folder, and run_python
  // with a missing runtime.
  const std::string expected =
      "Error: Python実行に失敗しました: No such file or directory (os error 2)\n";
  {
    RunBench b;
    std::filesystem::remove(b.dir.path() / "resources/python");
    ASSERT_TRUE(b.run("prints.py").ok());
    EXPECT_EQ(b.wait_completion(), -1);
    EXPECT_EQ(b.output(true), expected);
    EXPECT_EQ(b.output(false), "");
  }
  {
    RunBench b;
    // run_file with a folder that does not exist. The start fails even though the interpreter is
    // present.
    ASSERT_TRUE(
        b.run_file((kRunFixtures / "prints.py").native(), (b.work() / "gone").native()).ok());
    EXPECT_EQ(b.wait_completion(), -1);
    EXPECT_EQ(b.output(true), expected);
  }
  {
    // run_python reports the same way; it has no stdin writer to replace.
    RunBench b;
    std::filesystem::remove(b.dir.path() / "resources/python");
    ASSERT_TRUE(python::run_python(b.ctx.state, b.ctx.ctx.exe_dir, b.ctx.events,
                                   (kRunFixtures / "prints.py").native(), b.work().native(),
                                   python::Probe::for_this_call())
                    .ok());
    EXPECT_EQ(b.wait_completion(), -1);
    EXPECT_EQ(b.output(true), expected);
  }
}

TEST(RunSupervision, AResolutionFailureIsTheCommandsFailure) {
  RunBench b;
  ASSERT_TRUE(python::set_python_source(b.ctx.state, "system").ok());
  // A probe whose first field is empty, and whose deadline is this call's, finds no system
  // interpreter.
  python::Probe nothing_on_path{"", python::Probe::for_this_call().deadline};
  auto r = python::run_python(b.ctx.state, b.ctx.ctx.exe_dir, b.ctx.events, "x.py", "/",
                              nothing_on_path);
  // run_python puts its own prefix in front of the resolution text, while run_python_venv returns
  // the text alone.
  EXPECT_EQ(r.error_text(), std::string("Python解決に失敗: ") + python::kNoSystemPythonText);
  auto v = python::run_python_venv(b.ctx.state, b.ctx.ctx.exe_dir, b.ctx.events, "x.py", "/",
                                   nothing_on_path);
  EXPECT_EQ(v.error_text(), python::kNoSystemPythonText);
  // A resolution failure is returned by the call itself and never turned into events.
  EXPECT_TRUE(b.events().empty());
}

TEST(RunSupervision, AStopEndsTheRunAndItsGrandchildAndLeavesNoZombie) {
  RunBench b;
  ASSERT_TRUE(b.run("grandchild.py").ok());
  // grandchild.py prints the pid of a process it started, which is read here.
  pid_t grandchild = b.wait_pid_line();
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(wait_until([&] { return b.current_job() != nullptr; }));
  pid_t leader = b.current_job()->leader();
  EXPECT_TRUE(python::kill_process(b.ctx.state));
  // The slot is already empty when kill_process returns, before the completion has arrived.
  EXPECT_EQ(b.current_job(), nullptr);
  EXPECT_EQ(b.wait_completion(), -1);
  // The grandchild is outside the leader but still ends, so the stop reaches the whole group.
  EXPECT_TRUE(wait_until([&] { return pid_gone(grandchild); }, 5000ms)) << "grandchild alive";
  EXPECT_TRUE(wait_until([&] { return proc_entry_gone(leader); }, 5000ms)) << "leader not reaped";
}

TEST(RunSupervision, ANormalEndLeavesNoGrandchildAndNoZombie) {
  RunBench b;
  ASSERT_TRUE(b.run("grandchild.py").ok());
  pid_t grandchild = b.wait_pid_line();
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(wait_until([&] { return b.current_job() != nullptr; }));
  pid_t leader = b.current_job()->leader();
  // Here the run ends normally, yet the grandchild is expected to be gone as well.
  ASSERT_TRUE(b.send("exit"));
  EXPECT_EQ(b.wait_completion(), 0);
  EXPECT_TRUE(wait_until([&] { return pid_gone(grandchild); }, 5000ms)) << "grandchild alive";
  EXPECT_TRUE(wait_until([&] { return proc_entry_gone(leader); }, 5000ms)) << "leader not reaped";
}

TEST(RunSupervision, ABackgroundWriterDoesNotHoldTheCompletionBack) {
  RunBench b;
  ASSERT_TRUE(b.run("background_writer.py").ok());
  EXPECT_EQ(b.wait_completion(), 0);
  // The output is the writer's pid. std::stol skips leading space and stops at the newline.
  pid_t writer = static_cast<pid_t>(std::stol(b.output()));
  // Completion 0 arrived while the writer may still hold the output pipe, and the writer is
  // expected to end afterwards.
  EXPECT_TRUE(wait_until([&] { return pid_gone(writer); }, 5000ms)) << "background writer alive";
}

// A page that takes its time over each chunk: the pipe of a background writer then never runs
// dry, so only the drain's own bounds can end the run.
class SlowPage : public EventSink {
 public:
  // The 1 ms pause per output chunk lets the background writer keep the pipe full, so waiting for
  // it to empty would never end.
  void emit(const std::string& name, const EventPayload& payload) override {
    if (name == "python-output") std::this_thread::sleep_for(1ms);
    if (name == "python-complete") completed = true;
  }
  // Atomic because emit runs on the run's thread while the test polls the flag.
  std::atomic<bool> completed{false};
};

TEST(RunSupervision, TheDrainAfterTheExitIsBounded) {
  RunBench b;
  SlowPage page;
  // The slow page is passed as the sink directly, so the bench records none of this run's events.
  ASSERT_TRUE(python::run_python_venv(b.ctx.state, b.ctx.ctx.exe_dir, page,
                                      (kRunFixtures / "background_writer.py").native(),
                                      b.work().native(), python::Probe::for_this_call())
                  .ok());
  // The completion must arrive within 5 seconds, although the writer never stops.
  EXPECT_TRUE(wait_until([&] { return page.completed.load(); }, 5000ms))
      << "the completion waited for a writer that never stops";
}

TEST(RunSupervision, KillWithNoRunAnswersFalseAndTheFlagStaysSet) {
  RunBench b;
  // With no run, the answer is false, but stop_requested is still set.
  EXPECT_FALSE(python::kill_process(b.ctx.state));
  EXPECT_TRUE(b.ctx.state.stop_requested->load());
  // The next start clears it and runs normally.
  ASSERT_TRUE(b.run("prints.py").ok());
  // The next start clears the flag before the run, so a stale stop cannot end the new run.
  EXPECT_FALSE(b.ctx.state.stop_requested->load());
  EXPECT_EQ(b.wait_completion(), 0);
}

TEST(RunSupervision, AStopThenAQuickRestartEndsOnlyTheStoppedRun) {
  RunBench b;
  ASSERT_TRUE(b.run("never_reads.py").ok());
  ASSERT_TRUE(b.wait_output("ready"));
  ASSERT_TRUE(wait_until([&] { return b.current_job() != nullptr; }));
  EXPECT_TRUE(python::kill_process(b.ctx.state));
  // The restart comes straight after the stop, before the first run's completion, so both are
  // alive at once.
  ASSERT_TRUE(b.run("never_reads.py").ok());
  auto runs = [&] { return b.runs(); };
  ASSERT_TRUE(wait_until([&] { return runs().size() == 2; }));
  uint64_t first = runs()[0], second = runs()[1];
  // The restart cleared the flag, yet the stopped run still knows it was stopped.
  EXPECT_EQ(b.wait_completion(first), -1);
  ASSERT_TRUE(
      wait_until([&] { return b.output(false, second).find("ready") != std::string::npos; }));
  // The new run has no completion, so the earlier stop did not reach it.
  EXPECT_FALSE(b.completion(second).has_value()) << "the new run was ended by the earlier stop";
  // The stopped run's end did not take the new run's job out of the slot.
  EXPECT_TRUE(python::kill_process(b.ctx.state));
  EXPECT_EQ(b.wait_completion(second), -1);
}

// Each output event may hold at most kMaxEventBytes. Joined again, the events must give back the
// script's output byte for byte.
TEST(RunSupervision, LargeOutputIsCutIntoEventsOfAtMost64KiB) {
  struct {
    std::string fixture;
    std::string expected;
  } cases[] = {
      {"big_write.py",
       [] {
         std::string s;
         // "xyあ" is 2 + 3 = 5 bytes in UTF-8, so 30000 copies plus "z" make 150001 bytes, well
         // above two 64 KiB chunks.
         for (int i = 0; i < 30000; ++i) s += "xyあ";
         return s + "z";
       }()},
      {"split_utf8.py", std::string(65535, 'a') + "あ"},
  };
  for (auto& c : cases) {
    RunBench b;
    ASSERT_TRUE(b.run(c.fixture).ok());
    ASSERT_EQ(b.wait_completion(), 0) << c.fixture;
    size_t outputs = 0;
    for (auto& [name, p] : b.events()) {
      if (name != "python-output") continue;
      ++outputs;
      EXPECT_LE(p["output"].get<std::string>().size(), python::kMaxEventBytes) << c.fixture;
    }
    // At least two events prove that the output was actually cut.
    EXPECT_GE(outputs, 2u) << c.fixture;
    EXPECT_EQ(b.output(), c.expected) << c.fixture;
  }
}

TEST(RunSupervision, InputReachesTheScriptAndAnEmptyLineSendsALineFeed) {
  RunBench b;
  // Before any run there is no writer, so the line is refused and the log says so.
  EXPECT_FALSE(b.send("too early"));
  EXPECT_TRUE(b.log.has("[DEBUG] stdin is None!"));
  ASSERT_TRUE(b.run("reads_input.py").ok());
  ASSERT_TRUE(b.wait_output("name? "));
  EXPECT_TRUE(b.send("abc"));
  // An empty line still sends a line feed, so the script's second read gets an empty string
  // instead of waiting.
  EXPECT_TRUE(b.send(""));
  EXPECT_EQ(b.wait_completion(), 0);
  EXPECT_EQ(b.output(), "name? 'abc' ''\n");
  EXPECT_TRUE(b.log.has("[DEBUG] stdin taken: true"));
  EXPECT_TRUE(b.log.has(R"([DEBUG] send_stdin called with input: "abc")"));
  // The logged text shows that send appends the line feed before the write.
  EXPECT_TRUE(b.log.has(R"([DEBUG] Writing to stdin: "abc\n")"));
  EXPECT_TRUE(b.log.has("[DEBUG] stdin write successful"));
}

TEST(RunSupervision, InputAfterTheScriptEndedFailsInTheWriterOnly) {
  // RunBench runs what main runs first; without it the write below would end this process.
  RunBench b;
  ASSERT_TRUE(b.run("prints.py").ok());
  ASSERT_EQ(b.wait_completion(), 0);
  // send still accepts the line after the end. Only the writer, on its own thread, meets the
  // broken pipe and logs it.
  EXPECT_TRUE(b.send("late"));
  EXPECT_TRUE(wait_until(
      [&] { return b.log.has("[DEBUG] write_all error: Broken pipe (os error 32)"); }, 5000ms));
  // The writer has stopped; further lines are still taken and dropped.
  EXPECT_TRUE(b.send("later"));
}

TEST(RunSupervision, InputToAScriptThatNeverReadsNeverWaits) {
  RunBench b;
  ASSERT_TRUE(b.run("never_reads.py").ok());
  ASSERT_TRUE(b.wait_output("ready"));
  // Far more than a pipe holds: the writer's thread waits, the callers never do.
  const std::string line(64 * 1024, 'q');
  auto calls = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) {
      if (!b.send(line)) return false;
    }
    return true;
  });
  // All the calls must return within 10 seconds while the script reads nothing, so the sends only
  // queue the lines.
  ASSERT_EQ(calls.wait_for(10s), std::future_status::ready) << "send_stdin waited for the pipe";
  EXPECT_TRUE(calls.get());
  EXPECT_TRUE(python::kill_process(b.ctx.state));
  EXPECT_EQ(b.wait_completion(), -1);
}

// The inherited values are chosen so each one can be seen as kept, removed or overridden by the
// run.
TEST(RunSupervision, EnvironmentArgumentsAndFolder) {
  ::setenv("PYTHONPATH", "/inherited/path", 1);
  ::setenv("PYTHONHOME", "/wrong/home", 1);
  ::setenv("MPLBACKEND", "Agg", 1);
  ::unsetenv("PIP_PROGRESS_BAR");
  RunBench b;
  // Spaces in the file's path and in the folder: one argument each.
  auto folder = b.work() / "my work";
  auto file = folder / "env check.py";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kRunFixtures / "environment.py", file);

  // nlohmann's default object keeps its keys sorted, so this comparison does not depend on the
  // order the fixture prints them in. A null value means the variable is absent: PYTHONHOME is
  // removed, MPLBACKEND is replaced by TkAgg, and PYTHONPATH is inherited.
  json expected_env = {{"PYTHONUNBUFFERED", "1"},    {"PYTHONIOENCODING", "utf-8"},
                       {"PYTHONNOUSERSITE", "1"},    {"PYTHONHOME", nullptr},
                       {"MPLBACKEND", "TkAgg"},      {"PYTHONPATH", "/inherited/path"},
                       {"PIP_PROGRESS_BAR", nullptr}};
  ASSERT_TRUE(b.run_file(file.native(), folder.native()).ok());
  ASSERT_EQ(b.wait_completion(), 0) << b.output(true);
  json seen = json::parse(b.output());
  EXPECT_EQ(seen["env"], expected_env);
  // argv holds only the file's path, so no extra argument is visible to the script.
  EXPECT_EQ(seen["argv"], json::array({file.native()}));
  EXPECT_EQ(seen["cwd"], folder.native());

  // run_python passes -u and removes an inherited PYTHONPATH when none was resolved.
  RunBench plain;
  ASSERT_TRUE(python::run_python(plain.ctx.state, plain.ctx.ctx.exe_dir, plain.ctx.events,
                                 file.native(), folder.native(), python::Probe::for_this_call())
                  .ok());
  ASSERT_EQ(plain.wait_completion(), 0) << plain.output(true);
  // The only difference from the run above is that PYTHONPATH is removed.
  expected_env["PYTHONPATH"] = nullptr;
  EXPECT_EQ(json::parse(plain.output())["env"], expected_env);
  ::unsetenv("PYTHONPATH");
  ::unsetenv("PYTHONHOME");
  ::unsetenv("MPLBACKEND");

  std::vector<std::pair<std::string, std::optional<std::string>>> command_env;
  // A value of nullopt means the variable is removed from the command's environment. Unlike the
  // runs above, commands get PIP_PROGRESS_BAR set to "on" and leave MPLBACKEND alone.
  for (auto& c : python::command_environment("")) command_env.emplace_back(c.name, c.value);
  // A vector is compared, so the order of the entries counts here.
  EXPECT_EQ(command_env, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                             {"PYTHONUNBUFFERED", "1"},
                             {"PYTHONIOENCODING", "utf-8"},
                             {"PYTHONNOUSERSITE", "1"},
                             {"PYTHONHOME", std::nullopt},
                             {"PIP_PROGRESS_BAR", "on"}}));
}

TEST(RunSupervision, AStreamlitAppRunsThroughStreamlitHeadless) {
  RunBench b;
  auto app = kRunFixtures / "streamlit-app/app.py";
  // The folder passed is the app's own folder, and the printed list is the arguments the run hands
  // on after the module.
  ASSERT_TRUE(b.run_file(app.native(), (kRunFixtures / "streamlit-app").native()).ok());
  ASSERT_EQ(b.wait_completion(), 0) << b.output(true);
  EXPECT_EQ(b.output(), "['run', '" + app.native() + "', '--server.headless', 'true']\n");
}

TEST(RunSupervision, ARunPrefersTheVirtualEnvironmentsInterpreter) {
  RunBench b;
  auto venv_python = b.dir.path() / ".venv/bin/python";
  std::filesystem::create_directories(venv_python.parent_path());
  { std::ofstream(venv_python) << "#!/bin/sh\necho from-venv \"$@\"\n"; }
  std::filesystem::permissions(venv_python, std::filesystem::perms::owner_all);
  ASSERT_TRUE(b.run("prints.py").ok());
  EXPECT_EQ(b.wait_completion(), 0);
  // The script path is the only argument the environment's interpreter received.
  EXPECT_EQ(b.output(), "from-venv " + (kRunFixtures / "prints.py").native() + "\n");
}

// Events as the shell hands them to the page: queued, then filtered on the delivering thread.
class PageDelivery : public EventSink {
 public:
  // Called on the run's threads, so it only queues under the lock, as the shell would.
  void emit(const std::string& name, const EventPayload& payload) override {
    std::lock_guard g(lock_);
    queue_.emplace_back(name, payload);
  }
  // Delivers what is queued, on the calling thread; answers what reached the page.
  void pump() {
    std::deque<std::pair<std::string, EventPayload>> taken;
    {
      std::lock_guard g(lock_);
      // The swap empties the queue under the lock, so should_deliver runs outside it and emit
      // never waits on the filter.
      taken.swap(queue_);
    }
    for (auto& [name, payload] : taken) {
      if (python::should_deliver(name, payload)) delivered.emplace_back(name, payload);
    }
  }
  // Touched only by the thread that calls pump, so it needs no lock.
  std::vector<std::pair<std::string, EventPayload>> delivered;

 private:
  std::mutex lock_;
  std::deque<std::pair<std::string, EventPayload>> queue_;
};

TEST(RunSupervision, AStoppedRunsEventsNeverReachThePageAfterAQuickRestart) {
  RunBench b;
  PageDelivery page;
  auto start = [&](const char* fixture) {
    return python::run_python_venv(b.ctx.state, b.ctx.ctx.exe_dir, page,
                                   (kRunFixtures / fixture).native(), b.work().native(),
                                   python::Probe::for_this_call(), b.log.sink());
  };
  // floods.py writes until it is stopped, so there is always output waiting to be queued.
  ASSERT_TRUE(start("floods.py").ok());
  ASSERT_TRUE(wait_until([&] {
    page.pump();
    return !page.delivered.empty();
  }));
  // The run tag used for filtering is taken out before the payload reaches the page.
  EXPECT_EQ(page.delivered.front().second.count("run"), 0u) << "the run's tag reached the page";
  python::kill_process(b.ctx.state);
  // The count is taken after the stop without pumping, so everything pumped later is judged
  // against the stopped run.
  size_t before_stop = page.delivered.size();
  ASSERT_TRUE(start("prints.py").ok());
  ASSERT_TRUE(wait_until([&] {
    page.pump();
    return !page.delivered.empty() && page.delivered.back().first == "python-complete";
  }));
  // Long enough for the stopped run's own completion to have been queued and dropped.
  std::this_thread::sleep_for(300ms);
  page.pump();
  std::vector<std::pair<std::string, EventPayload>> after(page.delivered.begin() + before_stop,
                                                          page.delivered.end());
  std::string text;
  for (auto& [name, p] : after) {
    if (name == "python-output") text += p["output"];
  }
  // Only prints.py's output may appear after the stop. Flood chunks queued before the stop but
  // delivered later must all be dropped.
  EXPECT_EQ(text, "hello\nerr\n");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(),
            (std::pair<std::string, EventPayload>{"python-complete", {{"exit_code", 0}}}));
  // Exactly one completion, the new run's with exit code 0.
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](auto& e) { return e.first == "python-complete"; }),
            1);

  // The creation of the virtual environment is never a run's, and always passes.
  EventPayload venv_event = {{"output", "x"}, {"is_stderr", false}, {"venv", true}};
  // A stop just before the check does not affect an event marked as coming from the environment's
  // creation.
  python::kill_process(b.ctx.state);
  EXPECT_TRUE(python::should_deliver("python-output", venv_event));
}

TEST(RunSupervision, AnUnrelatedChildIsNeverReaped) {
  pid_t unrelated;
  // The child ends itself after half a second with code 7, while the two runs below are started
  // and stopped.
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                  const_cast<char*>("sleep 0.5; exit 7"), nullptr};
  // environ comes from unistd.h; the child gets this process's environment.
  ASSERT_EQ(::posix_spawn(&unrelated, "/bin/sh", nullptr, nullptr, argv, environ), 0);
  {
    RunBench b;
    ASSERT_TRUE(b.run("prints.py").ok());
    EXPECT_EQ(b.wait_completion(), 0);
  }
  {
    RunBench b;
    ASSERT_TRUE(b.run("never_reads.py").ok());
    ASSERT_TRUE(b.wait_output("ready"));
    python::kill_process(b.ctx.state);
    EXPECT_EQ(b.wait_completion(), -1);
  }
  int status = 0;
  // Only this test may collect the child. Its exit code of 7 shows that neither a normal end nor a
  // stopped run reaped it.
  ASSERT_EQ(::waitpid(unrelated, &status, 0), unrelated) << "someone else reaped it";
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

// The stray descriptor has no close-on-exec, and a second run is kept alive, so its pipes exist
// too while open_fds.py lists what it inherited.
TEST(RunSupervision, AChildSeesOnlyItsStandardDescriptors) {
  // A descriptor without close-on-exec, as a library might leave one.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  RunBench holder;
  ASSERT_TRUE(holder.run("never_reads.py").ok());
  ASSERT_TRUE(holder.wait_output("ready"));

  RunBench b;
  ASSERT_TRUE(b.run("open_fds.py").ok());
  EXPECT_EQ(b.wait_completion(), 0) << b.output(true);
  // Only standard input, output and error reach the child.
  EXPECT_EQ(b.output(), "[0, 1, 2]\n");

  // The holder run is stopped and waited for only after the check, so its pipes stayed open
  // throughout.
  python::kill_process(holder.ctx.state);
  holder.wait_completion();
  ::close(stray);
}

TEST(RunSupervision, EndingTheApplicationEndsEveryRun) {
  // Leaves this process unable to run anything more; each test runs in its own process.
  RunBench b;
  ASSERT_TRUE(b.run("grandchild.py").ok());
  pid_t grandchild = b.wait_pid_line();
  ASSERT_GT(grandchild, 0);
  ASSERT_TRUE(wait_until([&] { return b.current_job() != nullptr; }));
  pid_t leader = b.current_job()->leader();
  // This ends every run at once, without a run state.
  python::end_all_runs();
  // The kill is sent to the whole group; a busy machine may take a moment to schedule its end.
  EXPECT_TRUE(wait_until([&] { return pid_gone(grandchild); }, 5000ms));
  // The leader is checked without waiting: once end_all_runs has returned, its entry must already
  // be gone.
  EXPECT_TRUE(proc_entry_gone(leader));
  // No job handle may remain alive after the application's end.
  EXPECT_EQ(JobHandle::live_count(), 0u);
}

}  // namespace
}  // namespace vermole::testing
