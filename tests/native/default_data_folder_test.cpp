/*
 * Checks how get_default_data_folder chooses and fills the data folder beside the executable
 * folder. The first call creates it and copies only the top-level files of the seed under
 * resources/resources/data. Later calls, an emptied folder or a plain file at that path are
 * answered unchanged. Each test builds a Folders pair of temporary directories, writes seed and
 * data entries, calls the function and inspects the result with contents and read.
 */
#include "files/default_data_folder.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/exe_dir.h"
#include "test_support.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Missing parent folders are created first, so a nested seed path such as lessons/one.py is
// written in one call; an existing file is truncated.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Lists only direct entries and marks folders with a trailing slash, so a copied sub-folder would
// show up as lessons/ and can be told from a file.
std::set<std::string> contents(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
  return out;
}

// The executable's folder and the resource folder apart, the seed in the second.
struct Folders {
  TempDir exe;
  TempDir resources;
  fs::path seed = resources.path() / "resources" / "data";
  fs::path data = exe.path() / "data";
  Result<std::string> call() { return get_default_data_folder(exe.path(), resources.path()); }
};

TEST(DefaultDataFolder, FirstCallMakesTheFolderWithTheSeedsFilesOnly) {
  Folders f;
  write(f.seed / "hello.py", "print('hi')\n");
  write(f.seed / ".hidden", "kept too");
  write(f.seed / "lessons" / "one.py", "in a sub-folder");

  auto got = f.call();
  ASSERT_TRUE(got) << got.error_text();
  EXPECT_EQ(*got, f.data.string());
  // The lessons sub-folder is absent while the hidden file is present, so every top-level file is
  // copied and nothing deeper.
  EXPECT_EQ(contents(f.data), (std::set<std::string>{".hidden", "hello.py"}));
  EXPECT_EQ(read(f.data / "hello.py"), "print('hi')\n");
}

TEST(DefaultDataFolder, AnExistingFolderIsLeftAsItIs) {
  Folders f;
  write(f.seed / "hello.py", "the seed");
  write(f.seed / "extra.py", "the seed");
  write(f.data / "hello.py", "the learner's own");

  auto got = f.call();
  ASSERT_TRUE(got);
  EXPECT_EQ(contents(f.data), (std::set<std::string>{"hello.py"}));
  EXPECT_EQ(read(f.data / "hello.py"), "the learner's own");
}

TEST(DefaultDataFolder, EmptiedFolderStaysEmpty) {
  Folders f;
  write(f.seed / "hello.py", "print('hi')\n");
  ASSERT_TRUE(f.call());
  fs::remove(f.data / "hello.py");

  auto again = f.call();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, f.data.string());
  EXPECT_TRUE(contents(f.data).empty());
}

TEST(DefaultDataFolder, NoSeedGivesAnEmptyFolder) {
  Folders f;
  auto got = f.call();
  ASSERT_TRUE(got);
  EXPECT_TRUE(fs::is_directory(f.data));
  EXPECT_TRUE(contents(f.data).empty());
}

TEST(DefaultDataFolder, DataThatIsAFileIsAnsweredAsItIs) {
  Folders f;
  write(f.seed / "hello.py", "x");
  write(f.data, "not a folder");
  auto got = f.call();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, f.data.string());
  EXPECT_EQ(read(f.data), "not a folder");
}

TEST(DefaultDataFolder, Failures) {
  TempDir tmp;
  write(tmp.path() / "plain", "a file where a folder is needed");
  // An error given in place of the executable folder must come back with its own text untouched.
  Result<fs::path> no_exe_dir = error(kNoExeDirText);

  auto a = get_default_data_folder(no_exe_dir, no_exe_dir);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error_text(), kNoExeDirText);

  // The executable path's parent is a plain file, so the folder cannot be created and the OS error
  // text is returned.
  auto b = get_default_data_folder(tmp.path() / "plain" / "app", tmp.path());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error_text(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace vermole::files
