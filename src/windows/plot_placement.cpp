#include "windows/plot_placement.h"

#include <algorithm>

#include "core/screen.h"

namespace vermole::windows {

namespace {

// The window manager's title bar and borders come on top of the inner size and are not known
// before the window is shown; this much room is kept for them.
constexpr int64_t kFrameWidth = 16;
constexpr int64_t kFrameHeight = 48;
// X11 cannot address windows beyond this many pixels.
constexpr int64_t kLargestSide = 32767;

bool contains(const ScreenArea& a, Point p) {
  return p.x >= a.x && p.x < a.x + a.width && p.y >= a.y && p.y < a.y + a.height;
}

int clamp_side(uint32_t wanted, int64_t room, int minimum) {
  int64_t side = std::min<int64_t>(wanted, std::min(room, kLargestSide));
  return static_cast<int>(std::max<int64_t>(side, minimum));
}

}  // namespace

Placement place_plot_window(uint32_t width, uint32_t height, std::optional<Point> stored,
                            const Screen& screen) {
  const Monitor* target = nullptr;
  if (stored) {
    for (const auto& m : screen.monitors) {
      if (contains(m.geometry, *stored)) {
        target = &m;
        break;
      }
    }
  }
  if (target == nullptr && !screen.monitors.empty()) {
    size_t home = screen.main_monitor.value_or(0);
    target = &screen.monitors[home < screen.monitors.size() ? home : 0];
  }

  Placement p{clamp_side(width, kLargestSide, kMinPlotWidth),
              clamp_side(height, kLargestSide, kMinPlotHeight), stored};
  if (target != nullptr) {
    int scale = std::max(target->scale, 1);
    p.width = clamp_side(width, target->workarea.width / scale - kFrameWidth, kMinPlotWidth);
    p.height = clamp_side(height, target->workarea.height / scale - kFrameHeight, kMinPlotHeight);
  }

  // A place on no monitor would hide the window; the system places it instead.
  if (p.position) {
    std::vector<ScreenArea> areas;
    for (const auto& m : screen.monitors) areas.push_back(m.geometry);
    int scale = target != nullptr ? std::max(target->scale, 1) : 1;
    ScreenArea area{p.position->x, p.position->y, int64_t{p.width} * scale,
                    int64_t{p.height} * scale};
    if (!on_some_monitor(area, areas)) p.position.reset();
  }
  return p;
}

}  // namespace vermole::windows
