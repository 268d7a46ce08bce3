#pragma once
// What the plot-window commands need of the shell: window creation, the list of labels, the
// outer position and a user-like close, plus a look at the screens for placement. Callable from
// any thread; the shell does the work on its event-loop thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/screen.h"

namespace vermole::windows {

// A point of the screen in physical pixels.
struct Point {
  int32_t x, y;
  bool operator==(const Point&) const = default;
};

struct Monitor {
  ScreenArea geometry;  // physical pixels
  ScreenArea workarea;  // physical pixels: without panels and docks
  int scale;
};

// The monitors, and which of them holds the main window (none once it is gone).
struct Screen {
  std::vector<Monitor> monitors;
  std::optional<size_t> main_monitor;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;
  int width, height;              // inner size, logical pixels
  std::string background;         // "#rrggbb"
  std::optional<Point> position;  // outer top-left corner, physical pixels
};

class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  // Creates and shows the window; waits until it exists. The error is the shell's text.
  virtual Status create_window(const WindowSpec& spec) = 0;
  // The labels of all windows, in no particular order.
  virtual std::vector<std::string> labels() = 0;
  // The outer top-left corner of the window's frame; nothing when it cannot be known.
  virtual std::optional<Point> outer_position(const std::string& label) = 0;
  // Asks the window to close as the user's close would; does not wait.
  virtual void close(const std::string& label) = 0;
  virtual Screen screen() = 0;
};

// The shell's rule for a new window's label: only letters, digits, "-", "/", ":" and "_", and
// not one that a window of the application bears already.
Status check_window_label(std::string_view label, const std::vector<std::string>& taken);

}  // namespace vermole::windows
