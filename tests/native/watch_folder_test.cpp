#include "files/watch_folder.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingEvents;
using testing::TempDir;

void write(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Runs `body` on a thread of its own and says whether it returned within `limit`. A body that
// hangs is left behind, so the failure is reported instead of stopping the whole test run.
bool returns_within(std::function<void()> body, std::chrono::milliseconds limit = 5s) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::thread([body = std::move(body), done] {
    body();
    done->set_value();
  }).detach();
  return future.wait_for(limit) == std::future_status::ready;
}

TEST(IgnoredChange, SubstringsAnywhereBelowTheWatchedFolder) {
  struct {
    const char* relative;
    bool ignored;
  } cases[] = {
      {".venv/lib/python3.11/site-packages/m.py", true},
      {"pkg/__pycache__/x.cpython-311.pyc", true},
      {".git/HEAD", true},
      {"my.venv.txt", true},
      {"x.github/workflow.yml", true},
      {"src/main.py", false},
      {"venv/lib/m.py", false},
      {"git/notes.txt", false},
      {"", false},  // the watched folder itself
  };
  for (const auto& c : cases) EXPECT_EQ(ignored_change(c.relative), c.ignored) << c.relative;
}

// An announcer over a main context that nobody runs until the test says so.
class Announcing : public ::testing::Test {
 protected:
  ~Announcing() override { g_main_context_unref(context); }
  int run_context() {
    int dispatched = 0;
    while (g_main_context_iteration(context, FALSE)) ++dispatched;
    return dispatched;
  }
  GMainContext* context = g_main_context_new();
  RecordingEvents events;
};

TEST_F(Announcing, ManyAnnouncementsFromManyThreadsQueueOne) {
  ChangeAnnouncer announcer(events, context);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) announcer.announce();
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(events.events.empty()) << "emitted off the main context";
  EXPECT_EQ(run_context(), 1);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, "fs-changed");
  EXPECT_TRUE(events.events[0].second.is_null());

  announcer.announce();  // a change after delivery is announced anew
  run_context();
  EXPECT_EQ(events.events.size(), 2u);
}

TEST_F(Announcing, DestroyingWithdrawsWhatIsQueued) {
  {
    ChangeAnnouncer announcer(events, context);
    announcer.announce();
  }
  run_context();
  EXPECT_TRUE(events.events.empty());
}

TEST(WatchFolder, PathThatIsNotAFolder) {
  TempDir tmp;
  write(tmp.path() / "file.py");
  Locked<std::unique_ptr<platform::DirectoryWatcher>> slot;
  RecordingEvents events;
  for (fs::path p : {tmp.path() / "file.py", tmp.path() / "missing"}) {
    auto r = watch_folder(p.string(), slot, events);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error_text(), "Not a directory: " + p.string());
  }
  EXPECT_EQ(slot.value, nullptr);
}

// Timing tests: real inotify watches and bounded waits of a couple of seconds. They run the
// announcements' main context themselves.
class WatchFolderTiming : public ::testing::Test {
 protected:
  ~WatchFolderTiming() override {
    slot.value.reset();
    g_main_context_unref(context);
  }

  Status watch(const fs::path& folder) {
    return watch_folder(folder.string(), slot, events, context);
  }

  size_t count() {
    std::lock_guard g(events.lock);
    return events.events.size();
  }

  // Runs the main context until an announcement beyond those counted so far arrives.
  bool announced(std::chrono::milliseconds limit = 2s) {
    size_t before = seen;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(context, FALSE)) {
      }
      if (count() > before) {
        quiet(100ms);
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Runs the main context for `span` and answers whether it stayed silent, then counts what
  // arrived as seen.
  bool quiet(std::chrono::milliseconds span = 500ms) {
    size_t before = count();
    auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(context, FALSE)) {
      }
      std::this_thread::sleep_for(5ms);
    }
    seen = count();
    return seen == before;
  }

  TempDir tmp;
  fs::path work = tmp.path() / "work";
  GMainContext* context = g_main_context_new();
  RecordingEvents events;
  Locked<std::unique_ptr<platform::DirectoryWatcher>> slot;
  size_t seen = 0;
};

