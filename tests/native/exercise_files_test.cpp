// The exercise file path: inside the `exercises` folder beside the executable, made on first
// use, and never anywhere else.
#include <fstream>
#include <future>

#include "main/command_table.h"
#include "main/dispatcher.h"
#include "test_support.h"

namespace vermole::testing {
namespace {

// Turns the asynchronous dispatch into a plain return value. The command goes through the real
// command table and dispatcher. The caller then blocks on the future until the reply callback has
// set the promise.
Answer call(const std::string& name, const nlohmann::json& args, CommandContext& ctx) {
  // One runtime is shared by every call in this file. Tests that run later reuse the same workers
  // rather than starting new ones.
  static TaskRuntime& tasks = *new TaskRuntime;  // workers outlive the test
  std::promise<Answer> p;
  auto f = p.get_future();
  dispatch_command(command_table(), name, args, ctx, tasks,
                   [&](Answer a) { p.set_value(std::move(a)); });
  // This waits until the callback has run, so a command that never answers would leave the test
  // waiting here.
  return f.get();
}

TEST(ExerciseFiles, PathInsideTheExercisesFolderWhichIsMadeWhenMissing) {
  TempDir dir;
  TestContext t(dir.path());
  Answer a = call("get_temp_exercise_path", {{"filename", "a.py"}}, t.ctx);
  ASSERT_TRUE(a.ok) << a.error;
  // The answer is the folder path joined with the bare name, as a string. The file itself need not
  // exist yet.
  EXPECT_EQ(a.value, (dir.path() / "exercises" / "a.py").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "exercises"));
  // A second call finds the folder there, with what it holds.
  std::ofstream(dir.path() / "exercises" / "a.py") << "x";
  // This second call runs with the folder and a file already in place. It must answer the path and
  // leave that file where it is.
  a = call("get_temp_exercise_path", {{"filename", "b.py"}}, t.ctx);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value, (dir.path() / "exercises" / "b.py").string());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "exercises" / "a.py"));
}

TEST(ExerciseFiles, NamesThatWouldLeaveTheFolderAreRefused) {
  TempDir dir;
  TestContext t(dir.path());
  // The last name is built with an explicit length of 9. That keeps its embedded NUL instead of
  // ending the string at "a.py". It is refused together with the empty name, dot names, a parent
  // step, an absolute path and a name with a folder part.
  for (std::string name :
       {std::string(""), std::string("."), std::string(".."), std::string("../settings.json"),
        std::string("/etc/passwd"), std::string("sub/a.py"), std::string("a.py\0.txt", 9)}) {
    SCOPED_TRACE(name);
    Answer a = call("get_temp_exercise_path", {{"filename", name}}, t.ctx);
    EXPECT_FALSE(a.ok);
    // Each refusal quotes the name exactly as it was given, the empty one included.
    EXPECT_EQ(a.error, "「" + name + "」は名前に使えません");
  }
  // This is checked after all seven refusals, so it shows that none of them created the folder.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "exercises")) << "nothing made for a refusal";
}

TEST(ExerciseFiles, AFolderThatCannotBeMadeGivesTheSystemsText) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker") << "a file where the executable's folder should be";
  // The context's executable folder is a regular file, so making `exercises` under it fails with
  // ENOTDIR. The answer carries that system text unchanged.
  TestContext t(dir.path() / "blocker");
  Answer a = call("get_temp_exercise_path", {{"filename", "a.py"}}, t.ctx);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vermole::testing
