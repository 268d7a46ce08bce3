// The runtime's line output: with VERMOLE_LINE_OUTPUT=1 a script's standard output is
// line-buffered instead of unbuffered, and still hands over every line as it is printed, an
// input() prompt before the read and a last line without a break at the end.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/child_process.h"
#include "python_test_support.h"

namespace vermole::testing {
namespace {

using namespace std::chrono_literals;

struct Started {
  platform::Child child;
  std::string out;

  // Reads standard output until it holds `wanted` or the child's output ends; answers whether
  // it came. The bound only ends a broken run.
  bool read_until(const std::string& wanted) {
    platform::ChildWatch watch(child.pid);
    auto until = std::chrono::steady_clock::now() + 60s;
    char buffer[4096];
    while (out.find(wanted) == std::string::npos && child.stdout_read.valid() &&
           std::chrono::steady_clock::now() < until) {
      platform::ReadResult r =
          platform::read_available(child.stdout_read.get(), buffer, sizeof buffer);
      if (r.status == platform::ReadStatus::Data) {
        out.append(buffer, r.size);
      } else if (r.status == platform::ReadStatus::Nothing) {
        watch.wait({child.stdout_read.get()}, 100ms);
      } else {
        child.stdout_read.reset();
      }
    }
    return out.find(wanted) != std::string::npos;
  }

  int finish() {
    read_until("\x01never");
    for (;;) {
      platform::ExitCheck c = platform::check_exit(child.pid);
      if (c.state != platform::ExitCheck::State::Running) {
        int status;
        ::waitpid(child.pid, &status, 0);
        return c.exit_code;
      }
      platform::ChildWatch(child.pid).wait({}, 100ms);
    }
  }
};

Started start(const std::string& code, bool line_output) {
  platform::ChildSpec spec;
  spec.program = kAssembledRuntime / "bin" / "python3";
  spec.args = {"-c", code};
  spec.env = {
      {"PYTHONUNBUFFERED", "1"},
      {"PYTHONIOENCODING", "utf-8"},
      {"PYTHONPATH", std::nullopt},
      {"VERMOLE_LINE_OUTPUT", line_output ? std::optional<std::string>("1") : std::nullopt}};
  spec.pipe_stdin = true;
  spec.nonblocking_reads = true;
  platform::SpawnOutcome o = platform::spawn_child(spec);
  EXPECT_TRUE(o.child.has_value()) << o.error;
  return Started{std::move(*o.child), {}};
}

TEST(LineOutput, TheVariableChoosesALineBufferedStream) {
  const std::string code =
      "import sys\n"
      "print(type(sys.stdout.buffer).__name__, sys.stdout.line_buffering,"
      " sys.stdout is sys.__stdout__, sys.stdout.encoding)\n";
  struct Case {
    bool line_output;
    std::string expected;
  } cases[] = {{true, "BufferedWriter True True utf-8\n"}, {false, "FileIO False True utf-8\n"}};
  for (const Case& c : cases) {
    Started s = start(code, c.line_output);
    EXPECT_EQ(s.finish(), 0);
    EXPECT_EQ(s.out, c.expected);
  }
}

TEST(LineOutput, LinesAndThePromptArriveBeforeTheScriptWaitsAndTheLastPieceAtTheEnd) {
  Started s = start(
      "import sys\n"
      "print(1, 'a'); print('cr', end='\\r')\n"
      "sys.stdin.readline()\n"
      "name = input('名前: ')\n"
      "print('こんにちは', name)\n"
      "print('end', end='')\n",
      true);
  // The script is blocked in its read: what it printed before must already be in the pipe.
  ASSERT_TRUE(s.read_until("1 a\ncr\r")) << s.out;
  ASSERT_EQ(::write(s.child.stdin_write.get(), "go\n", 3), 3);
  ASSERT_TRUE(s.read_until("名前: ")) << s.out;
  std::string answer = "𠮷田\n";
  ASSERT_EQ(::write(s.child.stdin_write.get(), answer.data(), answer.size()),
            static_cast<ssize_t>(answer.size()));
  s.child.stdin_write.reset();
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.out, "1 a\ncr\r名前: こんにちは 𠮷田\nend");
}

}  // namespace
}  // namespace vermole::testing
