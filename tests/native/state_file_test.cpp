// The one read of the state files beside the executable: whatever sits under the name, it
// answers at once and never throws.
#include "files/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "test_support.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;
using vermole::testing::TempDir;

// Writes the bytes exactly, in binary mode; the unnamed stream is destroyed at the end of the
// statement, so the file is flushed and closed before any read that follows.
void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A read that does not answer within seconds fails the test rather than hanging it.
Result<std::string> read_within_seconds(const fs::path& p) {
  // The promise is shared with the reading thread because that thread may outlive this function
  // when the read never answers; it then sets a value nobody waits for instead of touching a
  // destroyed promise.
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto future = done->get_future();
  // Detached, not joined, so a read that blocks forever cannot hold up the test; the lambda copies
  // `p` for the same reason.
  std::thread([done, p] { done->set_value(read_state_file(p)); }).detach();
  // Ten seconds is only a hang guard: every case is expected to answer at once.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << p << " did not answer";
    return error("blocked");
  }
  return future.get();
}

TEST(StateFile, EveryKindOfFileAnswersAtOnce) {
  TempDir dir;
  const fs::path d = dir.path();
  // Exactly one of `text` and `error` is set in each case, and that decides which branch of the
  // loop checks it.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* text;   // the text read, or null
    const char* error;  // the error text, or null
  } cases[] = {
      {"plain", [](const fs::path& p) { put(p, R"({"a":1})"); }, R"({"a":1})", nullptr},
      {"byte-order mark", [](const fs::path& p) { put(p, "\xEF\xBB\xBF{\"a\":\"é\"}"); },
       "{\"a\":\"é\"}", nullptr},
      {"only a byte-order mark", [](const fs::path& p) { put(p, "\xEF\xBB\xBF"); }, "", nullptr},
      {"missing", [](const fs::path&) {}, nullptr, "No such file or directory (os error 2)"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, nullptr,
       "Is a directory (os error 21)"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, nullptr,
       "Invalid argument (os error 22)"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, nullptr,
       "Invalid argument (os error 22)"},
      {"20 MB",
       [](const fs::path& p) { put(p, "{\"a\":\"" + std::string(20'000'000, 'x') + "\"}"); },
       nullptr, "File too large (os error 27)"},
      {"not UTF-8", [](const fs::path& p) { put(p, "{\"a\":\"\xff\"}"); }, nullptr,
       "stream did not contain valid UTF-8"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own numbered name, e.g. the fourth case uses state-4.json, so a folder,
    // FIFO or link made by an earlier case never meets a later one.
    fs::path p = d / ("state-" + std::to_string(++n) + ".json");
    c.make(p);
    Result<std::string> r = read_within_seconds(p);
    if (c.text != nullptr) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error_text();
      EXPECT_EQ(*r, c.text) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error_text(), c.error) << c.name;
    }
  }
}

TEST(StateFile, TheLimitIsSixteenMebibytes) {
  TempDir dir;
  // One file of exactly kStateFileLimit bytes and one a single byte over, to pin the boundary on
  // both sides.
  put(dir.path() / "at.json", std::string(kStateFileLimit, ' '));
  put(dir.path() / "over.json", std::string(kStateFileLimit + 1, ' '));
  // The whole file comes back at the limit: its size equals the limit, so nothing is cut off.
  EXPECT_EQ(read_state_file(dir.path() / "at.json")->size(), kStateFileLimit);
  EXPECT_FALSE(read_state_file(dir.path() / "over.json").ok());
}

}  // namespace
}  // namespace vermole::files
