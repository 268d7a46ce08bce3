/*
 * Checks whether a screen area shows on any monitor by finding one monitor rectangle it overlaps.
 */
#include "core/screen.h"

namespace vermole {

namespace {

// Strict comparisons, so areas that only touch, such as x 0 width 100 against x 100, do not
// overlap.
bool overlaps(const ScreenArea& a, const ScreenArea& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

bool on_some_monitor(const ScreenArea& area, const std::vector<ScreenArea>& monitors) {
  if (monitors.empty()) return true;
  for (const auto& m : monitors) {
    if (overlaps(area, m)) return true;
  }
  return false;
}

}  // namespace vermole
