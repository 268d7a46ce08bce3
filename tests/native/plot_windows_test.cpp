// The plot-window commands against a fake window factory: read errors, the shell's label
// rule, the pages and sizes handed to the shell, placement within the work area, and what
// close_plot_windows closes and remembers.
#include "windows/plot_windows.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "test_support.h"
#include "windows/plot_page.h"
#include "windows/plot_placement.h"

namespace vermole::windows {
namespace {

using testing::TempDir;

// Keeps windows as the shell's table does and follows the shell's label rule.
class FakeFactory : public WindowFactory {
 public:
  FakeFactory() { open["main"] = {}; }

  Status create_window(const WindowSpec& spec) override {
    std::vector<std::string> taken;
    for (const auto& [label, _] : open) taken.push_back(label);
    if (Status free = check_window_label(spec.label, taken); !free) return free;
    open[spec.label] = spec;
    created.push_back(spec);
    return ok();
  }
  std::vector<std::string> labels() override {
    std::vector<std::string> out;
    for (const auto& [label, _] : open) out.push_back(label);
    return out;
  }
  std::optional<Point> outer_position(const std::string& label) override {
    asked.push_back(label);
    auto it = positions.find(label);
    if (it == positions.end()) return std::nullopt;
    return it->second;
  }
  void close(const std::string& label) override {
    closed.push_back(label);
    open.erase(label);
  }
  Screen screen() override { return display; }

  std::map<std::string, WindowSpec> open;
  std::map<std::string, Point> positions;
  std::vector<WindowSpec> created;
  std::vector<std::string> asked, closed;
  Screen display;
};

Monitor monitor(int64_t x, int64_t y, int64_t w, int64_t h, int64_t panel = 0, int scale = 1) {
  return {{x, y, w, h}, {x, y + panel, w, h - panel}, scale};
}

std::string u32(uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
}

std::string png(uint32_t w, uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + u32(13) + "IHDR" + u32(w) + u32(h) +
         std::string(30, 'p');
}

class PlotWindows : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  TempDir dir;
  FakeFactory factory;
  PlotPositionStore store;
};

TEST(PlotPosition, ProcessWideValueIsEmptyAtStart) {
  // No test in this program writes the process's own store; the commands under test get theirs.
  EXPECT_EQ(get_last_plot_position(), std::nullopt);
}

TEST_F(PlotWindows, ReadErrorsNameTheFileKindAndTheReason) {
  std::string missing = (dir.path() / "missing").string();
  std::string bad_text = write("bad.html", "<body>\xff\xfe</body>");
  struct Case {
    Status result;
    std::string text;
  } cases[] = {
      {open_plot_window(missing, "plot-1", "dark", "t", factory, store),
       "画像ファイルの読み込みに失敗: No such file or directory (os error 2)"},
      {open_plot_window(dir.path().string(), "plot-2", "dark", "t", factory, store),
       "画像ファイルの読み込みに失敗: Is a directory (os error 21)"},
      {open_plotly_window(missing, "plot-3", "dark", "t", factory, store),
       "HTMLファイルの読み込みに失敗: No such file or directory (os error 2)"},
      {open_plotly_window(bad_text, "plot-4", "dark", "t", factory, store),
       "HTMLファイルの読み込みに失敗: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error_text(), c.text);
  }
  EXPECT_TRUE(factory.created.empty());
  EXPECT_EQ(store.get(), std::nullopt);
}

TEST_F(PlotWindows, LabelsFollowTheShellsRule) {
  std::string file = write("p.png", png(10, 10));
  const std::string taken = "ウィンドウの作成に失敗: a webview with label `";
  const std::string chars = "` may only contain letters, digits, -, /, : and _";
  struct Case {
    const char* label;
    std::string error;  // empty: created
  } cases[] = {
      {"main", taken + "main` already exists"},
      {"plot-1700000000000-1", ""},
      {"plot-1700000000000-1", taken + "plot-1700000000000-1` already exists"},
      {"a/b:c_D-9", ""},
      {"plot 1", "ウィンドウの作成に失敗: window label `plot 1" + chars},
      {"plot-é", "ウィンドウの作成に失敗: window label `plot-é" + chars},
      {"plot.1", "ウィンドウの作成に失敗: window label `plot.1" + chars},
      {"", "ウィンドウの作成に失敗: window label `" + chars},
  };
  for (const auto& c : cases) {
    Status r = open_plot_window(file, c.label, "dark", "t", factory, store);
    EXPECT_EQ(r ? "" : r.error_text(), c.error) << c.label;
  }
  ASSERT_EQ(factory.created.size(), 2u);
  EXPECT_EQ(factory.open.size(), 3u);
}

TEST_F(PlotWindows, ImageWindowGetsThePageTheSizeAndTheStoredPlace) {
  std::string bytes = png(640, 480);
  std::string file = write("plot.png", bytes);
  factory.display.monitors = {monitor(0, 0, 1920, 1080)};
  store.set({120, -4});

  ASSERT_TRUE(open_plot_window(file, "plot-1", "choco", "グラフ - plot.py", factory, store));
  ASSERT_EQ(factory.created.size(), 1u);
  const WindowSpec& w = factory.created[0];
  EXPECT_EQ(w.title, "グラフ - plot.py");
  EXPECT_EQ(w.background, "#1f1a14");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(640, 480));
  EXPECT_EQ(w.position, (Point{120, -4}));
  EXPECT_EQ(w.url, page_address(image_page(base64(bytes), "#1f1a14")));
}

TEST_F(PlotWindows, NotAPngStillOpens800By600) {
  std::string file = write("photo.jpg", "\xff\xd8\xff\xe0 not a png");
  ASSERT_TRUE(open_plot_window(file, "plot-1", "light", "t", factory, store));
  EXPECT_EQ(std::pair(factory.created[0].width, factory.created[0].height), std::pair(800, 600));
  EXPECT_EQ(factory.created[0].position, std::nullopt);
}

TEST_F(PlotWindows, InteractiveWindowIs900By600WithTheBodyStyled) {
  std::string html = "<html><body><div id=plot></div></body></html>";
  std::string file = write("fig.html", html);
  ASSERT_TRUE(open_plotly_window(file, "plot-1", "vermole", "Plotly - fig.py", factory, store));
  const WindowSpec& w = factory.created.at(0);
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(900, 600));
  EXPECT_EQ(w.background, "#fdf8f3");
  EXPECT_EQ(w.url, page_address(replace_body(html, "#fdf8f3")));
}

