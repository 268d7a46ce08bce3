// The window-state rule and the set-up step, through a window that records what it is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "main/setup_window.h"
#include "test_support.h"

namespace vermole {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::ScreenArea;

// Stands in for the native window: its fields hold what a test sets up (monitors, scale, whether
// positions are known, a failing frame switch) and what the code under test did, and each call
// appends its name to `log` when one is set, so a test can check the order of steps.
struct FakeWindow : shell::NativeWindow {
  std::vector<ScreenArea> monitors{{0, 0, 1920, 1080}};
  double scale = 1;
  bool positions = true;
  // Replaced by every resize, so `inner_size_logical` reports the last size asked for, or this
  // default when none was.
  std::pair<double, double> size{1152, 648};
  bool decorations = true;
  bool decorations_fail = false;
  bool maximized = false;
  // Stay empty unless the code asks for a resize or a move; the cases compare them with `Expect`,
  // where an empty optional means the step must not happen.
  std::optional<std::pair<double, double>> resized;
  std::optional<std::pair<int32_t, int32_t>> moved;
  // Not owned: `run` points it at a vector that lives only for that call.
  std::vector<std::string>* log = nullptr;

  void note(const std::string& what) {
    if (log) log->push_back(what);
  }
  bool set_decorations(bool on) override {
    note("decorations");
    // Fails before touching `decorations`, so it stays true; the death test uses this to make the
    // set-up abort.
    if (decorations_fail) return false;
    decorations = on;
    return true;
  }
  void show() override { note("show"); }
  // Hands a fresh view to `fn` and reports success, so the set-up's hook callback runs exactly
  // once.
  bool with_web_view(const std::function<void(shell::WebView&)>& fn) override {
    shell::WebView view;
    fn(view);
    return true;
  }
  void maximize() override {
    note("maximize");
    maximized = true;
  }
  void set_inner_size_logical(double w, double h) override {
    note("resize");
    resized = {w, h};
    size = {w, h};
  }
  void set_outer_position_physical(int32_t x, int32_t y) override {
    note("move");
    moved = {x, y};
  }
  std::pair<double, double> inner_size_logical() override { return size; }
  double scale_factor() override { return scale; }
  bool knows_positions() override { return positions; }
  std::vector<ScreenArea> monitor_areas() override { return monitors; }
};

struct Expect {
  bool maximized;
  std::optional<std::pair<double, double>> size;
  std::optional<std::pair<int32_t, int32_t>> position;
};

// Each case parses a session and applies it to a fresh window. The rules the cases pin down: a
// size needs numbers of at least 400 by 300; a place needs whole numbers that fit in 32 bits and
// must overlap some monitor in physical pixels, that is the logical size times the scale;
// maximised drops both size and place.
TEST(WindowStateRule, Cases) {
  using P = std::pair<int32_t, int32_t>;
  using S = std::pair<double, double>;
  const std::vector<ScreenArea> one_monitor{{0, 0, 1920, 1080}};
  // The second monitor begins at x 1920, so x 2500 lies on it and on no other.
  const std::vector<ScreenArea> two_monitors{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  struct Case {
    const char* name;
    const char* session;
    Expect expect;
    // By default one monitor at scale 1 on a display that can place windows. Cases that pass `{}`
    // have no monitors at all and still expect the in-range position, so there the number range
    // alone decides.
    std::vector<ScreenArea> monitors = {{0, 0, 1920, 1080}};
    double scale = 1;
    bool positions = true;
  } cases[] = {
      {"top level not an object", R"([{"windowState":{"isMaximized":true}}])", {false, {}, {}}},
      {"no windowState", R"({"openFiles":[]})", {false, {}, {}}},
      {"windowState null", R"({"windowState":null})", {false, {}, {}}},
      {"windowState not an object", R"({"windowState":"big"})", {false, {}, {}}},
      {"maximised wins over size and place",
       R"({"windowState":{"isMaximized":true,"width":900,"height":700,"x":10,"y":20}})",
       {true, {}, {}}},
      {"\"true\" as text is not maximised",
       R"({"windowState":{"isMaximized":"true","width":900,"height":700,"x":10,"y":20}})",
       {false, S{900, 700}, P{10, 20}}},
      {"width 399", R"({"windowState":{"width":399,"height":700}})", {false, {}, {}}},
      {"height 299", R"({"windowState":{"width":900,"height":299}})", {false, {}, {}}},
      {"400 by 300 is enough",
       R"({"windowState":{"width":400,"height":300}})",
       {false, S{400, 300}, {}}},
      {"fractional size",
       R"({"windowState":{"width":900.5,"height":700.25}})",
       {false, S{900.5, 700.25}, {}}},
      {"size as text", R"({"windowState":{"width":"900","height":700}})", {false, {}, {}}},
      {"x -30000", R"({"windowState":{"x":-30000,"y":10}})", {false, {}, {}}},
      {"y -32000", R"({"windowState":{"x":10,"y":-32000}})", {false, {}, {}}},
      {"x -29999 and y 0 (on a monitor to the left)",
       R"({"windowState":{"x":-29999,"y":0}})",
       {false, {}, P{-29999, 0}},
       {{-30000, 0, 1920, 1080}}},
      {"x with a fraction", R"({"windowState":{"x":10.5,"y":20}})", {false, {}, {}}},
      {"x written as 10.0", R"({"windowState":{"x":10.0,"y":20}})", {false, {}, {}}},
      {"valid size, x missing",
       R"({"windowState":{"width":900,"height":700,"y":20}})",
       {false, S{900, 700}, {}}},
      {"x past 32 bits does not wrap",
       R"({"windowState":{"x":4294967396,"y":20}})",
       {false, {}, {}},
       {}},
      {"largest 32-bit x",
       R"({"windowState":{"x":2147483647,"y":20}})",
       {false, {}, P{2147483647, 20}},
       {}},
      {"one past it", R"({"windowState":{"x":2147483648,"y":20}})", {false, {}, {}}, {}},
      {"beyond 64 bits",
       R"({"windowState":{"x":18446744073709551615,"y":20}})",
       {false, {}, {}},
       {}},
      {"on no monitor",
       R"({"windowState":{"width":900,"height":700,"x":5000,"y":20}})",
       {false, S{900, 700}, {}}},
      {"just left of the monitor",
       R"({"windowState":{"width":900,"height":700,"x":-900,"y":20}})",
       {false, S{900, 700}, {}}},
      {"one pixel on the monitor",
       R"({"windowState":{"width":900,"height":700,"x":-899,"y":20}})",
       {false, S{900, 700}, P{-899, 20}}},
      {"the restored size decides",
       R"({"windowState":{"width":400,"height":300,"x":-450,"y":20}})",
       {false, S{400, 300}, {}}},
      {"on the second monitor",
       R"({"windowState":{"x":2500,"y":100}})",
       {false, {}, P{2500, 100}},
       two_monitors},
      {"physical pixels at scale 2",
       R"({"windowState":{"width":1000,"height":600,"x":-1999,"y":0}})",
       {false, S{1000, 600}, P{-1999, 0}},
       one_monitor,
       2},
      {"physical pixels at scale 2, off screen",
       R"({"windowState":{"width":1000,"height":600,"x":-2000,"y":0}})",
       {false, S{1000, 600}, {}},
       one_monitor,
       2},
      // A Wayland display: the window cannot be placed, so a saved place is not asked for.
      {"a display that cannot place windows",
       R"({"windowState":{"width":900,"height":700,"x":10,"y":20}})",
       {false, S{900, 700}, {}},
       one_monitor,
       1,
       false},
      {"maximised on such a display",
       R"({"windowState":{"isMaximized":true,"x":10,"y":20}})",
       {true, {}, {}},
       one_monitor,
       1,
       false},
  };
  // A new window per case, so no resize or move carries over from the case before.
  for (const auto& c : cases) {
    FakeWindow w;
    w.monitors = c.monitors;
    w.scale = c.scale;
    w.positions = c.positions;
    // Worked example, scale 2: width 1000 is 2000 physical pixels, so x -1999 reaches x 1 and
    // overlaps the monitor by a pixel, while x -2000 ends at 0 and is dropped. Likewise width 400
    // at x -450 ends at -50, so the restored size, not the window's current 1152, rules the place
    // out.
    apply_window_state(json::parse(c.session), w);
    EXPECT_EQ(w.maximized, c.expect.maximized) << c.name;
    EXPECT_EQ(w.resized, c.expect.size) << c.name;
    EXPECT_EQ(w.moved, c.expect.position) << c.name;
  }
}

// Returns whatever window the test set, null by default, which is how the death test gets a
// missing window.
struct FakeHost : shell::WindowHost {
  FakeWindow* window = nullptr;
  shell::NativeWindow* get_main_window() override { return window; }
};

class SetupMainWindow : public ::testing::Test {
 protected:
  void write_session(const std::string& bytes) {
    // Binary, so the byte-order mark and the invalid UTF-8 byte reach the file unchanged.
    std::ofstream(dir.path() / "session.json", std::ios::binary) << bytes;
  }
  // The hook callback records "hooks" in the same log as the window calls, so its place after
  // "show" is visible.
  std::vector<std::string> run(const Result<std::filesystem::path>& exe_dir) {
    std::vector<std::string> log;
    window.log = &log;
    host.window = &window;
    setup_main_window(host, exe_dir, [&log](shell::WebView&) { log.push_back("hooks"); });
    return log;
  }
  testing::TempDir dir;
  FakeWindow window;
  FakeHost host;
};

TEST_F(SetupMainWindow, FramelessThenRestoredThenShownThenHooked) {
  // Turning off the frame comes first, then size and place, then showing, then the hooks.
  write_session(R"({"windowState":{"width":900,"height":700,"x":10,"y":20,"isMaximized":false}})");
  EXPECT_EQ(run(dir.path()),
            (std::vector<std::string>{"decorations", "resize", "move", "show", "hooks"}));
  EXPECT_FALSE(window.decorations);
}

TEST_F(SetupMainWindow, UnusableSessionLeavesTheConfiguredWindow) {
  const std::vector<std::string> plain{"decorations", "show", "hooks"};
  // The same fixture serves each run; every unusable input must give the same plain steps as a
  // session that is absent.
  EXPECT_EQ(run(dir.path()), plain) << "no session.json";
  write_session("{\"windowState\": {\"width\": 900,");
  EXPECT_EQ(run(dir.path()), plain) << "not JSON";
  write_session("{\"windowState\":{\"width\":900,\"height\":700},\"n\":\"\xff\"}");
  EXPECT_EQ(run(dir.path()), plain) << "not UTF-8";
  write_session(R"({"windowState":{"width":900,"height":700}})");
  // An error in place of the folder means there is nowhere to look for session.json.
  EXPECT_EQ(run(error("no folder")), plain) << "no exe_dir";
}

// Only the byte-order mark case restores a size; a folder, a FIFO, an endless device and an
// oversized file are each passed over.
TEST_F(SetupMainWindow, WhateverSitsUnderTheNameTheWindowOpens) {
  const std::vector<std::string> plain{"decorations", "show", "hooks"};
  const std::vector<std::string> restored{"decorations", "resize", "show", "hooks"};
  const fs::path session = dir.path() / "session.json";
  const std::string state = R"({"windowState":{"width":900,"height":700}})";
  struct Case {
    const char* name;
    std::function<void()> make;
    const std::vector<std::string>& steps;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(session); }, plain},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(session.c_str(), 0600), 0); }, plain},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", session); }, plain},
      {"20 MB", [&] { write_session(state + std::string(20'000'000, ' ')); }, plain},
      {"a byte-order mark", [&] { write_session("\xEF\xBB\xBF" + state); }, restored},
  };
  for (const auto& c : cases) {
    // Clears whatever the previous case put under the name, including the folder, before the next
    // one is made.
    fs::remove_all(session);
    c.make();
    // Run aside, so that a start that would hang fails the test instead.
    auto steps = std::async(std::launch::async, [&] { return run(dir.path()); });
    // Ten seconds is the bound for one set-up.
    if (steps.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the set-up did not finish";
      // If the set-up is stuck opening or reading the FIFO, opening its write end without blocking
      // and closing it at once gives the reader end of file; with no reader the open fails and
      // nothing is done.
      int fd = open(session.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    EXPECT_EQ(steps.get(), c.steps) << c.name;
  }
}

// Each `EXPECT_DEATH` runs the call in a child process and matches the given text against what it
// prints as it ends.
TEST_F(SetupMainWindow, MissingWindowOrFrameIsFatal) {
  FakeHost empty;
  EXPECT_DEATH(setup_main_window(empty, dir.path(), nullptr), "the main window is missing");
  // This time the window exists but its frame cannot be turned off.
  window.decorations_fail = true;
  host.window = &window;
  EXPECT_DEATH(setup_main_window(host, dir.path(), nullptr), "decorations could not be turned off");
}

}  // namespace
}  // namespace vermole
