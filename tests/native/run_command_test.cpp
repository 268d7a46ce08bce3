// Console lines through run_command on the assembled runtime: bash lines with their
// redirections and exit codes, pip and python lines on the environment's interpreter, the
// environment they get, no standard input, and a stop.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "python/console_command.h"
#include "python/venv.h"
#include "run_support.h"

namespace vermole::testing {
namespace {

// Runs one console line through python::run_command with this bench's state, executable folder and
// event sink. The folder defaults to the bench's work folder, so a test can pass another folder,
// such as a missing one, to make the start fail.
Status command(RunBench& b, const std::string& line,
               std::optional<std::filesystem::path> folder = {}) {
  return python::run_command(b.ctx.state, b.ctx.ctx.exe_dir, b.ctx.events, line,
                             folder.value_or(b.work()).native());
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // If the file cannot be opened, the stream yields nothing and the result is an empty string, so
  // a missing output file fails the comparison and does not throw.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether any file or folder below `root` has a name beginning with `prefix`.
bool has_entry(const std::filesystem::path& root, const std::string& prefix) {
  // skip_permission_denied keeps unreadable subfolders from throwing while the runtime tree is
  // walked. The walk returns at the first match, so finding something costs only part of the tree.
  for (auto& e : std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied)) {
    // Only the last path component is compared, so one prefix matches both the package folder
    // "vermole_tiny" and its "vermole_tiny-1.0.dist-info".
    if (e.path().filename().native().starts_with(prefix)) return true;
  }
  return false;
}

// Each case gets its own bench, so outputs and completions never mix. An empty err_part means
// standard error must stay completely empty.
TEST(RunCommand, BashLines) {
  struct {
    std::string line;
    int exit_code;
    std::string out;
    std::string err_part;
  } cases[] = {
      {"echo hi > out.txt && cat out.txt", 0, "hi\n", ""},
      {"exit 3", 3, "", ""},
      {R"(echo "it's" > "my file.txt" && cat "my file.txt")", 0, "it's\n", ""},
      {"printf 'a\\nb\\n' | grep b", 0, "b\n", ""},
      // Windows habits are bash's errors, shown in red.
      {"del x.txt", 127, "", "del: command not found"},
      {R"(echo "open)", 2, "", "unexpected EOF"},
      {R"(python "my file.py)", 2, "", "unexpected EOF"},
  };
  for (auto& c : cases) {
    RunBench b;
    // ok() only says the line was handed over; the exit code and any start error arrive later as
    // events.
    ASSERT_TRUE(command(b, c.line).ok());
    EXPECT_EQ(b.wait_completion(), c.exit_code) << c.line << "\n" << b.output(true);
    EXPECT_EQ(b.output(), c.out) << c.line;
    if (c.err_part.empty()) {
      EXPECT_EQ(b.output(true), "") << c.line;
    } else {
      // Only a fragment of bash's message is required, so the rest of its wording may vary. The
      // broken-quote python line shows that such a line still reaches bash and gets bash's exit
      // code 2.
      EXPECT_NE(b.output(true).find(c.err_part), std::string::npos) << c.line << b.output(true);
    }
  }
}

// This process's standard input is swapped for the read end of a pipe whose write end stays open.
// A child that inherited it would block in cat forever, so exit 0 with no output shows the child
// got an input that ends at once.
TEST(RunCommand, AProgramThatReadsItsInputEndsAtOnce) {
  // This process's own input never ends: a line that got it would wait for good.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A duplicate of the real standard input, kept so it can be put back after the run.
  int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(::dup2(fds[0], STDIN_FILENO), 0);
  RunBench b;
  ASSERT_TRUE(command(b, "cat").ok());
  // The wait comes before the restore, so the child is started while descriptor 0 is still the
  // never-ending pipe.
  auto code = b.wait_completion();
  ::dup2(saved, STDIN_FILENO);
  // After the restore, saved is a spare duplicate. It is closed together with both pipe ends so no
  // descriptor leaks into later tests.
  for (int fd : {fds[0], fds[1], saved}) ::close(fd);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(b.output(), "");
}

TEST(RunCommand, ARedirectionWritesTheFileAndACdStaysInItsLine) {
  RunBench b;
  ASSERT_TRUE(command(b, "echo hi > out.txt").ok());
  ASSERT_EQ(b.wait_completion(), 0);
  EXPECT_EQ(read_file(b.work() / "out.txt"), "hi\n");

  // The next line starts in the work folder again.
  RunBench cd;
  // The folder must exist, so that cd succeeds and exit code 0 is about the folder change and not
  // an error.
  std::filesystem::create_directory(cd.work() / "sub");
  ASSERT_TRUE(command(cd, "cd sub").ok());
  ASSERT_EQ(cd.wait_completion(), 0);
  ASSERT_TRUE(command(cd, "pwd").ok());
  // The second line is checked by its own run id, taken from runs() in start order. The wait lasts
  // until two runs exist and the second has a completion.
  ASSERT_TRUE(wait_until([&] { return cd.runs().size() == 2 && cd.completion(cd.runs()[1]); }));
  EXPECT_EQ(cd.completion(cd.runs()[1]), 0);
  // pwd prints the work folder itself and not work/sub, so the earlier cd did not carry over to
  // the next line.
  EXPECT_EQ(cd.output(false, cd.runs()[1]), cd.work().native() + "\n");
}

TEST(RunCommand, PythonLinesKeepTheirQuotedArguments) {
  RunBench b;
  // The -( )- raw-string delimiter is needed because the line itself contains )".
  ASSERT_TRUE(command(b, R"-(python -c "print('a b')")-").ok());
  EXPECT_EQ(b.wait_completion(), 0) << b.output(true);
  EXPECT_EQ(b.output(), "a b\n");

  RunBench args;
  ASSERT_TRUE(
      command(args, R"-(python -c "import sys; print(sys.argv[1:])" "my file.py" 'x  y' z)-").ok());
  EXPECT_EQ(args.wait_completion(), 0) << args.output(true);
  EXPECT_EQ(args.output(), "['my file.py', 'x  y', 'z']\n");

  // Through bash (a redirection) the same line keeps them too.
  RunBench redirected;
  // The redirection sends the whole line through bash, and the expected file content shows the
  // quoted argument is still intact there.
  ASSERT_TRUE(command(redirected, R"-(python -c "print('a b')" > "py out.txt")-").ok());
  EXPECT_EQ(redirected.wait_completion(), 0) << redirected.output(true);
  EXPECT_EQ(read_file(redirected.work() / "py out.txt"), "a b\n");
}

// With PYTHONPATH removed and MPLBACKEND set beforehand, the expected list shows four things.
// PYTHONPATH stays absent, PIP_PROGRESS_BAR is added as "on", MPLBACKEND is inherited unchanged,
// and PYTHONIOENCODING is utf-8.
TEST(RunCommand, TheRuntimeRunsWithTheConsolesEnvironmentAndNoPythonpath) {
  ::unsetenv("PYTHONPATH");
  ::setenv("MPLBACKEND", "Agg", 1);
  RunBench b;
  ASSERT_TRUE(command(b,
                      "python -c \"import os, sys; print(sys.prefix); "
                      "print([os.environ.get(n) for n in ('PYTHONPATH', 'PIP_PROGRESS_BAR', "
                      "'MPLBACKEND', 'PYTHONIOENCODING')])\"")
                  .ok());
  ASSERT_EQ(b.wait_completion(), 0) << b.output(true);
  std::string out = b.output();
  std::string prefix = out.substr(0, out.find('\n'));
  // Both sides are made canonical, so a symlinked runtime folder still compares equal to kRuntime.
  EXPECT_EQ(std::filesystem::canonical(prefix), std::filesystem::canonical(kRuntime));
  EXPECT_EQ(out.substr(out.find('\n') + 1), "[None, 'on', 'Agg', 'utf-8']\n");

  // A line for another interpreter gets no library path of ours either.
  RunBench other;
  // ${PYTHONPATH-unset} expands to "unset" only when the variable is not set at all, so an empty
  // but set PYTHONPATH would show as "[]" and fail.
  ASSERT_TRUE(command(other, R"(echo "[${PYTHONPATH-unset}] $PIP_PROGRESS_BAR")").ok());
  ASSERT_EQ(other.wait_completion(), 0);
  EXPECT_EQ(other.output(), "[unset] on\n");
  ::unsetenv("MPLBACKEND");
}

TEST(RunCommand, WithoutARuntimePythonIsPython3FromPath) {
  // A PATH as on a Debian machine: python3 and bash, no "python".
  RunBench b;
  // Removing resources/python takes the runtime away, so resolution has to fall back to the search
  // path.
  std::filesystem::remove(b.dir.path() / "resources/python");
  auto bin = b.dir.path() / "bin";
  std::filesystem::create_directories(bin);
  // Real programs, not a version manager's shims, which need the PATH taken away here.
  for (const char* name : {"python3", "bash"}) {
    // Every match on PATH is considered, and the first one whose bytes start with the ELF header
    // is linked. Shell-script shims would break once PATH is cut down to this one folder.
    auto found = platform::find_in_search_path(name, platform::search_path_variable());
    auto binary = std::find_if(found.begin(), found.end(), [](auto& p) {
      // The literal is split after "\x7f" because a hex escape would otherwise swallow the
      // following "E" as another hex digit.
      return read_file(p).starts_with(
          "\x7f"
          "ELF");
    });
    ASSERT_NE(binary, found.end()) << name;
    std::filesystem::create_symlink(*binary, bin / name);
  }
  // The real PATH is saved and put back after the wait, so later tests search the usual folders.
  std::string saved = platform::search_path_variable();
  ::setenv("PATH", bin.c_str(), 1);
  // bin holds only python3 and bash, so output "from path" proves that "python" was resolved to
  // python3.
  ASSERT_TRUE(command(b, "python -c \"print('from path')\"").ok());
  auto code = b.wait_completion();
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(code, 0) << b.output(true);
  EXPECT_EQ(b.output(), "from path\n");
}

TEST(RunCommand, TheEnvironmentsInterpreterWinsWhateverTheSourceSetting) {
  RunBench b;
  // The source is set to the system interpreter, yet the environment's interpreter is expected to
  // be used.
  ASSERT_TRUE(python::set_python_source(b.ctx.state, "system").ok());
  auto venv_python = python::venv_interpreter(python::venv_folder(b.dir.path()));
  std::filesystem::create_directories(venv_python.parent_path());
  { std::ofstream(venv_python) << "#!/bin/sh\nprintf '[%s]' \"$@\"; echo\n"; }
  // owner_all includes the execute bit, without which the script could not be started.
  std::filesystem::permissions(venv_python, std::filesystem::perms::owner_all);
  ASSERT_TRUE(command(b, "pip install 'two words'").ok());
  EXPECT_EQ(b.wait_completion(), 0) << b.output(true);
  // The brackets show the line became "-m pip install" plus one argument, "two words", for the
  // environment's interpreter.
  EXPECT_EQ(b.output(), "[-m][pip][install][two words]\n");
}

TEST(RunCommand, AnInterpreterPathWithAnApostropheAndASpaceStaysOneWord) {
  RunBench b;
  // Both an apostrophe and a space are in the folder name, so the interpreter path would split
  // into several words, or break the quoting, if the bash line did not quote it properly.
  auto exe_dir = b.dir.path() / "O'Brien's editor";
  std::filesystem::create_directories(exe_dir / "resources");
  // This puts the runtime where the run code looks for it, under the executable folder's
  // resources/python.
  std::filesystem::create_directory_symlink(kRuntime, exe_dir / "resources/python");
  TestContext ctx(exe_dir);
  // The state comes from the new context, but events go to b's sink, so b.wait_completion sees
  // this run. The redirection makes the line go through bash.
  ASSERT_TRUE(python::run_command(ctx.state, ctx.ctx.exe_dir, b.ctx.events,
                                  "python -c \"import sys; print(sys.prefix)\" > prefix.txt",
                                  b.work().native())
                  .ok());
  ASSERT_EQ(b.wait_completion(), 0) << b.output(true);
  std::string prefix = read_file(b.work() / "prefix.txt");
  ASSERT_FALSE(prefix.empty());
  // This drops the newline that print adds, before the path is made canonical.
  prefix.pop_back();
  EXPECT_EQ(std::filesystem::canonical(prefix), std::filesystem::canonical(kRuntime));
}

TEST(RunCommand, PipIsTheRuntimesAndInstallsIntoTheEnvironment) {
  RunBench b;
  ASSERT_TRUE(command(b, "pip --version").ok());
  ASSERT_EQ(b.wait_completion(), 0) << b.output(true);
  // "pip X from <folder>/pip (python 3.Y)"
  std::string out = b.output();
  // The parse follows the format shown in the comment above. The offset 6 is the length of " from
  // ", and the folder runs from there up to " (python".
  size_t from = out.find(" from "), until = out.find(" (python");
  ASSERT_TRUE(from != std::string::npos && until != std::string::npos) << out;
  auto pip_folder = std::filesystem::canonical(out.substr(from + 6, until - from - 6));
  auto runtime = std::filesystem::canonical(kRuntime);
  // The added "/" keeps a sibling folder whose name merely starts with the runtime's name from
  // passing.
  EXPECT_TRUE(pip_folder.native().starts_with(runtime.native() + "/")) << out;

  // The environment, as setup_venv makes it, and a wheel that needs no index.
  auto venv = python::venv_folder(b.dir.path());
  RecordingEvents creation;
  // The environment is created with the runtime's own interpreter, inside b's folder, where
  // run_command later looks for it.
  python::create_venv(creation, python::runtime_interpreter(b.dir.path() / "resources/python"),
                      venv, "");
  ASSERT_TRUE(std::filesystem::exists(python::venv_interpreter(venv)));
  const std::string wheel = "vermole_tiny-1.0-py3-none-any.whl";
  // A minimal wheel built in Python, so pip needs no index. Its RECORD lists each file with an
  // unpadded urlsafe base64 SHA-256 digest and its size, and lists RECORD itself with empty hash
  // and size fields.
  const std::string make_wheel = R"(
import base64, hashlib, os, sys, zipfile
files = {
    "vermole_tiny/__init__.py": "GREETING = 'tiny'\n",
    "vermole_tiny-1.0.dist-info/METADATA": "Metadata-Version: 2.1\nName: vermole-tiny\nVersion: 1.0\n",
    "vermole_tiny-1.0.dist-info/WHEEL":
        "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n",
}
record = []
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, text in files.items():
        data = text.encode()
        z.writestr(name, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{name},sha256={digest},{len(data)}")
    record.append("vermole_tiny-1.0.dist-info/RECORD,,")
    z.writestr("vermole_tiny-1.0.dist-info/RECORD", "\n".join(record) + "\n")
)";
  // The runtime's python3 is called directly and not through run_command, so building the wheel
  // leaves no run on any bench.
  auto made = platform::run_and_capture(kRuntime / "bin/python3",
                                        {"-c", make_wheel, (b.work() / wheel).native()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // A precondition, so that the later check of the runtime tree can only fail because of this
  // install.
  ASSERT_FALSE(has_entry(runtime, "vermole_tiny"));

  RunBench install;
  // This run uses b's state and executable folder, so it uses b's environment, but reports to
  // install's sink. The wheel is named relative to b's work folder, which is the line's folder.
  ASSERT_TRUE(python::run_command(b.ctx.state, b.ctx.ctx.exe_dir, install.ctx.events,
                                  "pip install --no-index --no-cache-dir "
                                  "--disable-pip-version-check " +
                                      wheel,
                                  b.work().native())
                  .ok());
  ASSERT_EQ(install.wait_completion(), 0) << install.output() << install.output(true);
  EXPECT_TRUE(has_entry(venv / "lib", "vermole_tiny"));
  // The runtime tree must still have no such entry, so the package went only into the environment.
  EXPECT_FALSE(has_entry(runtime, "vermole_tiny")) << "installed into the shipped runtime";

  RunBench import;
  // The import succeeds only if "python" here is the environment's interpreter, where the wheel
  // was installed.
  ASSERT_TRUE(python::run_command(b.ctx.state, b.ctx.ctx.exe_dir, import.ctx.events,
                                  "python -c \"import vermole_tiny; print(vermole_tiny.GREETING)\"",
                                  b.work().native())
                  .ok());
  ASSERT_EQ(import.wait_completion(), 0) << import.output(true);
  EXPECT_EQ(import.output(), "tiny\n");
}

TEST(RunCommand, AStopEndsTheLineAndWhatItStartedWithNothingLate) {
  RunBench b;
  // The first sleep runs in the background and its pid is printed with $!. The second keeps the
  // line alive until the stop.
  ASSERT_TRUE(command(b, "sleep 60 & echo $!; sleep 60").ok());
  pid_t background = b.wait_pid_line();
  ASSERT_GT(background, 0);
  ASSERT_TRUE(wait_until([&] { return b.current_job() != nullptr; }));
  pid_t leader = b.current_job()->leader();
  // True means a run was actually stopped; a stop with no run answers false.
  EXPECT_TRUE(python::kill_process(b.ctx.state));
  // -1 is the completion of a stopped run.
  EXPECT_EQ(b.wait_completion(), -1);
  // The background sleep is not the line's foreground program, so its end shows the stop reached
  // everything the line started.
  EXPECT_TRUE(wait_until([&] { return pid_gone(background); }, 1000ms)) << "background sleep alive";
  // The leader's entry must disappear, which means it was reaped and not left as a zombie.
  EXPECT_TRUE(wait_until([&] { return proc_entry_gone(leader); }, 1000ms)) << "leader not reaped";
  // What the stopped line still sends is not the page's any more.
  for (auto& [name, payload] : b.events()) {
    if (name != "python-complete") continue;
    // The test passes a copy, so the recorded payload is not changed by should_deliver, which
    // takes its argument by reference.
    EventPayload delivered = payload;
    // Every completion recorded from the stopped line is refused, so the page never sees it.
    EXPECT_FALSE(python::should_deliver(name, delivered)) << payload.dump();
  }
}

TEST(RunCommand, FailuresOfTheStartAndOfTheExecutablesFolder) {
  RunBench b;
  // A missing folder is still accepted at the call. The failure arrives as an error line on
  // standard error and a completion of -1.
  ASSERT_TRUE(command(b, "echo hi", b.work() / "gone").ok());
  EXPECT_EQ(b.wait_completion(), -1);
  EXPECT_EQ(b.output(true),
            "Error: コマンド実行に失敗しました: No such file or directory (os error 2)\n");

  RunBench none;
  // An executable folder that could not be determined is returned as the call's own error, word
  // for word, and no event is sent.
  Result<std::filesystem::path> no_exe_dir = error("exe folder unknown");
  auto r = python::run_command(none.ctx.state, no_exe_dir, none.ctx.events, "echo hi",
                               none.work().native());
  EXPECT_EQ(r.error_text(), "exe folder unknown");
  EXPECT_TRUE(none.events().empty());
}

}  // namespace
}  // namespace vermole::testing