TEST(PlotPlacement, SizeStaysWithinTheWorkAreaAndAboveTheMinimum) {
  Screen one{{monitor(0, 0, 1600, 1000, 40)}, 0};
  // Two monitors side by side; the main window stands on the small one.
  Screen two{{monitor(0, 0, 1920, 1080), monitor(1920, 0, 1024, 768, 0)}, 1};
  Screen hidpi{{monitor(0, 0, 3840, 2160, 0, 2)}, 0};
  Screen none{};
  struct Case {
    const char* what;
    uint32_t w, h;
    std::optional<Point> stored;
    const Screen& screen;
    Placement out;
  } cases[] = {
      {"fits", 640, 480, std::nullopt, one, {640, 480, std::nullopt}},
      {"too large: work area less the frame", 3000, 2000, std::nullopt, one, {1584, 912, {}}},
      {"width 0 and height 1", 0, 1, std::nullopt, one, {200, 150, {}}},
      {"largest header values", 4294967295u, 4294967295u, std::nullopt, one, {1584, 912, {}}},
      {"the main window's monitor", 3000, 2000, std::nullopt, two, {1008, 720, {}}},
      {"the stored place's monitor", 3000, 2000, Point{10, 10}, two, {1904, 1032, Point{10, 10}}},
      {"logical pixels on a scaled monitor", 3000, 2000, std::nullopt, hidpi, {1904, 1032, {}}},
      {"no monitors known", 4294967295u, 10, Point{5, 5}, none, {32767, 150, Point{5, 5}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(place_plot_window(c.w, c.h, c.stored, c.screen), c.out) << c.what;
  }
}

TEST(PlotPlacement, StoredPlaceOnNoMonitorIsNotApplied) {
  Screen two{{monitor(0, 0, 1920, 1080), monitor(1920, 0, 1024, 768)}, 0};
  std::pair<Point, bool> cases[] = {
      {{2500, 700}, true},    // on the second monitor
      {{-100, -20}, true},    // partly on the first
      {{5000, 100}, false},   // right of both
      {{100, 20000}, false},  // far below
      {{-1000, 0}, false},    // a 640 wide window ending left of the first
  };
  for (auto [p, kept] : cases) {
    auto out = place_plot_window(640, 480, p, two);
    EXPECT_EQ(out.position.has_value(), kept) << p.x << "," << p.y;
  }
}

TEST_F(PlotWindows, CloseTakesOnlyPlotLabelsAndKeepsOnePosition) {
  for (const char* l : {"plot-1", "Plot-1", "plotx", "plot-", "plot", "xplot-1", "plot-2"}) {
    factory.open[l] = {};
  }
  factory.positions = {{"plot-1", {1, 2}}, {"plot-2", {300, 200}}};

  ASSERT_TRUE(close_plot_windows(factory, store));
  std::vector<std::string> closed = factory.closed;
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, (std::vector<std::string>{"plot-", "plot-1", "plot-2"}));
  // Only the last in the table's order is asked; the fake lists its labels sorted.
  EXPECT_EQ(factory.asked, std::vector<std::string>{"plot-2"});
  EXPECT_EQ(store.get(), (Point{300, 200}));
  for (const char* l : {"main", "Plot-1", "plotx", "plot", "xplot-1"}) {
    EXPECT_TRUE(factory.open.count(l)) << l;
  }
}

TEST_F(PlotWindows, CloseWithoutPlotsOrWithoutAnAnswerLeavesThePositionAlone) {
  store.set({7, 8});
  ASSERT_TRUE(close_plot_windows(factory, store));
  EXPECT_TRUE(factory.asked.empty());
  EXPECT_TRUE(factory.closed.empty());
  EXPECT_EQ(store.get(), (Point{7, 8}));

  factory.open["plot-9"] = {};  // its position cannot be read
  ASSERT_TRUE(close_plot_windows(factory, store));
  EXPECT_EQ(factory.closed, std::vector<std::string>{"plot-9"});
  EXPECT_EQ(store.get(), (Point{7, 8}));
}

TEST_F(PlotWindows, WindowsBetweenTwoClosesOpenAtTheSamePlace) {
  std::string file = write("p.png", png(300, 200));
  factory.display.monitors = {monitor(0, 0, 1600, 1000)};
  ASSERT_TRUE(open_plot_window(file, "plot-1", "dark", "t", factory, store));
  EXPECT_EQ(factory.created.back().position, std::nullopt);  // the system places the first
  factory.positions["plot-1"] = {410, 220};
  ASSERT_TRUE(close_plot_windows(factory, store));
  ASSERT_TRUE(open_plot_window(file, "plot-2", "dark", "t", factory, store));
  ASSERT_TRUE(open_plotly_window(write("f.html", "<body>"), "plot-3", "dark", "t", factory, store));
  EXPECT_EQ(factory.created[1].position, (Point{410, 220}));
  EXPECT_EQ(factory.created[2].position, (Point{410, 220}));
}

}  // namespace
}  // namespace vermole::windows
