// The file and folder commands against a real temporary folder; failures that need the system
// to misbehave go through the commands' seams.
#include "files/file_commands.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/save_temp.h"
#include "platform/rename.h"
#include "test_support.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;
using vermole::testing::TempDir;

// The ENOENT system text in the form the commands answer it. Several failure tables share it.
constexpr const char* kMissing = "No such file or directory (os error 2)";

void put(const fs::path& p, const std::string& bytes) {
  // Missing parents are created, so one call can lay out a nested tree. The stream is binary, so
  // NUL and CR bytes are written unchanged.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string get(const fs::path& p) {
  // The file is read in binary so the bytes come back exactly as stored, with no newline
  // translation.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only bare names go into a sorted set, so comparisons ignore listing order. Tests also use it to
// show that no temporary file is left behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  // lstat reports the entry itself rather than a link's target.
  EXPECT_EQ(lstat(p.c_str(), &st), 0);
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  return st.st_mode & 07777;
}

template <class T>
std::string failure(const Result<T>& r) {
  // EXPECT_EQ can then compare failure texts directly. An unexpected success shows as
  // "(succeeded)" instead of an empty text.
  return r ? std::string("(succeeded)") : r.error_text();
}

// Runs `call` with a deadline, so a command that blocks fails the test instead of hanging it.
// `unblock` releases a blocked call so the thread can end.
template <class F, class U>
auto within_seconds(F call, U unblock) {
  // The call runs on its own thread, so the wait below can run out while the command is still
  // blocked.
  auto future = std::async(std::launch::async, call);
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the command blocked";
    // Without this, the get below would wait for the blocked thread forever. The future from
    // std::async only returns once the call has finished.
    unblock();
  }
  return future.get();
}

void open_fifo_writer(const fs::path& fifo) {
  // O_NONBLOCK makes this open return at once even with no reader. Opening a write end lets a
  // reader that is blocked opening the fifo continue.
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

fs::path make_socket(const fs::path& p) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path is copied into the fixed-size sun_path field of the address.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Only the socket file that bind left on disk is needed: a path whose type is socket. The
  // descriptor can therefore be closed at once.
  close(s);
  return p;
}

// ---- read_file and read_file_base64

TEST(ReadFile, AnswersTheTextAsItIs) {
  TempDir dir;
  struct Case {
    std::string bytes;
  } cases[] = {{""}, {std::string("a\0b", 3)}, {"\xEF\xBB\xBFprint(1)\r\n"}, {"日本語\n"}};
  // The contents are empty, an embedded NUL (explicit length 3), a byte-order mark with CRLF, and
  // multibyte UTF-8. Each must come back byte for byte, with no mark stripped and no line ending
  // changed.
  for (const auto& c : cases) {
    put(dir.path() / "f", c.bytes);
    Result<std::string> r = read_file((dir.path() / "f").string());
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(*r, c.bytes);
  }
}

TEST(ReadFile, FailuresAnswerTheSystemText) {
  TempDir dir;
  put(dir.path() / "bad", "ok\xFF");
  put(dir.path() / "file", "x");
  fs::create_directory(dir.path() / "folder");
  make_socket(dir.path() / "sock");
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {
      {dir.path() / "bad", "stream did not contain valid UTF-8"},
      {dir.path() / "missing", kMissing},
      {dir.path() / "folder", "Is a directory (os error 21)"},
      {dir.path() / "file" / "x", "Not a directory (os error 20)"},
      {dir.path() / "sock", "Invalid argument (os error 22)"},
      {"/dev/null", "Invalid argument (os error 22)"},
  };
  // Neither the socket nor /dev/null is a regular file, and both are expected to answer the EINVAL
  // text. The path through a file answers ENOTDIR.
  for (const auto& c : cases) {
    EXPECT_EQ(failure(read_file(c.path.string())), c.text) << c.path;
    // Invalid UTF-8 is only a read_file failure. read_file_base64 takes any bytes, so it is not
    // checked against that file.
    if (c.path.filename() != "bad") {
      EXPECT_EQ(failure(read_file_base64(c.path.string())), c.text) << c.path;
    }
  }
}

TEST(ReadFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a write end releases a read stuck opening the fifo. A command that waits then fails
  // the deadline instead of leaving a thread hanging.
  auto unblock = [&] { open_fifo_writer(fifo); };
  EXPECT_EQ(failure(within_seconds([&] { return read_file(fifo.string()); }, unblock)),
            "Invalid argument (os error 22)");
  EXPECT_EQ(failure(within_seconds([&] { return read_file_base64(fifo.string()); }, unblock)),
            "Invalid argument (os error 22)");
}

