// Where the page's downloads land: a safe name, numbered so nothing is replaced, and which
// addresses count as the page's own blobs.
#include "shell/download_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/asset_paths.h"
#include "test_support.h"

namespace vermole {
namespace {

namespace fs = std::filesystem;

TEST(DownloadName, KeepsOneUsableFileName) {
  const std::pair<const char*, const char*> cases[] = {
      {"vermole-stats-2026-01-04.csv", "vermole-stats-2026-01-04.csv"},
      {"../../etc/passwd", "passwd"},
      {"a\\b\\c.csv", "c.csv"},
      {"bad\nname\t.csv", "badname.csv"},
      {"  spaced.csv  ", "spaced.csv"},
      {"..", "download"},
      {"dir/", "download"},
      {"", "download"},
      {"統計.csv", "統計.csv"},
  };
  // The cases keep only the last path component after a slash or a backslash, drop the newline and
  // tab, trim surrounding spaces, and fall back to download when nothing usable is left.
  for (auto [given, want] : cases) EXPECT_EQ(shell::download_file_name(given), want) << given;
}

TEST(DownloadName, NumbersBeforeTheExtension) {
  // Zero adds no number; the number goes before the last dot only, so archive.tar.gz gets it
  // before .gz, and a name whose only dot leads, like .hidden, gets it at the end.
  EXPECT_EQ(shell::numbered_file_name("a.csv", 0), "a.csv");
  EXPECT_EQ(shell::numbered_file_name("a.csv", 2), "a (2).csv");
  EXPECT_EQ(shell::numbered_file_name("archive.tar.gz", 1), "archive.tar (1).gz");
  EXPECT_EQ(shell::numbered_file_name("README", 1), "README (1)");
  EXPECT_EQ(shell::numbered_file_name(".hidden", 1), ".hidden (1)");
}

TEST(DownloadName, ReservesTheFirstFreeNameAndReplacesNothing) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "s.csv") << "kept";
  fs::create_directory(dir.path() / "s (1).csv");
  // A file, a folder and a dangling link each take a name, so the first free one is (3).
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "s (2).csv");

  auto first = shell::reserve_download_path(dir.path(), "s.csv");
  ASSERT_TRUE(first) << first.error_text();
  EXPECT_EQ(*first, dir.path() / "s (3).csv");
  // The reserved name is created empty at once, so a second reservation skips it and gets (4).
  EXPECT_TRUE(fs::is_regular_file(*first));
  EXPECT_EQ(fs::file_size(*first), 0u);
  auto second = shell::reserve_download_path(dir.path(), "s.csv");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, dir.path() / "s (4).csv");

  // What was there stays as it was, and the link's target was never made.
  std::ifstream in(dir.path() / "s.csv");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "kept");
  // The dangling link at (2) was not followed, so its target was never created.
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST(DownloadName, AFolderThatCannotBeWrittenFails) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  auto r = shell::reserve_download_path(dir.path() / "plain", "s.csv");
  ASSERT_FALSE(r);
  // A plain file given as the folder makes creation fail; only the OS error number in the text is
  // checked.
  EXPECT_NE(r.error_text().find("(os error 20)"), std::string::npos) << r.error_text();
}

TEST(DownloadName, OnlyThePagesOwnBlobsAreItsDownloads) {
  EXPECT_TRUE(shell::is_app_blob_uri("blob:vermole://app/0f6e-11"));
  EXPECT_FALSE(shell::is_app_blob_uri("blob:https://example.com/0f6e"));
  EXPECT_FALSE(shell::is_app_blob_uri("blob:vermole://apple/x"));
  EXPECT_FALSE(shell::is_app_blob_uri("vermole://app/index.html"));
  EXPECT_FALSE(shell::is_app_blob_uri("blob:"));
}

}  // namespace
}  // namespace vermole
