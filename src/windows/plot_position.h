#pragma once
// LAST_PLOT_POSITION: where the last plot window that close_plot_windows found stood, for the
// next run's plot windows. Process-wide, never saved.
#include <mutex>
#include <optional>

#include "windows/window_factory.h"

namespace vermole::windows {

class PlotPositionStore {
 public:
  std::optional<Point> get() const {
    std::lock_guard g(lock_);
    return value_;
  }
  void set(Point p) {
    std::lock_guard g(lock_);
    value_ = p;
  }

 private:
  mutable std::mutex lock_;
  std::optional<Point> value_;
};

// The process's one store, created on first use.
PlotPositionStore& last_plot_position();

// A copy of the stored pair, or nothing before any close_plot_windows found a plot window.
std::optional<Point> get_last_plot_position();

}  // namespace vermole::windows