TEST(ReadFileBase64, EncodesEveryLengthWithPadding) {
  TempDir dir;
  struct Case {
    std::string bytes, base64;
  } cases[] = {{"", ""},        {"A", "QQ=="},        {"AB", "QUI="},
               {"ABC", "QUJD"}, {"ABCD", "QUJDRA=="}, {std::string("\xFF\0", 2), "/wA="}};
  // The padding cases work out like this. One byte gives two characters and "==", two bytes give
  // three and "=", three give four with none, and four give eight ending in "==". The last case is
  // bytes FF 00, which encode to "/wA=".
  for (const auto& c : cases) {
    put(dir.path() / "f", c.bytes);
    Result<std::string> r = read_file_base64((dir.path() / "f").string());
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(*r, c.base64);
  }
}

// ---- write_file

TEST(WriteFile, WritesTheTextUnchanged) {
  TempDir dir;
  fs::path f = dir.path() / "f.py";
  // The same path gets a long text, then an empty one, then one holding a NUL. Each write must
  // replace the whole content, so a shorter text leaves no tail of the one before it.
  for (std::string text :
       {std::string("print('こんにちは')\r\nx = 1\r\n"), std::string(""), std::string("a\0b", 3)}) {
    ASSERT_TRUE(write_file(f.string(), text));
    EXPECT_EQ(get(f), text);
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f.py"});  // no temporary file left
}

TEST(WriteFile, FailuresAnswerTheSystemText) {
  TempDir dir;
  fs::create_directory(dir.path() / "folder");
  put(dir.path() / "file", "x");
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {
      {dir.path() / "no" / "such" / "f.txt", kMissing},  // parents are not created
      {dir.path() / "folder", "Is a directory (os error 21)"},
      {dir.path() / "file" / "x", "Not a directory (os error 20)"},
      {"/dev/null", "Invalid argument (os error 22)"},
  };
  // Every case tries to write "new". The checks below show that the failures created no parents
  // and left the file used as a folder unchanged.
  for (const auto& c : cases) EXPECT_EQ(failure(write_file(c.path.string(), "new")), c.text);
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
  EXPECT_EQ(get(dir.path() / "file"), "x");
}

TEST(WriteFile, KeepsTheModeOfAnExistingFileAndGivesANewOneTheUsualMode) {
  TempDir dir;
  fs::path secret = dir.path() / "auth.json";
  put(secret, "old");
  // The mode is narrower than the usual one, so keeping it can be told apart from getting a fresh
  // default.
  chmod(secret.c_str(), 0600);
  ASSERT_TRUE(write_file(secret.string(), "new"));
  EXPECT_EQ(mode_of(secret), 0600u);

  // The expected 0640 equals a file created with 0666 under this mask: 0666 & ~027.
  mode_t old_mask = umask(027);
  Status s = write_file((dir.path() / "fresh.txt").string(), "x");
  // The mask is restored before the assertion, so a failed assertion cannot leave the process
  // running with the test's mask.
  umask(old_mask);
  ASSERT_TRUE(s);
  EXPECT_EQ(mode_of(dir.path() / "fresh.txt"), 0640u);
}

TEST(WriteFile, WritesThroughALinkAndKeepsTheLink) {
  TempDir dir;
  put(dir.path() / "real" / "settings.json", "{}");
  // Both link targets are relative, so they resolve against the folder holding the link.
  fs::create_symlink("real/settings.json", dir.path() / "link.json");
  fs::create_symlink("real/new.json", dir.path() / "dangling.json");

  ASSERT_TRUE(write_file((dir.path() / "link.json").string(), "{\"a\":1}"));
  // The save went to the link's target. The link itself was not replaced by a regular file.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.json"));
  EXPECT_EQ(get(dir.path() / "real" / "settings.json"), "{\"a\":1}");

  // The dangling link names a file that does not exist yet. Writing through it creates that file
  // and keeps the link.
  ASSERT_TRUE(write_file((dir.path() / "dangling.json").string(), "made"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.json"));
  EXPECT_EQ(get(dir.path() / "real" / "new.json"), "made");
}

TEST(WriteFile, AWriteFailingMidwayKeepsTheOldText) {
  TempDir dir;
  fs::path f = dir.path() / "session.json";
  put(f, "the old session");
  FileSeams seams = system_seams();
  int calls = 0;
  // This imitates a disk filling up in the middle of a save. The first write stores only half of
  // the bytes it was given, and every later write fails with ENOSPC.
  seams.write = [&](int fd, const void* data, size_t size) -> ssize_t {
    // The post-increment makes this true only on the first call.
    if (calls++ == 0) return ::write(fd, data, size / 2);
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(failure(write_file(f.string(), "a much longer new session text", seams)),
            "No space left on device (os error 28)");
  // The target still holds its old bytes. The next line shows the half-written temporary file is
  // gone too.
  EXPECT_EQ(get(f), "the old session");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"session.json"});
}

TEST(WriteFile, AFifoIsRefusedWithoutWaitingForAReader) {
  TempDir dir;
  fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a read end without blocking releases a write_file that is blocked opening the fifo for
  // writing.
  auto unblock = [&] {
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  };
  EXPECT_EQ(failure(within_seconds([&] { return write_file(fifo.string(), "x"); }, unblock)),
            "Invalid argument (os error 22)");
}

TEST(WriteFile, TheTemporaryFileHasTheSaveNameAndAStaleOneGoesAtTheNextSave) {
  TempDir dir;
  fs::path f = dir.path() / "main.py";
  put(f, "old");
  // Seen in the middle of a write: the one temporary file, named after its target.
  std::set<std::string> during;
  FileSeams seams = system_seams();
  // This lists the folder at the moment content is written, while the temporary file is open
  // beside its target.
  seams.write = [&](int fd, const void* data, size_t size) {
    during = names_in(dir.path());
    return ::write(fd, data, size);
  };
  ASSERT_TRUE(write_file(f.string(), "new", seams));
  // Exactly two names means the target plus a single temporary file.
  ASSERT_EQ(during.size(), 2u);
  std::string temp = *std::find_if(during.begin(), during.end(),
                                   [](const std::string& n) { return n != "main.py"; });
  EXPECT_TRUE(temp.starts_with(".main.py.")) << temp;
  EXPECT_TRUE(is_save_temp_name(temp)) << temp;

  // What a save killed midway leaves: its temporary file. The next save of the same file
  // removes it; another file's, and one a running save still holds, stay.
  const std::string stale = ".main.py.Ab3dE9.vermole-save";
  // The three names fit the save pattern. The first is a leftover for main.py, the second belongs
  // to another target, and the third will be locked.
  const std::string other = ".notes.txt.Zz0Yy1.vermole-save";
  const std::string held = ".main.py.HELD00.vermole-save";
  put(dir.path() / stale, std::string(4096, 'x'));
  put(dir.path() / other, "other");
  put(dir.path() / held, "held");
  // An exclusive flock on the third file stands for a save still in progress. The next assertions
  // show a save passes over a temporary file it cannot lock.
  int lock = open((dir.path() / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  ASSERT_TRUE(write_file(f.string(), "newer"));
  // The lock is dropped only after the save, so the save ran while the file was held.
  close(lock);
  EXPECT_EQ(get(f), "newer");
  // The stale temporary file of main.py is removed. The other target's file and the locked one
  // remain.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.py", other, held}));
  ASSERT_TRUE(write_file(f.string(), "newest"));
  // With the lock gone, the next save of main.py removes the file that was held before.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"main.py", other}));
}

TEST(SaveTempName, OnlyTheSavePattern) {
  struct {
    const char* name;
    bool temp;
  } cases[] = {
      {".main.py.Ab3dE9.vermole-save", true},
      {".a.000000.vermole-save", true},
      {".my notes.txt.q1W2e3.vermole-save", true},
      {"main.py.Ab3dE9.vermole-save", false},  // not hidden
      {".main.py.Ab3d9.vermole-save", false},  // five random characters
      {".main.py.Ab-dE9.vermole-save", false},
      {".main.py.Ab3dE9.tmp", false},
      {"..Ab3dE9.vermole-save", false},  // no target name
      {".main.py", false},
      {".vermole-save", false},
  };
  // Taken together, the cases accept only names of one form. The name must be hidden with a
  // leading dot and have a non-empty target name. That is followed by a dot and exactly six
  // letters or digits, then ".vermole-save". Spaces inside the target name are accepted.
  for (const auto& c : cases) EXPECT_EQ(is_save_temp_name(c.name), c.temp) << c.name;
}

// ---- rename_file

TEST(RenameFile, RenamesAndAnswersTheNewPath) {
  TempDir dir;
  struct Case {
    std::string old_name, new_name;
  } cases[] = {{"a.py", "b.py"}, {"c.py", "C.py"}, {"folder", "renamed"}, {"x", "日本語.txt"}};
  put(dir.path() / "a.py", "a");
  put(dir.path() / "c.py", "c");
  put(dir.path() / "folder" / "inner.txt", "i");
  put(dir.path() / "x", "x");
  // The renames include a change of letter case only, a folder, and a multibyte new name. Each
  // answers the new full path in the same parent folder.
  for (const auto& c : cases) {
    Result<std::string> r = rename_file((dir.path() / c.old_name).string(), c.new_name);
    ASSERT_TRUE(r) << c.old_name << ": " << r.error_text();
    EXPECT_EQ(*r, (dir.path() / c.new_name).string());
    EXPECT_FALSE(fs::exists(dir.path() / c.old_name));
    EXPECT_TRUE(fs::exists(dir.path() / c.new_name));
  }
  // The folder's contents moved along with it.
  EXPECT_EQ(get(dir.path() / "renamed" / "inner.txt"), "i");

  // A folder named with a trailing slash still has a name and a parent.
  Result<std::string> r = rename_file((dir.path() / "renamed").string() + "/", "again");
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_EQ(*r, (dir.path() / "again").string());
}

TEST(RenameFile, RefusesNamesThatAreNotOneName) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  // "b\0.py" is built with length 5 so its NUL survives. Each bad name gets the refusal text
  // quoting it.
  for (std::string bad :
       {std::string(""), std::string("."), std::string(".."), std::string("sub/b.py"),
        std::string("/b.py"), std::string("b\0.py", 5)}) {
    EXPECT_EQ(failure(rename_file((dir.path() / "a.py").string(), bad)),
              "「" + bad + "」は名前に使えません");
  }
  // None of the refused names renamed or created anything.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"a.py"});
}

TEST(RenameFile, FailureTextsInCheckOrder) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  put(dir.path() / "b.py", "b");
  fs::create_symlink("nowhere", dir.path() / "link");
  struct Case {
    std::string old_path, new_name, text;
  } cases[] = {
      {"/", "x", "親ディレクトリが取得できません"},
      {"", "x", "親ディレクトリが取得できません"},
      {(dir.path() / "a.py").string(), "b.py", "「b.py」は既に存在します"},
      {(dir.path() / "a.py").string(), "link", "「link」は既に存在します"},
      {(dir.path() / "missing").string(), "b.py", "「b.py」は既に存在します"},
      {(dir.path() / "missing").string(), "c.py",
       std::string("名前の変更に失敗しました: ") + kMissing},
      {(dir.path() / "a.py" / "x").string(), "y",
       "名前の変更に失敗しました: Not a directory (os error 20)"},
  };
  // The table order shows the checks. A path with no parent ("/" or empty) fails first. An
  // existing new name fails next, even when the source is missing and even for a dangling link, so
  // the name is looked up without following links. Only then does the rename's system error
  // appear, behind a prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(failure(rename_file(c.old_path, c.new_name)), c.text) << c.old_path;
  }
  EXPECT_EQ(get(dir.path() / "b.py"), "b");
}

TEST(RenameFile, AnItemThatAppearsAfterTheCheckIsNotReplaced) {
  TempDir dir;
  put(dir.path() / "a.py", "mine");
  FileSeams seams = system_seams();
  // The seam creates the target just before the real rename, standing in for another process that
  // acts after the check. rename_no_replace then refuses, and the refusal surfaces as the "already
  // exists" text.
  seams.rename = [&](const fs::path& from, const fs::path& to) {
    put(to, "someone else's");
    return platform::rename_no_replace(from, to);
  };
  EXPECT_EQ(failure(rename_file((dir.path() / "a.py").string(), "b.py", seams)),
            "「b.py」は既に存在します");
  // Neither the newcomer nor the source was overwritten.
  EXPECT_EQ(get(dir.path() / "b.py"), "someone else's");
  EXPECT_EQ(get(dir.path() / "a.py"), "mine");
}

// ---- copy_file and copy_dir_recursive

TEST(CopyFile, CopiesFilesAndFolders) {
  TempDir dir;
  put(dir.path() / "a.py", "print(1)");
  // 0750 includes execute bits, so a copy reading 0750 shows the mode was copied.
  chmod((dir.path() / "a.py").c_str(), 0750);
  put(dir.path() / "pkg" / "sub" / "m.py", "m");
  put(dir.path() / "pkg" / "top.txt", "t");

  ASSERT_TRUE(copy_file((dir.path() / "a.py").string(), (dir.path() / "b.py").string()));
  EXPECT_EQ(get(dir.path() / "b.py"), "print(1)");
  EXPECT_EQ(mode_of(dir.path() / "b.py"), 0750u);

  // A folder's copy gets the missing parents of its target.
  fs::path target = dir.path() / "new" / "parents" / "pkg";
  // "new/parents" does not exist. The folder copy creates it, whereas a file copy into a missing
  // folder fails, as the next test shows.
  ASSERT_TRUE(copy_file((dir.path() / "pkg").string(), target.string()));
  EXPECT_EQ(get(target / "sub" / "m.py"), "m");
  EXPECT_EQ(get(target / "top.txt"), "t");
}

TEST(CopyFile, FailureTextsInCheckOrder) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  put(dir.path() / "b.py", "b");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink("nowhere", dir.path() / "link");
  // This builds the full path string of a name inside the temporary folder.
  auto p = [&](const char* n) { return (dir.path() / n).string(); };
  struct Case {
    std::string from, to, text;
  } cases[] = {
      {p("missing"), p("b.py"), "コピー元が存在しません"},
      {p("link"), p("c.py"), "コピー元が存在しません"},
      {p("a.py"), p("b.py"), "コピー先に同じ名前のファイルが既に存在します"},
      {p("a.py"), p("folder"), "コピー先に同じ名前のファイルが既に存在します"},
      {p("a.py"), p("link"), "コピー先に同じ名前のファイルが既に存在します"},
      {p("a.py"), p("no/such/a.py"), std::string("ファイルのコピーに失敗しました: ") + kMissing},
      {p("folder"), p("a.py/sub"), "フォルダのコピーに失敗しました: Not a directory (os error 20)"},
  };
  // The table order shows the checks. The source must exist, and a dangling link counts as
  // missing. The target must not exist in any form: file, folder or dangling link. Only then is
  // the system error reported, prefixed differently for a file and a folder.
  for (const auto& c : cases) EXPECT_EQ(failure(copy_file(c.from, c.to)), c.text) << c.to;
  EXPECT_EQ(get(dir.path() / "b.py"), "b");
}

