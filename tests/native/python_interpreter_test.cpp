// Turning a Python source into an interpreter, and asking interpreters for their version.
#include <gtest/gtest.h>

#include "python/interpreter.h"
#include "python/venv.h"
#include "python_test_support.h"

namespace vermole::testing {
namespace {

using namespace std::chrono_literals;
using python::Probe;

// Builds a Probe from a colon-separated search list and a deadline counted from now. The 20 s
// default only bounds a run that goes wrong. The hang tests pass 300 ms so that the deadline, not
// the stub, ends the search.
Probe probe_of(const std::string& search_path, std::chrono::milliseconds budget = 20s) {
  return Probe{search_path, std::chrono::steady_clock::now() + budget};
}

// set_python_source takes only the exact strings "bundled" and "system". A change of case, a
// surrounding space or an empty string is refused, and the error echoes the value. A refused call
// leaves the current source at "bundled", the value a new AppState starts with.
TEST(PythonSource, AcceptsOnlyTheTwoExactValues) {
  AppState state;
  for (const char* bad : {"System", " system", "", "bundled "}) {
    auto r = python::set_python_source(state, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error_text(), std::string("Invalid python_source value: ") + bad);
    EXPECT_EQ(python::current_source(state), "bundled");
  }
  ASSERT_TRUE(python::set_python_source(state, "system"));
  EXPECT_EQ(python::current_source(state), "system");
}

TEST(ResolvePython, BundledNamesTheRuntimeWithoutLookingForIt) {
  TempDir dir;
  // For the bundled source both paths come from the folder alone, with nothing installed there.
  // For folder F the executable is F/resources/python/bin/python3 and the home is
  // F/resources/python. No search path is carried.
  auto r = python::resolve_python("bundled", dir.path(), probe_of(""));
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(r->executable, dir.path() / "resources/python/bin/python3");
  EXPECT_EQ(r->home, dir.path() / "resources/python");
  EXPECT_FALSE(r->search_path);

  // When an error is passed as the folder, the result carries the fixed bundled-not-found text
  // rather than the text of the error passed in.
  auto no_dir = python::resolve_python("bundled", error("no folder"), probe_of(""));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error_text(), "同梱Pythonが見つかりません");
}

// One fixture script, to be installed as folder/name under the test's temporary folder.
struct Stub {
  std::string folder;  // below the test's folder
  std::string name;    // python3 or python
  std::string fixture;
};

struct ProbeCase {
  const char* what;
  std::vector<Stub> stubs;
  std::vector<std::string> path;  // folders of the search list, in order
  std::string chosen;             // folder/name, or empty for no interpreter found
};

// Each case sets up its own folder, installs its stubs and resolves the system source over the
// listed folders. A stub that prints nothing, or only a warning, is passed over. A version printed
// only on standard error counts, and so does a version that follows 200 KB on standard error.
// python3 is looked for in every folder before python is tried. A folder that does not exist
// simply yields nothing.
TEST(ResolvePython, ProbesTheSearchPath) {
  const ProbeCase cases[] = {
      {"a stub printing nothing, then a real one",
       {{"d1", "python3", "prints-nothing"}, {"d2", "python3", "python-3.12.1"}},
       {"d1", "d2"},
       "d2/python3"},
      {"a version on standard error only",
       {{"d1", "python3", "python2-stderr"}},
       {"d1"},
       "d1/python3"},
      {"a warning instead of a version, then python",
       {{"d1", "python3", "warning"}, {"d2", "python", "python-3.12.1"}},
       {"d1", "d2"},
       "d2/python"},
      {"python3 is tried before python on the whole path",
       {{"d1", "python", "python-3.12.1"}, {"d2", "python3", "python-3.12.1"}},
       {"d1", "d2"},
       "d2/python3"},
      {"200 KB on standard error first",
       {{"d1", "python3", "floods-stderr"}},
       {"d1"},
       "d1/python3"},
      {"nothing that answers", {{"d1", "python3", "prints-nothing"}}, {"d1", "missing"}, ""},
  };
  for (const ProbeCase& c : cases) {
    TempDir dir;
    for (const Stub& s : c.stubs) install_stub(s.fixture, dir.path() / s.folder / s.name);
    std::string list;
    for (const std::string& f : c.path)
      list += (list.empty() ? "" : ":") + (dir.path() / f).native();
    auto r = python::resolve_python("system", dir.path(), probe_of(list));
    if (c.chosen.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error_text(), python::kNoSystemPythonText) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error_text();
      EXPECT_EQ(r->executable, dir.path() / c.chosen) << c.what;
      // A found system interpreter carries no home and no search path, unlike the bundled one,
      // which has a home.
      EXPECT_FALSE(r->home) << c.what;
      EXPECT_FALSE(r->search_path) << c.what;
    }
  }
}

