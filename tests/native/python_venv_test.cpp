// The virtual environment: its pyvenv.cfg repair, its creation with the assembled runtime and
// with stubs, the guard while a creation runs, and a move of the whole installation.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "python/venv.h"
#include "python_test_support.h"

namespace vermole::testing {
namespace {

using namespace std::chrono_literals;
using python::Probe;

// An empty search list leaves the system source nothing to find, so only the bundled paths are in
// play.
Probe no_system() { return Probe{"", std::chrono::steady_clock::now() + 20s}; }

using Events = std::vector<std::pair<std::string, nlohmann::json>>;

// The payload of one python-output event. `venv` marks it as coming from a venv creation.
nlohmann::json output(const std::string& text, bool is_stderr) {
  return {{"output", text}, {"is_stderr", is_stderr}, {"venv", true}};
}
nlohmann::json complete(int code) { return {{"exit_code", code}, {"venv", true}}; }

// Copies the events under the lock, because the creation emits from elsewhere while the test
// polls.
Events recorded(RecordingEvents& events) {
  std::lock_guard g(events.lock);
  Events out;
  for (const auto& [name, payload] : events.events) out.emplace_back(name, payload);
  return out;
}

// An installation folder whose runtime is the assembled one.
void link_runtime(const std::filesystem::path& exe_dir) {
  // resources/python becomes a directory symlink to the assembled runtime, so the runtime is not
  // copied.
  std::filesystem::create_directories(exe_dir / "resources");
  std::filesystem::create_directory_symlink(kAssembledRuntime, exe_dir / "resources/python");
}

std::string base_prefix_of(const std::filesystem::path& interpreter) {
  // PYTHONHOME and PYTHONPATH are removed so that sys.base_prefix comes from the interpreter's own
  // lookup, which for a venv goes through its pyvenv.cfg. Only the first output line is kept.
  auto c = platform::run_and_capture(interpreter, {"-c", "import sys; print(sys.base_prefix)"},
                                     {{"PYTHONHOME", std::nullopt}, {"PYTHONPATH", std::nullopt}});
  return std::string(c.out.substr(0, c.out.find('\n')));
}

struct RepairCase {
  const char* what;
  std::string before;
  std::string after;  // "" means unchanged
};

TEST(RepairPyvenvCfg, RewritesOnlyAHomeThatIsGone) {
  TempDir dir;
  const std::string runtime = (dir.path() / "new/resources/python").native();
  const std::string venv = (dir.path() / "new/.venv").native();
  const std::string existing = dir.path().native();
  const RepairCase cases[] = {
      {"home gone: three lines follow the runtime, the rest stays",
       "home = /old/resources/python/bin\ninclude-system-site-packages = true\n"
       "version = 3.11.2\nexecutable = /old/resources/python/bin/python3\n"
       "command = /old/resources/python/bin/python3 -m venv /old/.venv\n",
       "home = " + runtime +
           "/bin\ninclude-system-site-packages = true\nversion = 3.11.2\n"
           "executable = " +
           runtime + "/bin/python3\ncommand = " + runtime + "/bin/python3 -m venv " + venv + "\n"},
      {"CRLF in, LF out with a final LF", "home = /old/bin\r\nversion = 3.11.2\r\n",
       "home = " + runtime + "/bin\nversion = 3.11.2\n"},
      {"no final line feed", "version = 3.11.2\nhome=/old/bin",
       "version = 3.11.2\nhome = " + runtime + "/bin\n"},
      {"a home line without = is passed over when looking", "homepage\nhome = " + existing + "\n",
       ""},
      {"the long-path prefix on an existing home", "home = \\\\?\\" + existing + "\n", ""},
      {"an existing home", "home = " + existing + "\nversion = 3.11.2\r\n", ""},
      {"an empty home", "home =   \nversion = 3.11.2\n", ""},
      {"no home line", "version = 3.11.2\nexecutable = /old/bin/python3\n", ""},
  };
  for (const RepairCase& c : cases) {
    // Each case starts from an empty venv folder, so no earlier case's file carries over.
    std::filesystem::remove_all(venv);
    spill(std::filesystem::path(venv) / "pyvenv.cfg", c.before);
    python::repair_pyvenv_cfg(venv, runtime);
    EXPECT_EQ(slurp(std::filesystem::path(venv) / "pyvenv.cfg"),
              c.after.empty() ? c.before : c.after)
        << c.what;
  }
  // Only pyvenv.cfg is ever left behind: the write goes through a temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(venv), {}), 1);

  std::filesystem::remove_all(venv);
  std::filesystem::create_directories(venv);
  // Without a pyvenv.cfg the repair creates none.
  python::repair_pyvenv_cfg(venv, runtime);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(venv) / "pyvenv.cfg"));
}

