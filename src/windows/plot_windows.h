#pragma once
// The three plot-window commands. They run as tasks; the factory does the window work on the
// shell's event-loop thread.
#include <string>

#include "core/result.h"
#include "windows/plot_position.h"
#include "windows/window_factory.h"

namespace vermole::windows {

// Shows the PNG file at `file_path` in a new window sized to the image.
Status open_plot_window(const std::string& file_path, const std::string& window_id,
                        const std::string& theme, const std::string& title, WindowFactory& factory,
                        PlotPositionStore& store = last_plot_position());

// Shows the UTF-8 HTML file at `file_path` in a new 900 × 600 window.
Status open_plotly_window(const std::string& file_path, const std::string& window_id,
                          const std::string& theme, const std::string& title,
                          WindowFactory& factory, PlotPositionStore& store = last_plot_position());

// Remembers where one plot window stands and asks every plot window to close. Never fails.
Status close_plot_windows(WindowFactory& factory, PlotPositionStore& store = last_plot_position());

// The given factory, or one that has no windows and can open none (no shell runs).
WindowFactory& factory_of(WindowFactory* given);

// A window whose label begins with "plot-".
bool is_plot_label(std::string_view label);

}  // namespace vermole::windows
