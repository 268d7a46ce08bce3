// Files the editor opens and saves: the size above which a file is refused before anything is
// read, and the stamps by which an unchanged file is known without reading it again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "files/file_commands.h"
#include "test_support.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;
using vermole::testing::TempDir;

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A file of `size` bytes that costs no disk: a hole.
void sparse(const fs::path& p, off_t size) {
  put(p, "");
  ASSERT_EQ(truncate(p.c_str(), size), 0);
}

// Puts the file's modification time `seconds` into the past, as an older file has it.
void age(const fs::path& p, int seconds) {
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= seconds;
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Puts the file's modification time back to what it was, as a tool that keeps times does.
void set_mtime(const fs::path& p, const struct timespec& when) {
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  struct timespec times[2] = {st.st_atim, when};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

struct timespec mtime_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(stat(p.c_str(), &st), 0);
  return st.st_mtim;
}

template <class T>
std::string failure(const Result<T>& r) {
  return r ? std::string("(succeeded)") : r.error_text();
}

TEST(OpenedFileSize, TheTextNamesTheSizeAndTheLimit) {
  struct Case {
    unsigned long long size;
    const char* text;
  } cases[] = {
      {(50ull << 20) + 1, "ファイルが大きすぎます（50.0 MB、上限 50 MB）"},
      {200ull << 20, "ファイルが大きすぎます（200 MB、上限 50 MB）"},
      {2ull << 30, "ファイルが大きすぎます（2.0 GB、上限 50 MB）"},
      {(3ull << 40) / 2, "ファイルが大きすぎます（1.5 TB、上限 50 MB）"},
  };
  for (const auto& c : cases) EXPECT_EQ(too_large_text(c.size), c.text) << c.size;
}

TEST(OpenedFileSize, AFileOverTheLimitIsRefusedBeforeItIsRead) {
  TempDir dir;
  fs::path huge = dir.path() / "huge.log", edge = dir.path() / "edge.txt";
  sparse(huge, 2ll << 30);
  sparse(edge, static_cast<off_t>(kMaxOpenedFileBytes));
  const std::string refused = "ファイルが大きすぎます（2.0 GB、上限 50 MB）";
  // A 2 GB hole would take seconds and gigabytes to read; the refusal takes neither.
  EXPECT_EQ(failure(read_file(huge.string())), refused);
  EXPECT_EQ(failure(read_file_base64(huge.string())), refused);
  EXPECT_EQ(failure(read_file_stamped(huge.string(), std::nullopt)), refused);
  // At the limit the file is still opened.
  Result<std::string> at_limit = read_file(edge.string());
  ASSERT_TRUE(at_limit) << at_limit.error_text();
  EXPECT_EQ(at_limit->size(), kMaxOpenedFileBytes);
}

TEST(FileStamp, AnUnchangedFileIsNotReadAgain) {
  TempDir dir;
  fs::path file = dir.path() / "data.csv";
  put(file, "a,b\n1,2\n");
  age(file, 60);
  auto first = read_file_stamped(file.string(), std::nullopt);
  ASSERT_TRUE(first) << first.error_text();
  ASSERT_TRUE(first->text.has_value());
  EXPECT_EQ(*first->text, "a,b\n1,2\n");

  // Same bytes on disk: no text comes back.
  auto again = read_file_stamped(file.string(), first->stamp);
  ASSERT_TRUE(again) << again.error_text();
  EXPECT_FALSE(again->text.has_value());
  EXPECT_EQ(again->stamp, first->stamp);

  // The stamp alone decides: other bytes of the same size under the same time are taken as
  // the same file, so the answer above came without a read.
  struct timespec old = mtime_of(file);
  put(file, "x,y\n3,4\n");
  set_mtime(file, old);
  auto kept = read_file_stamped(file.string(), first->stamp);
  ASSERT_TRUE(kept) << kept.error_text();
  EXPECT_FALSE(kept->text.has_value());
}

TEST(FileStamp, AChangedFileIsReadWhateverChangedOnIt) {
  TempDir dir;
  fs::path file = dir.path() / "notes.txt";
  struct Case {
    const char* what;
    void (*change)(const fs::path&);
    const char* text;
  } cases[] = {
      {"new size", [](const fs::path& p) { put(p, "longer text\n"); }, "longer text\n"},
      {"same size, new time",
       [](const fs::path& p) {
         put(p, "HELLO\n");
         age(p, 30);
       },
       "HELLO\n"},
      {"replaced by another file",
       [](const fs::path& p) {
         fs::path other = p.string() + ".new";
         put(other, "other\n");
         fs::rename(other, p);
       },
       "other\n"},
  };
  for (const auto& c : cases) {
    put(file, "hello\n");
    age(file, 60);
    auto first = read_file_stamped(file.string(), std::nullopt);
    ASSERT_TRUE(first) << first.error_text();
    c.change(file);
    auto after = read_file_stamped(file.string(), first->stamp);
    ASSERT_TRUE(after) << c.what << ": " << after.error_text();
    ASSERT_TRUE(after->text.has_value()) << c.what;
    EXPECT_EQ(*after->text, c.text) << c.what;
    EXPECT_NE(after->stamp, first->stamp) << c.what;
  }
}

TEST(FileStamp, AFileWrittenJustBeforeItsStampIsCheckedByItsBytes) {
  // A write in the same tick of the file system's clock can leave size and time as they were;
  // a stamp taken that soon after a write is not trusted alone.
  TempDir dir;
  fs::path file = dir.path() / "fresh.py";
  put(file, "print(1)\n");
  auto first = read_file_stamped(file.string(), std::nullopt);
  ASSERT_TRUE(first) << first.error_text();
  struct timespec when = mtime_of(file);

  auto same = read_file_stamped(file.string(), first->stamp);
  ASSERT_TRUE(same) << same.error_text();
  EXPECT_FALSE(same->text.has_value()) << "the same bytes need not cross again";

  put(file, "print(2)\n");
  set_mtime(file, when);
  auto changed = read_file_stamped(file.string(), first->stamp);
  ASSERT_TRUE(changed) << changed.error_text();
  ASSERT_TRUE(changed->text.has_value());
  EXPECT_EQ(*changed->text, "print(2)\n");
}

TEST(FileStamp, ASaveAnswersTheStampOfWhatItWrote) {
  TempDir dir;
  fs::path file = dir.path() / "main.py";
  auto wrote = write_file_stamped(file.string(), "x = 1\n");
  ASSERT_TRUE(wrote) << wrote.error_text();
  auto read = read_file_stamped(file.string(), *wrote);
  ASSERT_TRUE(read) << read.error_text();
  EXPECT_FALSE(read->text.has_value()) << "our own save is not an outside change";

  put(file, "x = 2\n");
  auto outside = read_file_stamped(file.string(), *wrote);
  ASSERT_TRUE(outside) << outside.error_text();
  ASSERT_TRUE(outside->text.has_value());
  EXPECT_EQ(*outside->text, "x = 2\n");
}

TEST(FileStamp, FailuresAnswerAsTheReadDoes) {
  TempDir dir;
  put(dir.path() / "bad", "ok\xFF");
  struct Case {
    fs::path path;
    std::optional<std::string> since;
    std::string text;
  } cases[] = {
      {dir.path() / "missing", std::nullopt, "No such file or directory (os error 2)"},
      {dir.path() / "missing", "1:2:3:4:5:6:7", "No such file or directory (os error 2)"},
      {dir.path(), std::nullopt, "Is a directory (os error 21)"},
      {dir.path() / "bad", std::nullopt, "stream did not contain valid UTF-8"},
      // A stamp that is not one of ours is only a stamp that does not match.
      {dir.path() / "bad", "garbage", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(read_file_stamped(c.path.string(), c.since)), c.text) << c.path;
  }
  EXPECT_EQ(failure(write_file_stamped((dir.path() / "no" / "such").string(), "x")),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vermole::files