TEST(CreateVenv, WithTheAssembledRuntimeThenAgain) {
  TempDir dir;
  link_runtime(dir.path());
  TestContext t(dir.path());
  ASSERT_TRUE(python::setup_venv(t.state, dir.path(), t.events, no_system()));
  ASSERT_TRUE(wait_for_completion(t.events));
  const auto interpreter = dir.path() / "resources/python/bin/python3";
  // A fresh creation emits exactly three output lines on standard output, naming the interpreter
  // used, followed by a completion with code 0.
  EXPECT_EQ(recorded(t.events),
            (Events{{"python-output",
                     output("仮想環境を作成中... (Python: " + interpreter.native() + ")\n", false)},
                    {"python-output", output("仮想環境の作成が完了しました。\n", false)},
                    {"python-output", output("同梱ライブラリを使用します。\n", false)},
                    {"python-complete", complete(0)}}));

  // A copy, not a link into the runtime: a link dangles once the installation moves.
  auto venv_python = dir.path() / ".venv/bin/python";
  // symlink_status does not follow links, so "regular" shows that the venv's python is a copied
  // file.
  EXPECT_EQ(std::filesystem::symlink_status(venv_python).type(),
            std::filesystem::file_type::regular);
  EXPECT_EQ(base_prefix_of(venv_python), (dir.path() / "resources/python").native());

  TestContext again(dir.path());
  // A second setup finds the existing venv, says so once and completes with code 0 without
  // creating it again.
  ASSERT_TRUE(python::setup_venv(again.state, dir.path(), again.events, no_system()));
  ASSERT_TRUE(wait_for_completion(again.events));
  EXPECT_EQ(recorded(again.events),
            (Events{{"python-output", output("仮想環境は既に存在します。\n", false)},
                    {"python-complete", complete(0)}}));
}

TEST(CreateVenv, AMissingInterpreterIsAStartFailure) {
  TempDir dir;
  TestContext t(dir.path());
  // setup_venv still returns success with no runtime and no system interpreter. The failure
  // arrives as events: the second of three is a standard-error line with the OS error text, and
  // the completion has code 1.
  ASSERT_TRUE(python::setup_venv(t.state, dir.path(), t.events, no_system()));
  ASSERT_TRUE(wait_for_completion(t.events));
  Events events = recorded(t.events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(
      events[1],
      (std::pair<std::string, nlohmann::json>{
          "python-output",
          output("エラー: Python実行に失敗: No such file or directory (os error 2)\n", true)}));
  EXPECT_EQ(events[2].second, complete(1));
}

TEST(CreateVenv, AFailingInterpreterReportsItsStandardError) {
  TempDir dir;
  RecordingEvents events;
  auto stub = install_stub("venv-fails", dir.path() / "python3");
  // create_venv is called directly with an interpreter that fails. The expected message quotes the
  // failing process's error output and ends with an empty line.
  python::create_venv(events, stub, dir.path() / ".venv", "");
  Events got = recorded(events);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(
      got[1].second,
      output("エラー: venv作成に失敗: Error: [Errno 13] Permission denied: '/locked/.venv'\n\n",
             true));
  EXPECT_EQ(got[2].second, complete(1));
}

// A sink that fails to take the creation's first message, as a creation that fails in a way
// it cannot report itself; the completion must still go out.
class FirstOutputFails final : public RecordingEvents {
 public:
  // Throws only on the first python-output. Every later event, including further outputs, is
  // recorded normally.
  void emit(const std::string& name, const EventPayload& payload) override {
    if (name == "python-output" && !failed_) {
      failed_ = true;
      throw std::runtime_error("the message could not be sent");
    }
    RecordingEvents::emit(name, payload);
  }

 private:
  bool failed_ = false;
};

// The exception on the first message becomes a standard-error output carrying its text, followed
// by a completion with code 1. The lost first message leaves two events. The creation guard is
// released afterwards.
TEST(CreateVenv, ACreationThatFailsUnreportedStillReportsItsEnd) {
  TempDir dir;
  link_runtime(dir.path());
  FirstOutputFails events;
  TestContext t(dir.path());
  ASSERT_TRUE(python::setup_venv(t.state, dir.path(), events, no_system()));
  ASSERT_TRUE(wait_for_completion(events));
  Events got = recorded(events);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, output("エラー: venv作成に失敗: the message could not be sent\n", true));
  EXPECT_EQ(got[1].second, complete(1));
  EXPECT_FALSE(python::venv_creation_running(dir.path() / ".venv"));
}

TEST(CreateVenv, WhileACreationRunsNeitherAnotherNorADeletionStarts) {
  TempDir dir;
  // This stub blocks until a "release" file appears beside it, so the creation stays running while
  // the next calls are made.
  auto stub = install_stub("waits-for-release", dir.path() / "resources/python/bin/python3");
  TestContext t(dir.path());
  ASSERT_TRUE(python::setup_venv(t.state, dir.path(), t.events, no_system()));

  auto second = python::setup_venv(t.state, dir.path(), t.events, no_system());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error_text(), "仮想環境を作成中です");
  auto deletion = python::delete_venv(dir.path());
  ASSERT_FALSE(deletion);
  EXPECT_EQ(deletion.error_text(), "venv削除エラー: 仮想環境を作成中です");

  // Once the file is written the creation finishes. The guard is released and a deletion is then
  // allowed.
  spill(stub.parent_path() / "release", "");
  ASSERT_TRUE(wait_for_completion(t.events));
  EXPECT_FALSE(python::venv_creation_running(dir.path() / ".venv"));
  EXPECT_TRUE(python::delete_venv(dir.path()));
}