TEST(ResolvePython, AHungProbeEndsTheSearchWithinTheBudget) {
  TempDir dir;
  install_stub("hangs", dir.path() / "d1" / "python3");
  install_stub("python-3.12.1", dir.path() / "d2" / "python3");
  // The d1 stub never answers, so the 300 ms deadline runs out before d2's working interpreter is
  // reached. The whole search then fails rather than going on.
  auto r = python::resolve_python(
      "system", dir.path(),
      probe_of((dir.path() / "d1").native() + ":" + (dir.path() / "d2").native(), 300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), python::kNoSystemPythonText);
  auto pids = recorded_pids(dir.path() / "d1" / "pids");
  // The hung stub records two pids, its own and its child's. Both must stop running, so ending the
  // probe reaches the child as well, not only the interpreter.
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t pid : pids) EXPECT_TRUE(eventually_gone(pid)) << pid;
}

TEST(ResolvePython, ARelativeSearchPathEntryIsNotSearched) {
  TempDir dir;
  install_stub("python-3.12.1", dir.path() / "here" / "python3");
  auto rel = std::filesystem::relative(dir.path() / "here");
  ASSERT_TRUE(rel.is_relative());
  // An entry that is not absolute is skipped even though it leads to a working interpreter, so the
  // result cannot depend on the working directory.
  auto r = python::resolve_python("system", dir.path(), probe_of(rel.native()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), python::kNoSystemPythonText);
}