TEST(CopyFile, AFolderIsNotCopiedIntoItself) {
  TempDir dir;
  put(dir.path() / "pkg" / "sub" / "m.py", "m");
  // This link points into pkg, so a destination reached through it lies inside the source.
  fs::create_symlink("pkg/sub", dir.path() / "into-sub");
  std::set<std::string> before = names_in(dir.path() / "pkg" / "sub");
  // The destinations lie inside pkg directly, under a folder that does not exist yet, through the
  // link, and through "sub/.." (which is pkg/x). Each of them must be refused.
  for (fs::path dest :
       {dir.path() / "pkg" / "copy", dir.path() / "pkg" / "sub" / "deeper" / "copy",
        dir.path() / "into-sub" / "copy", dir.path() / "pkg" / "sub" / ".." / "x"}) {
    EXPECT_EQ(failure(copy_file((dir.path() / "pkg").string(), dest.string())),
              "フォルダを自身の中にコピーできません")
        << dest;
  }
  // No refused copy left anything in pkg or in pkg/sub.
  EXPECT_EQ(names_in(dir.path() / "pkg"), (std::set<std::string>{"sub"}));
  EXPECT_EQ(names_in(dir.path() / "pkg" / "sub"), before);
  // A name that merely begins like the source is not inside it.
  EXPECT_TRUE(copy_file((dir.path() / "pkg").string(), (dir.path() / "pkg2").string()));
}