TEST(DeleteVenv, RemovesTheFolderAndToleratesItsAbsence) {
  TempDir dir;
  // Deleting a missing .venv succeeds. A .venv with nested contents is removed completely.
  EXPECT_TRUE(python::delete_venv(dir.path()));
  spill(dir.path() / ".venv/bin/python", "x");
  spill(dir.path() / ".venv/lib/python3.11/site-packages/pkg/__init__.py", "");
  EXPECT_TRUE(python::delete_venv(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".venv"));

  // An error passed as the folder comes back with its text unchanged, with no "venv削除エラー" prefix
  // added.
  auto no_dir = python::delete_venv(error("実行ファイルのディレクトリが取得できません"));
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error_text(), "実行ファイルのディレクトリが取得できません");
}

TEST(VenvInfo, KeysInOrderAndTheActivationScriptQuoted) {
  TempDir dir;
  AppState state;
  auto info = python::get_venv_info(state, dir.path(), no_system());
  ASSERT_TRUE(info);
  const std::string d = dir.path().native();
  // ordered_json keeps the key order python_path, venv_path, venv_exists, activate_command.
  // activate_command is empty while .venv/bin/python does not exist.
  EXPECT_EQ(nlohmann::ordered_json(*info).dump(),
            "{\"python_path\":\"" + d + "/resources/python/bin/python3\",\"venv_path\":\"" + d +
                "/.venv\",\"venv_exists\":false,\"activate_command\":\"\"}");

  // An empty file at .venv/bin/python is enough for venv_exists. The activation command is then
  // the double-quoted path to .venv/bin/activate.
  spill(dir.path() / ".venv/bin/python", "");
  info = python::get_venv_info(state, dir.path(), no_system());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->venv_exists);
  EXPECT_EQ(info->activate_command, "\"" + d + "/.venv/bin/activate\"");
  EXPECT_EQ(*python::get_venv_path(dir.path()), d + "/.venv");
}

TEST(VenvInfo, TheSystemSourceReportsItsInterpreterAndRepairsNothing) {
  TempDir dir;
  AppState state;
  ASSERT_TRUE(python::set_python_source(state, "system"));
  install_stub("python-3.12.1", dir.path() / "sys/python3");
  spill(dir.path() / ".venv/pyvenv.cfg", "home = /gone/bin\n");
  // With the system source, python_path is the found interpreter. venv_exists is false without
  // .venv/bin/python, and the stale pyvenv.cfg is left untouched.
  auto info = python::get_venv_info(
      state, dir.path(),
      Probe{(dir.path() / "sys").native(), std::chrono::steady_clock::now() + 20s});
  ASSERT_TRUE(info) << info.error_text();
  EXPECT_EQ(info->python_path, (dir.path() / "sys/python3").native());
  EXPECT_FALSE(info->venv_exists);
  EXPECT_EQ(slurp(dir.path() / ".venv/pyvenv.cfg"), "home = /gone/bin\n");
}

TEST(VenvAfterAMove, TakesTheMovedRuntimeNotTheSystemLibrary) {
  TempDir dir;
  // A runtime of its own, so it can move: the binary copied, the library shared.
  const auto a = dir.path() / "A";
  std::filesystem::create_directories(a / "resources/python/bin");
  // The binary is copied so it moves with A, while lib is a symlink to the assembled runtime's
  // library.
  std::filesystem::copy_file(kAssembledRuntime / "bin/python3", a / "resources/python/bin/python3");
  std::filesystem::create_directory_symlink(kAssembledRuntime / "lib", a / "resources/python/lib");

  TestContext t(a);
  ASSERT_TRUE(python::setup_venv(t.state, a, t.events, no_system()));
  ASSERT_TRUE(wait_for_completion(t.events));
  ASSERT_EQ(recorded(t.events).back().second, complete(0));

  const auto b = dir.path() / "B";
  // After the rename, the home recorded under A no longer exists.
  std::filesystem::rename(a, b);
  // Unrepaired, the environment would quietly fall back to the library the binary was built
  // for, the system's.
  auto info = python::get_venv_info(t.state, b, no_system());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->venv_exists);
  EXPECT_EQ(base_prefix_of(b / ".venv/bin/python"), (b / "resources/python").native());
  EXPECT_NE(
      slurp(b / ".venv/pyvenv.cfg").find("home = " + (b / "resources/python/bin").native() + "\n"),
      std::string::npos);
}

}  // namespace
}  // namespace vermole::testing