TEST_F(WatchFolderTiming, ChangesBelowTheFolderAnnounce) {
  write(work / "pkg" / "existing.py");
  write(work / "old_name.py");
  ASSERT_TRUE(watch(work));

  write(work / "pkg" / "new.py");
  EXPECT_TRUE(announced()) << "file in a sub-folder";

  fs::create_directories(work / "later" / "deeper");
  EXPECT_TRUE(announced()) << "sub-folders made after the start";
  write(work / "later" / "deeper" / "a.py");
  EXPECT_TRUE(announced()) << "file in a sub-folder made after the start";

  fs::rename(work / "old_name.py", work / "new_name.py");
  EXPECT_TRUE(announced()) << "rename";

  fs::rename(work / "later", work / "moved");
  EXPECT_TRUE(announced()) << "folder moved within";
  write(work / "moved" / "deeper" / "b.py");
  EXPECT_TRUE(announced()) << "file in a folder moved within";

  fs::remove(work / "pkg" / "existing.py");
  EXPECT_TRUE(announced()) << "removal";
}

TEST_F(WatchFolderTiming, ReadingAFileStaysSilent) {
  write(work / "main.py", "print(1)");
  ASSERT_TRUE(watch(work));
  std::ifstream in(work / "main.py");
  std::string text;
  in >> text;
  EXPECT_TRUE(quiet());
}

TEST_F(WatchFolderTiming, NoiseOfEnvironmentsCachesAndVersionControlStaysSilent) {
  write(work / ".venv" / "pyvenv.cfg");
  write(work / ".git" / "config");
  ASSERT_TRUE(watch(work));
  write(work / ".venv" / "lib" / "python3.11" / "site-packages" / "m.py");
  write(work / ".venv" / "pyvenv.cfg", "changed");
  write(work / "__pycache__" / "x.pyc");
  write(work / ".git" / "HEAD");
  write(work / "my.venv.txt");
  EXPECT_TRUE(quiet());

  write(work / "real.py");
  EXPECT_TRUE(announced()) << "the watch is alive";
}

TEST_F(WatchFolderTiming, ASaveAnnouncesItsFileButNeverItsTemporaryFile) {
  write(work / "main.py", "old");
  ASSERT_TRUE(watch(work));
  // A temporary file alone, as a save leaves one while it writes, and taken away again.
  write(work / ".main.py.Ab3dE9.vermole-save", "partial");
  fs::remove(work / ".main.py.Ab3dE9.vermole-save");
  EXPECT_TRUE(quiet());
  // The end of a save: the temporary file renamed over the file.
  write(work / ".main.py.q1W2e3.vermole-save", "new");
  fs::rename(work / ".main.py.q1W2e3.vermole-save", work / "main.py");
  EXPECT_TRUE(announced()) << "the saved file";
}

TEST_F(WatchFolderTiming, FolderWhosePathHoldsAnIgnoredWordIsWatched) {
  const fs::path site = tmp.path() / "me.github.io";
  fs::create_directories(site);
  ASSERT_TRUE(watch(site));
  write(site / "index.html");
  EXPECT_TRUE(announced());
}

TEST_F(WatchFolderTiming, FailedWatchKeepsThePreviousOne) {
  fs::create_directories(work);
  write(tmp.path() / "file.py");
  ASSERT_TRUE(watch(work));
  auto r = watch(tmp.path() / "file.py");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error_text(), "Not a directory: " + (tmp.path() / "file.py").string());
  write(work / "a.py");
  EXPECT_TRUE(announced());
}