TEST(CopyDirRecursive, CopiesLinksAsLinksSoALoopEnds) {
  TempDir dir;
  fs::path src = dir.path() / "project";
  put(src / "main.py", "m");
  // "loop" points at the folder above project, so copying through it would never end. It must be
  // copied as a link.
  fs::create_directory_symlink("..", src / "loop");
  fs::create_symlink("main.py", src / "alias.py");
  ASSERT_TRUE(copy_dir_recursive(src, dir.path() / "copy"));
  // The links are recreated with their target text unchanged, not resolved.
  EXPECT_EQ(fs::read_symlink(dir.path() / "copy" / "loop"), "..");
  EXPECT_EQ(fs::read_symlink(dir.path() / "copy" / "alias.py"), "main.py");
  EXPECT_EQ(get(dir.path() / "copy" / "main.py"), "m");
}

TEST(CopyDirRecursive, AFifoInsideEndsTheCopyWithoutBlocking) {
  TempDir dir;
  fs::path src = dir.path() / "project";
  fs::create_directory(src);
  ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0600), 0);
  // The fifo must end the copy with EINVAL. The unblock opens a write end so that a copy stuck
  // opening the fifo can still finish.
  Status s = within_seconds([&] { return copy_dir_recursive(src, dir.path() / "copy"); },
                            [&] { open_fifo_writer(src / "pipe"); });
  EXPECT_EQ(failure(s), "Invalid argument (os error 22)");
}

