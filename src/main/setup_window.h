#pragma once
// The main window's one-time set-up and the window-state rule that gives it back the size and
// place saved in session.json.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace vermole {

using WebViewHook = std::function<void(shell::WebView&)>;

// Applies the `windowState` member of the session file's top-level value to `window`:
// maximised, or else an inner size (logical pixels) and an outer position (physical pixels),
// each only when its values pass. A position that would put the window on no monitor, that
// does not fit a signed 32-bit coordinate, or that the display cannot apply, is not applied.
void apply_window_state(const nlohmann::json& session, shell::WindowStateTarget& window);

// Runs once on the event-loop thread before the event loop: frameless, the saved state from
// session.json in `exe_dir`, shown, then the web-view hooks. A missing main window or a
// failure to turn its decorations off is fatal.
void setup_main_window(shell::WindowHost& host, const Result<std::filesystem::path>& exe_dir,
                       const WebViewHook& install_webview_hooks);

}  // namespace vermole
