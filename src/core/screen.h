#pragma once
// Screen geometry shared by the shell, the window-state rule and the plot windows.
#include <cstdint>
#include <vector>

namespace vermole {

// A rectangle of the screen in physical pixels.
struct ScreenArea {
  int64_t x, y, width, height;
};

// Whether a window standing on `area` would show on at least one of the monitors; with no
// monitors known, any place counts.
bool on_some_monitor(const ScreenArea& area, const std::vector<ScreenArea>& monitors);

}  // namespace vermole
