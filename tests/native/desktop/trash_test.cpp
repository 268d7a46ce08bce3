// Deleting puts items into the freedesktop trash of the (test's own) home.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/file_commands.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;

class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    // Items on the home's own file system go to the home trash.
    work = fs::path(getenv("HOME")) /
           ("work-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(work);
  }
  fs::path trash() const { return fs::path(getenv("XDG_DATA_HOME")) / "Trash"; }

  void expect_trashed(const std::string& name) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / name))) << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(trash() / "files" / name))) << name;
    std::ifstream info(trash() / "info" / (name + ".trashinfo"));
    std::stringstream text;
    text << info.rdbuf();
    EXPECT_NE(text.str().find("[Trash Info]"), std::string::npos) << name;
    EXPECT_NE(text.str().find("Path="), std::string::npos) << name;
  }
  fs::path work;
};

TEST_F(Trash, AFileGoesToTheTrash) {
  std::ofstream(work / "old.py") << "print(1)";
  ASSERT_TRUE(delete_file((work / "old.py").string(), false));
  expect_trashed("old.py");
  std::ifstream kept(trash() / "files" / "old.py");
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "print(1)");
}

TEST_F(Trash, AFolderGoesToTheTrashWhateverTheFlagSays) {
  fs::create_directories(work / "project" / "sub");
  std::ofstream(work / "project" / "sub" / "m.py") << "m";
  ASSERT_TRUE(delete_file((work / "project").string(), false));
  expect_trashed("project");
  EXPECT_TRUE(fs::exists(trash() / "files" / "project" / "sub" / "m.py"));
}

TEST_F(Trash, ADanglingLinkGoesToTheTrash) {
  fs::create_symlink("gone.py", work / "broken.py");
  ASSERT_TRUE(delete_file((work / "broken.py").string(), true));
  expect_trashed("broken.py");
  EXPECT_TRUE(fs::is_symlink(trash() / "files" / "broken.py"));
}

TEST_F(Trash, AMissingItemTouchesNothing) {
  Status s = delete_file((work / "missing").string(), false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error_text(), "ファイルが存在しません");
  EXPECT_FALSE(fs::exists(trash() / "info" / "missing.trashinfo"));
}

}  // namespace
}  // namespace vermole::files