// The page watches its folder again after its own writes: a change made just before must be
// announced, whether the old watch had not read it yet or had queued its announcement.
TEST_F(WatchFolderTiming, AChangeJustBeforeWatchingAgainIsAnnounced) {
  fs::create_directories(work);
  ASSERT_TRUE(watch(work));
  for (int round = 0; round < 40; ++round) {
    write(work / "main.py", std::to_string(round));
    if (round % 2 == 1) {
      // The old watch has read the change and queued its announcement, not yet delivered.
      auto end = std::chrono::steady_clock::now() + 2s;
      while (!g_main_context_pending(context) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(g_main_context_pending(context)) << "round " << round << ": nothing queued";
    }
    ASSERT_TRUE(watch(work));
    ASSERT_TRUE(announced()) << "round " << round << ": the change was lost";
  }
}

TEST_F(WatchFolderTiming, OnlyTheLatestFolderAnnounces) {
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  fs::create_directories(a / "sub");
  fs::create_directories(b);
  ASSERT_TRUE(watch(a));
  ASSERT_TRUE(watch(b));
  write(a / "sub" / "x.py");
  write(a / "y.py");
  EXPECT_TRUE(quiet());
  write(b / "x.py");
  EXPECT_TRUE(announced());
}

TEST_F(WatchFolderTiming, FolderMovedOutIsNoLongerWatched) {
  write(work / "pkg" / "a.py");
  fs::create_directories(tmp.path() / "outside");
  ASSERT_TRUE(watch(work));
  fs::rename(work / "pkg", tmp.path() / "outside" / "pkg");
  EXPECT_TRUE(announced());
  write(tmp.path() / "outside" / "pkg" / "b.py");
  EXPECT_TRUE(quiet());
}

TEST_F(WatchFolderTiming, LinkLoopsInsideStartAndStop) {
  fs::create_directories(work / "sub");
  fs::create_directory_symlink("..", work / "sub" / "up");
  fs::create_directory_symlink(".", work / "self");
  fs::create_directory_symlink("/", work / "root");
  Status started = error("not run");
  ASSERT_TRUE(returns_within([&] { started = watch(work); }));
  ASSERT_TRUE(started) << started.error_text();
  write(work / "sub" / "x.py");
  EXPECT_TRUE(announced());
  EXPECT_TRUE(returns_within([&] { slot.value.reset(); }));
}

TEST_F(WatchFolderTiming, RemovedRootEndsQuietly) {
  fs::create_directories(work);
  ASSERT_TRUE(watch(work));
  fs::remove(work);
  EXPECT_TRUE(quiet());
  EXPECT_TRUE(returns_within([&] { slot.value.reset(); }));
}

// The main context is busy elsewhere (here: never run). The watcher must go on reading, keep
// one announcement queued, and end at once when dropped.
TEST_F(WatchFolderTiming, PendingAnnouncementNeverBlocksTheWatcher) {
  fs::create_directories(work);
  ASSERT_TRUE(watch(work));
  for (int i = 0; i < 200; ++i) write(work / ("f" + std::to_string(i) + ".py"));
  auto end = std::chrono::steady_clock::now() + 2s;
  while (!g_main_context_pending(context) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(g_main_context_pending(context)) << "nothing queued";
  std::this_thread::sleep_for(200ms);  // let the watcher read the rest of the burst

  EXPECT_TRUE(returns_within([&] { slot.value.reset(); })) << "dropping the watcher hangs";
  EXPECT_EQ(count(), 0u);
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(count(), 0u) << "a dropped watch still announced";
}

TEST_F(WatchFolderTiming, BurstFoldsIntoOneAnnouncementPerDelivery) {
  fs::create_directories(work);
  ASSERT_TRUE(watch(work));
  for (int i = 0; i < 200; ++i) write(work / ("f" + std::to_string(i) + ".py"));
  std::this_thread::sleep_for(500ms);  // the burst is read while the context is not run
  while (g_main_context_iteration(context, FALSE)) {
  }
  EXPECT_EQ(count(), 1u);
  seen = count();
  write(work / "one_more.py");
  EXPECT_TRUE(announced());
}

}  // namespace
}  // namespace vermole::files