// ---- move_file

TEST(MoveFile, MovesIntoTheFolderAndAnswersTheNewPath) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  put(dir.path() / "pkg" / "m.py", "m");
  fs::create_directory(dir.path() / "dest");
  fs::create_directory_symlink("dest", dir.path() / "to-dest");
  for (const char* name : {"a.py", "pkg"}) {
    // The second argument is the destination folder, and the answer is that folder joined with the
    // source's name.
    Result<std::string> r = move_file((dir.path() / name).string(), (dir.path() / "dest").string());
    ASSERT_TRUE(r) << r.error_text();
    EXPECT_EQ(*r, (dir.path() / "dest" / name).string());
    EXPECT_FALSE(fs::exists(dir.path() / name));
  }
  EXPECT_EQ(get(dir.path() / "dest" / "pkg" / "m.py"), "m");
  // A link is moved itself, even into the folder it names.
  Result<std::string> r =
      move_file((dir.path() / "to-dest").string(), (dir.path() / "dest").string());
  ASSERT_TRUE(r) << r.error_text();
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dest" / "to-dest"));
}

TEST(MoveFile, FailureTextsInCheckOrder) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  put(dir.path() / "dest" / "a.py", "other");
  fs::create_directory(dir.path() / "empty");
  auto p = [&](const char* n) { return (dir.path() / n).string(); };
  struct Case {
    std::string from, to, text;
  } cases[] = {
      {p("missing"), p("nowhere"), "移動元が存在しません"},
      {p("a.py"), p("nowhere"), "移動先フォルダが存在しません"},
      {p("a.py"), p("a.py"), "移動先フォルダが存在しません"},
      {"/", p("empty"), "ファイル名が取得できません"},
      {p("empty/.."), p("empty"), "ファイル名が取得できません"},
      {p("a.py"), p("dest"), "「a.py」は移動先に既に存在します"},
      {p("a.py"), dir.path().string(), "「a.py」は移動先に既に存在します"},
  };
  // The table order shows the checks. The source must exist. The destination must be an existing
  // folder, and a file is not one. The source must have a final name, which "/" and "empty/.."
  // lack. Only then does a clash inside the destination fail, including moving a.py into the
  // folder it already lives in.
  for (const auto& c : cases) EXPECT_EQ(failure(move_file(c.from, c.to)), c.text) << c.from;
  EXPECT_EQ(get(dir.path() / "a.py"), "a");
  EXPECT_EQ(get(dir.path() / "dest" / "a.py"), "other");
}