TEST(PythonVersion, BundledWithAnEmptyRuntimeNamesWhatItTried) {
  TempDir dir;
  AppState state;
  // With no source argument the current source decides, which is bundled for a new AppState. With
  // nothing installed, the error names the single path that was tried.
  auto r = python::get_python_version(std::nullopt, state, dir.path(), probe_of(""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "Pythonバージョンの取得に失敗 (tried: " +
                                (dir.path() / "resources/python/bin/python3").native() + ")");
}

struct VersionCase {
  const char* what;
  std::string venv_fixture;     // .venv/bin/python, or empty for none
  std::string runtime_fixture;  // resources/python/bin/python3
  std::string answer;
};

// The bundled source asks .venv/bin/python first and uses its answer if there is one;
// python2-stderr answers 2.7.18 on standard error. A venv whose base is gone, or one that prints
// nothing, falls through to the runtime's 3.12.1. Here, unlike the search-path probe, a warning
// line is returned as the version text.
TEST(PythonVersion, BundledAsksTheVenvFirstThenTheRuntime) {
  const VersionCase cases[] = {
      {"no venv", "", "python-3.12.1", "3.12.1"},
      {"the venv answers", "python2-stderr", "python-3.12.1", "2.7.18"},
      {"the venv's base is gone", "unable-to-create", "python-3.12.1", "3.12.1"},
      {"the venv prints nothing", "prints-nothing", "python-3.12.1", "3.12.1"},
      {"a warning is the answer", "", "warning", "warning: this interpreter is deprecated"},
      {"200 KB on standard error first", "", "floods-stderr", "3.10.4"},
  };
  for (const VersionCase& c : cases) {
    TempDir dir;
    AppState state;
    if (!c.venv_fixture.empty()) install_stub(c.venv_fixture, dir.path() / ".venv/bin/python");
    install_stub(c.runtime_fixture, dir.path() / "resources/python/bin/python3");
    auto r = python::get_python_version("bundled", state, dir.path(), probe_of(""));
    ASSERT_TRUE(r) << c.what << ": " << r.error_text();
    EXPECT_EQ(*r, c.answer) << c.what;
  }
}

TEST(PythonVersion, TheSystemSourceNeverAsksTheVenv) {
  TempDir dir;
  install_stub("python2-stderr", dir.path() / ".venv/bin/python");
  install_stub("python-3.12.1", dir.path() / "sys/python3");
  AppState state;
  std::string list = (dir.path() / "sys").native();
  // The source argument is matched here regardless of case, so "System" also works, unlike in
  // set_python_source. The venv stub, which would answer 2.7.18, is never asked.
  for (const char* source : {"system", "System"}) {
    auto r = python::get_python_version(std::string(source), state, dir.path(), probe_of(list));
    ASSERT_TRUE(r) << source << ": " << r.error_text();
    EXPECT_EQ(*r, "3.12.1") << source;
  }
  // Without an argument the current source decides.
  ASSERT_TRUE(python::set_python_source(state, "system"));
  // With nullopt the source comes from state, which was just switched to system.
  auto current = python::get_python_version(std::nullopt, state, dir.path(), probe_of(list));
  ASSERT_TRUE(current);
  EXPECT_EQ(*current, "3.12.1");
}

TEST(PythonVersion, AHungRuntimeAnswersTheFailureWithinTheBudget) {
  TempDir dir;
  AppState state;
  auto runtime = install_stub("hangs", dir.path() / "resources/python/bin/python3");
  // A runtime that never answers makes the call fail within 300 ms with the tried path. Every pid
  // that stub recorded must end.
  auto r = python::get_python_version("bundled", state, dir.path(), probe_of("", 300ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "Pythonバージョンの取得に失敗 (tried: " + runtime.native() + ")");
  for (pid_t pid : recorded_pids(runtime.parent_path() / "pids")) {
    EXPECT_TRUE(eventually_gone(pid)) << pid;
  }
}

// Asking for the bundled version first rewrites a pyvenv.cfg whose home no longer exists, so that
// it points at F/resources/python/bin.
TEST(PythonVersion, BundledRepairsTheVenvBeforeAsking) {
  TempDir dir;
  AppState state;
  install_stub("python-3.12.1", dir.path() / "resources/python/bin/python3");
  spill(dir.path() / ".venv/pyvenv.cfg", "home = /gone/away/bin\n");
  ASSERT_TRUE(python::get_python_version("bundled", state, dir.path(), probe_of("")));
  EXPECT_EQ(slurp(dir.path() / ".venv/pyvenv.cfg"),
            "home = " + (dir.path() / "resources/python").native() + "/bin\n");
}

TEST(BundledPythonPath, FollowsTheCurrentSource) {
  TempDir dir;
  AppState state;
  install_stub("python-3.12.1", dir.path() / "sys/python3");
  // With the bundled source the path is given without checking it; the runtime is not installed
  // here. After switching to system, the same call returns the interpreter found on the search
  // list.
  auto bundled = python::get_bundled_python_path(state, dir.path(), probe_of(""));
  ASSERT_TRUE(bundled);
  EXPECT_EQ(*bundled, (dir.path() / "resources/python/bin/python3").native());
  ASSERT_TRUE(python::set_python_source(state, "system"));
  auto system =
      python::get_bundled_python_path(state, dir.path(), probe_of((dir.path() / "sys").native()));
  ASSERT_TRUE(system);
  EXPECT_EQ(*system, (dir.path() / "sys/python3").native());
}

}  // namespace
}  // namespace vermole::testing
