#pragma once
// Where a plot window opens and how large: the requested inner size kept within the work area
// of the monitor it will stand on, and the stored place used only when it is on a monitor.
#include <cstdint>
#include <optional>

#include "windows/window_factory.h"

namespace vermole::windows {

inline constexpr int kMinPlotWidth = 200;
inline constexpr int kMinPlotHeight = 150;

struct Placement {
  int width, height;              // inner size, logical pixels
  std::optional<Point> position;  // outer top-left corner, physical pixels
  bool operator==(const Placement&) const = default;
};

Placement place_plot_window(uint32_t width, uint32_t height, std::optional<Point> stored,
                            const Screen& screen);

}  // namespace vermole::windows
