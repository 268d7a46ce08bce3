// The capture helper and the program search under the interpreter probes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/process.h"
#include "python_test_support.h"

namespace vermole::testing {
namespace {

using platform::Captured;
using namespace std::chrono_literals;

TEST(PythonProcess, CollectsBothOutputsAndTheExitCode) {
  // Standard output and standard error are captured separately, and the exit code is kept.
  Captured c = platform::run_and_capture("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(c.outcome, Captured::Outcome::Exited);
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_EQ(c.out, "out");
  EXPECT_EQ(c.err, "err");
}

// `cat` ends at once only because standard input is the null device. With an inherited terminal it
// would wait until the 20 s deadline.
TEST(PythonProcess, ReadsStandardInputFromTheNullDevice) {
  // A probe that reads its input must see its end at once, not wait for a terminal.
  Captured c = platform::run_and_capture("/bin/sh", {"-c", "cat; echo done"}, {},
                                         std::chrono::steady_clock::now() + 20s);
  EXPECT_EQ(c.outcome, Captured::Outcome::Exited);
  EXPECT_EQ(c.out, "done\n");
}

TEST(PythonProcess, AppliesEnvironmentChanges) {
  ::setenv("VERMOLE_PROBE_DROPPED", "inherited", 1);
  ::setenv("VERMOLE_PROBE_KEPT", "kept", 1);
  // A nullopt value removes an inherited variable. `${VAR-unset}` prints "unset" only when VAR is
  // absent, not when it is empty. A variable that is not named, such as KEPT, passes through
  // unchanged.
  Captured c = platform::run_and_capture(
      "/bin/sh",
      {"-c", "echo \"${VERMOLE_PROBE_DROPPED-unset} $VERMOLE_PROBE_KEPT $VERMOLE_PROBE_SET\""},
      {{"VERMOLE_PROBE_DROPPED", std::nullopt}, {"VERMOLE_PROBE_SET", "1"}});
  ::unsetenv("VERMOLE_PROBE_DROPPED");
  ::unsetenv("VERMOLE_PROBE_KEPT");
  EXPECT_EQ(c.out, "unset kept 1\n");
}

TEST(PythonProcess, ReportsWhyAProgramCouldNotStart) {
  TempDir dir;
  spill(dir.path() / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::filesystem::path program;
    int error;
  } cases[] = {{dir.path() / "missing", ENOENT}, {dir.path() / "not-executable", EACCES}};
  for (const Case& c : cases) {
    // A program that cannot be executed yields NotStarted with its errno: ENOENT for a missing
    // file, EACCES for a file without the execute bit.
    Captured r = platform::run_and_capture(c.program, {"--version"});
    EXPECT_EQ(r.outcome, Captured::Outcome::NotStarted) << c.program;
    EXPECT_EQ(r.error, c.error) << c.program;
  }
}

TEST(PythonProcess, ASignalEndIsNotASuccess) {
  // A shell that kills itself with SIGTERM is reported as Exited with code 128 + 15 = 143, so a
  // caller that checks for 0 sees a failure.
  Captured c = platform::run_and_capture("/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_EQ(c.outcome, Captured::Outcome::Exited);
  EXPECT_EQ(c.exit_code, 128 + SIGTERM);
}

TEST(PythonProcess, ABackgroundChildHoldingThePipesDoesNotHoldTheAnswer) {
  TempDir dir;
  auto stub = install_stub("leaves-background", dir.path() / "python3");
  // The stub's background process keeps the pipes open. The capture still returns after the stub
  // exits, with its version line, rather than waiting for end of file. The test then kills the
  // recorded pids itself.
  Captured c =
      platform::run_and_capture(stub, {"--version"}, {}, std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(c.outcome, Captured::Outcome::Exited);
  EXPECT_EQ(c.out, "Python 3.9.0\n");
  for (pid_t pid : recorded_pids(dir.path() / "pids")) ::kill(pid, SIGKILL);
}

TEST(PythonProcess, TheDeadlineEndsTheWholeGroup) {
  TempDir dir;
  auto stub = install_stub("hangs", dir.path() / "python3");
  // On a busy machine the stub may not have started its child within a short deadline; the
  // deadline grows until it has, so the test always sees both processes.
  std::vector<pid_t> pids;
  // The deadlines run 300 ms, 600 ms and so on up to 19.2 s, and the next, 38.4 s, stops the loop.
  // Every attempt must time out. Clearing the pids file first keeps counts from earlier attempts
  // out.
  for (auto deadline = 300ms; pids.size() < 2 && deadline <= 20s; deadline *= 2) {
    std::filesystem::remove(dir.path() / "pids");
    Captured c = platform::run_and_capture(stub, {"--version"}, {},
                                           std::chrono::steady_clock::now() + deadline);
    EXPECT_EQ(c.outcome, Captured::Outcome::TimedOut);
    pids = recorded_pids(dir.path() / "pids");
  }
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(eventually_gone(pid)) << pid;
}

TEST(PythonProcess, SearchPathWalkKeepsOrderAndDuplicatesAndSkipsTheRest) {
  TempDir dir;
  auto a = install_stub("python-3.12.1", dir.path() / "a" / "python3");
  auto b = install_stub("python-3.12.1", dir.path() / "b" / "python3");
  spill(dir.path() / "plain" / "python3", "not a program");  // not executable
  std::filesystem::create_directories(dir.path() / "folder" / "python3");
  auto rel = std::filesystem::relative(dir.path() / "a");
  ASSERT_TRUE(rel.is_relative());

  std::string d = dir.path().native();
  // The list is ":rel:T/b:T/plain:T/folder:T/a/:T/missing:T/b::". The result is b, a, b. Empty
  // entries, the relative entry, a file without the execute bit, a directory named python3 and a
  // missing folder are all skipped. "T/a/" still gives T/a/python3. b appears twice because it is
  // listed twice.
  std::string list = ":" + rel.native() + ":" + d + "/b:" + d + "/plain:" + d + "/folder:" + d +
                     "/a/:" + d + "/missing:" + d + "/b::";
  auto found = platform::find_in_search_path("python3", list);
  EXPECT_EQ(found, (std::vector<std::filesystem::path>{b, a, b}));
  EXPECT_TRUE(platform::find_in_search_path("python3", "").empty());
}

}  // namespace
}  // namespace vermole::testing
