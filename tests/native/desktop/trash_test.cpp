// Deleting puts items into the freedesktop trash of the (test's own) home.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "files/file_commands.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;

// Fixture making a work folder per test inside the HOME set by the test main, so items sit on the
// same file system as the trash under XDG_DATA_HOME.
class Trash : public ::testing::Test {
 protected:
  void SetUp() override {
    // Items on the home's own file system go to the home trash.
    work = fs::path(getenv("HOME")) /
           ("work-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(work);
  }
  // The trash follows the freedesktop layout: the moved item under files and a matching
  // name.trashinfo under info.
  fs::path trash() const { return fs::path(getenv("XDG_DATA_HOME")) / "Trash"; }

  void expect_trashed(const std::string& name) {
    // symlink_status is used so a dangling link counts as present in the trash and absent at its
    // old place; plain exists would follow the link and report it missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / name))) << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(trash() / "files" / name))) << name;
    std::ifstream info(trash() / "info" / (name + ".trashinfo"));
    std::stringstream text;
    text << info.rdbuf();
    // Only the header and the Path key are checked, not the values recorded with them.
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
  // false is passed for a folder with contents, and it must still go to the trash whole.
  ASSERT_TRUE(delete_file((work / "project").string(), false));
  expect_trashed("project");
  EXPECT_TRUE(fs::exists(trash() / "files" / "project" / "sub" / "m.py"));
}

TEST_F(Trash, ADanglingLinkGoesToTheTrash) {
  fs::create_symlink("gone.py", work / "broken.py");
  ASSERT_TRUE(delete_file((work / "broken.py").string(), true));
  expect_trashed("broken.py");
  // The link itself is moved, not a copy of its missing target.
  EXPECT_TRUE(fs::is_symlink(trash() / "files" / "broken.py"));
}

TEST_F(Trash, AMissingItemTouchesNothing) {
  Status s = delete_file((work / "missing").string(), false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error_text(), "ファイルが存在しません");
  // A missing item leaves no info entry behind in the trash.
  EXPECT_FALSE(fs::exists(trash() / "info" / "missing.trashinfo"));
}

// Off the home's file system only a trash at the top of that mount may take the item; where
// GIO cannot use one it refuses, and the item must still be there.
TEST_F(Trash, OffTheHomeFileSystemTheItemIsNeverLost) {
  struct stat home, shm;
  // Runs only where /dev/shm is writable and on a device other than the home's.
  if (stat(getenv("HOME"), &home) != 0 || stat("/dev/shm", &shm) != 0 ||
      home.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable file system apart from the home";
  }
  std::string tmpl = "/dev/shm/vermole-trash-XXXXXX";
  fs::path folder = mkdtemp(tmpl.data());
  std::string name = "item-" + std::to_string(getpid()) + ".py";
  std::ofstream(folder / name) << "keep me";
  Status s = delete_file((folder / name).string(), false);
  // The per-mount trash for this user is .Trash-<uid> at the top of the mount, with the same files
  // and info layout.
  fs::path topdir_copy =
      fs::path("/dev/shm") / (".Trash-" + std::to_string(getuid())) / "files" / name;
  // Either outcome passes: a success must have put the item in that trash, which is then cleaned
  // up with its info entry; a failure must carry the expected prefix and leave the item where it
  // was.
  if (s) {
    EXPECT_TRUE(fs::exists(topdir_copy));
    fs::remove(topdir_copy);
    fs::remove(topdir_copy.parent_path().parent_path() / "info" / (name + ".trashinfo"));
  } else {
    // rfind starting at 0 checks only that the text begins with the prefix.
    EXPECT_EQ(s.error_text().rfind("ゴミ箱への移動に失敗しました: ", 0), 0u) << s.error_text();
    EXPECT_TRUE(fs::exists(folder / name));
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vermole::files