TEST(MoveFile, AFolderIsNotMovedIntoItself) {
  TempDir dir;
  put(dir.path() / "pkg" / "sub" / "m.py", "m");
  // The folder is moved into itself and into its own subfolder. Both must be refused before
  // anything changes.
  for (fs::path dest : {dir.path() / "pkg", dir.path() / "pkg" / "sub"}) {
    EXPECT_EQ(failure(move_file((dir.path() / "pkg").string(), dest.string())),
              "フォルダを自身の中に移動できません");
  }
  EXPECT_EQ(names_in(dir.path() / "pkg"), std::set<std::string>{"sub"});
  EXPECT_EQ(names_in(dir.path() / "pkg" / "sub"), std::set<std::string>{"m.py"});
}

TEST(MoveFile, AnItemThatAppearsAfterTheCheckIsNotReplaced) {
  TempDir dir;
  put(dir.path() / "a.py", "mine");
  fs::create_directory(dir.path() / "dest");
  FileSeams seams = system_seams();
  // This is the same race as for rename: the target appears between the check and the rename, and
  // the no-replace rename refuses it.
  seams.rename = [&](const fs::path& from, const fs::path& to) {
    put(to, "someone else's");
    return platform::rename_no_replace(from, to);
  };
  EXPECT_EQ(
      failure(move_file((dir.path() / "a.py").string(), (dir.path() / "dest").string(), seams)),
      "「a.py」は移動先に既に存在します");
  EXPECT_EQ(get(dir.path() / "dest" / "a.py"), "someone else's");
  EXPECT_EQ(get(dir.path() / "a.py"), "mine");
}

// Another file system, as the rename reports it.
FileSeams across_devices() {
  FileSeams seams = system_seams();
  // The rename seam answers an error number. EXDEV sends move_file down its copy-then-remove path.
  seams.rename = [](const fs::path&, const fs::path&) { return EXDEV; };
  return seams;
}

