#pragma once
// The loading screen as the window paints it before the page can: the page's loading screen
// colours, logo, spinner and text, laid over the web view until the page has painted its own.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

namespace vermole::shell {

// The theme that settings.json beside the executable names, or "" when there is none.
std::string saved_theme(const std::filesystem::path& exe_dir);

// A widget that paints the loading screen of `theme` ("" for the page's default) with the PNG
// `logo` (may be null) in its middle.
GtkWidget* loading_cover_new(const std::string& theme, GBytes* logo);

}  // namespace vermole::shell