TEST(MoveFile, AcrossFileSystemsCopiesThenRemoves) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  put(dir.path() / "pkg" / "sub" / "m.py", "m");
  fs::create_symlink("a.py", dir.path() / "link");
  fs::create_directory(dir.path() / "dest");
  // The link, the file and the folder tree are each moved by copying them into dest and removing
  // the original.
  for (const char* name : {"link", "a.py", "pkg"}) {
    Result<std::string> r =
        move_file((dir.path() / name).string(), (dir.path() / "dest").string(), across_devices());
    ASSERT_TRUE(r) << name << ": " << r.error_text();
    EXPECT_EQ(*r, (dir.path() / "dest" / name).string());
    // symlink_status also sees a link left behind, which exists() would follow and could miss.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / name)));
  }
  EXPECT_EQ(get(dir.path() / "dest" / "a.py"), "a");
  EXPECT_EQ(get(dir.path() / "dest" / "pkg" / "sub" / "m.py"), "m");
  EXPECT_EQ(fs::read_symlink(dir.path() / "dest" / "link"), "a.py");
}

TEST(MoveFile, ASourceThatCannotBeRemovedLeavesTheCopy) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  put(dir.path() / "pkg" / "m.py", "m");
  fs::create_directory(dir.path() / "dest");
  FileSeams seams = across_devices();
  // Both removal seams fail with EBUSY after the copy succeeded. The error then names a file or a
  // folder, and the copy stays in dest while the source remains.
  seams.remove_file = [](const fs::path&) { return EBUSY; };
  seams.remove_folder = [](const fs::path&) { return EBUSY; };
  EXPECT_EQ(
      failure(move_file((dir.path() / "a.py").string(), (dir.path() / "dest").string(), seams)),
      "元ファイルの削除に失敗しました: Device or resource busy (os error 16)");
  EXPECT_EQ(
      failure(move_file((dir.path() / "pkg").string(), (dir.path() / "dest").string(), seams)),
      "元フォルダの削除に失敗しました: Device or resource busy (os error 16)");
  EXPECT_EQ(get(dir.path() / "dest" / "a.py"), "a");
  EXPECT_EQ(get(dir.path() / "dest" / "pkg" / "m.py"), "m");
  EXPECT_EQ(get(dir.path() / "a.py"), "a");
}

TEST(MoveFile, AnyOtherRenameFailureCopiesNothing) {
  TempDir dir;
  put(dir.path() / "pkg" / "m.py", "m");
  fs::create_directory(dir.path() / "dest");
  FileSeams seams = system_seams();
  // Any rename failure other than EXDEV is reported at once, with no copy attempted.
  seams.rename = [](const fs::path&, const fs::path&) { return EINVAL; };
  EXPECT_EQ(
      failure(move_file((dir.path() / "pkg").string(), (dir.path() / "dest").string(), seams)),
      "ファイルの移動に失敗しました: Invalid argument (os error 22)");
  EXPECT_TRUE(fs::is_empty(dir.path() / "dest"));
  EXPECT_EQ(get(dir.path() / "pkg" / "m.py"), "m");
}

// ---- file_exists, create_folder, ensure_dir_exists, delete_file, show_in_explorer

TEST(FileExists, FollowsLinksAndNeverFails) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  fs::create_symlink("nowhere", dir.path() / "dangling");
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {(dir.path() / "a.py").string(), true},      {dir.path().string(), true},
      {(dir.path() / "missing").string(), false},  {"", false},
      {(dir.path() / "dangling").string(), false}, {(dir.path() / "a.py" / "x").string(), false}};
  // The answer is only a bool. Links are followed, so a dangling one is false. The empty path and
  // a path through a file are also false rather than errors.
  for (const auto& c : cases) EXPECT_EQ(file_exists(c.path), c.exists) << c.path;
}

TEST(CreateFolder, CreatesOneFolderOnly) {
  TempDir dir;
  put(dir.path() / "file", "x");
  ASSERT_TRUE(create_folder((dir.path() / "new").string()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
  struct Case {
    fs::path path;
    std::string text;
  } cases[] = {
      {dir.path() / "new", "同じ名前のフォルダが既に存在します"},
      {dir.path() / "file", "同じ名前のフォルダが既に存在します"},
      {dir.path() / "a" / "b", std::string("フォルダの作成に失敗しました: ") + kMissing},
  };
  // Only the last folder is made. An existing folder and an existing file both give the same text,
  // and a missing parent fails with ENOENT.
  for (const auto& c : cases) EXPECT_EQ(failure(create_folder(c.path.string())), c.text);
}

TEST(EnsureDirExists, CreatesTheWholeChainOrLeavesWhatIsThere) {
  TempDir dir;
  put(dir.path() / "file", "x");
  // All three levels are created at once. Existing folders, and even an existing regular file, are
  // accepted as they stand.
  ASSERT_TRUE(ensure_dir_exists((dir.path() / "a" / "b" / "c").string()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
  ASSERT_TRUE(ensure_dir_exists((dir.path() / "a").string()));
  ASSERT_TRUE(ensure_dir_exists((dir.path() / "file").string()));
  EXPECT_EQ(get(dir.path() / "file"), "x");
  // A path under a regular file cannot be made, so the ENOTDIR text comes back with the creation
  // prefix.
  EXPECT_EQ(failure(ensure_dir_exists((dir.path() / "file" / "sub").string())),
            "フォルダの作成に失敗しました: Not a directory (os error 20)");
}

TEST(DeleteFile, AMissingItemIsRefused) {
  TempDir dir;
  // A missing path is refused with a fixed text instead of the system's one.
  EXPECT_EQ(failure(delete_file((dir.path() / "missing").string(), false)),
            "ファイルが存在しません");
}

TEST(DuplicateFile, NamesTheCopyBesideTheOriginal) {
  TempDir dir;
  put(dir.path() / "notes", "n");
  put(dir.path() / "archive.tar.gz", "z");
  put(dir.path() / "main.py", "m");
  put(dir.path() / "main - コピー.py", "1");
  put(dir.path() / "main - コピー (1).py", "2");
  put(dir.path() / ".env", "e");
  put(dir.path() / "pkg" / "m.py", "pm");
  struct Case {
    std::string name, copy;
  } cases[] = {{"notes", "notes - コピー"},
               {"archive.tar.gz", "archive.tar - コピー.gz"},
               {"main.py", "main - コピー (2).py"},
               {".env", ".env - コピー"},
               {"pkg", "pkg - コピー"}};
  // The suffix goes before the last extension only, so archive.tar.gz gets it before ".gz". A name
  // whose only dot is the leading one takes it at the end. Because the plain copy name and "(1)"
  // are both taken, main.py gets "(2)". Folders are named the same way.
  for (const auto& c : cases) {
    Result<std::string> r = duplicate_file((dir.path() / c.name).string());
    ASSERT_TRUE(r) << c.name << ": " << r.error_text();
    EXPECT_EQ(*r, (dir.path() / c.copy).string());
  }
  // The new copy holds the original's bytes, and the existing copies are left as they were.
  EXPECT_EQ(get(dir.path() / "main - コピー (2).py"), "m");
  EXPECT_EQ(get(dir.path() / "main - コピー.py"), "1");
  EXPECT_EQ(get(dir.path() / "pkg - コピー" / "m.py"), "pm");
}

TEST(DuplicateFile, FailureTextsInCheckOrder) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  struct Case {
    std::string path, text;
  } cases[] = {{(dir.path() / "missing").string(), "コピー元が存在しません"},
               {"/", "親ディレクトリが取得できません"},
               {(dir.path() / "sub" / "..").string(), "ファイル名が取得できません"}};
  // The checks run in this order: a missing source, then "/" with no parent, then "sub/.." with no
  // final name.
  for (const auto& c : cases) EXPECT_EQ(failure(duplicate_file(c.path)), c.text) << c.path;
}

class RecordingRevealer : public platform::Revealer {
 public:
  Status reveal(const fs::path& item) override {
    shown.push_back(item);
    if (fail_with) return error(*fail_with);
    return ok();
  }
  std::vector<fs::path> shown;
  std::optional<std::string> fail_with;
};

TEST(ShowInExplorer, RevealsAnItemThatExists) {
  TempDir dir;
  put(dir.path() / "a.py", "a");
  RecordingRevealer revealer;
  EXPECT_EQ(failure(show_in_explorer((dir.path() / "missing").string(), revealer)),
            "パスが存在しません");
  // A missing path is refused before the revealer is ever called.
  EXPECT_TRUE(revealer.shown.empty());
  ASSERT_TRUE(show_in_explorer((dir.path() / "a.py").string(), revealer));
  EXPECT_EQ(revealer.shown, std::vector<fs::path>{dir.path() / "a.py"});
  // From here on, the revealer fails. Its text comes back behind the launch-failure prefix.
  revealer.fail_with = kMissing;
  EXPECT_EQ(failure(show_in_explorer((dir.path() / "a.py").string(), revealer)),
            std::string("エクスプローラーの起動に失敗しました: ") + kMissing);
}

}  // namespace
}  // namespace vermole::files
