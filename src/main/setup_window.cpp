#include "main/setup_window.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>

#include "core/screen.h"
#include "files/state_file.h"

namespace vermole {

namespace {

using nlohmann::json;

// A coordinate that the rule accepts: a JSON integer that fits signed 64 bits, above -30000,
// and (so that it cannot wrap) within signed 32 bits.
std::optional<int32_t> coordinate(const json& v) {
  int64_t n;
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    n = static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else {
    return std::nullopt;
  }
  if (n < -29999 || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(n);
}

std::optional<double> dimension(const json& v, double minimum) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || d < minimum) return std::nullopt;
  return d;
}

}  // namespace

void apply_window_state(const json& session, shell::WindowStateTarget& window) {
  if (!session.is_object()) return;
  auto it = session.find("windowState");
  if (it == session.end() || !it->is_object()) return;
  const json& state = *it;
  auto member = [&state](const char* key) -> const json& {
    static const json kAbsent;
    auto m = state.find(key);
    return m == state.end() ? kAbsent : *m;
  };

  if (const json& max = member("isMaximized"); max.is_boolean() && max.get<bool>()) {
    window.maximize();
    return;
  }

  auto width = dimension(member("width"), 400);
  auto height = dimension(member("height"), 300);
  if (width && height) window.set_inner_size_logical(*width, *height);

  // Where the display places windows itself (Wayland), a saved place is not asked for.
  if (!window.knows_positions()) return;
  auto x = coordinate(member("x"));
  auto y = coordinate(member("y"));
  if (!x || !y) return;
  // A window that would lie on no monitor stays where it opens (centred) so the user can reach
  // it; the size it will have decides.
  auto monitors = window.monitor_areas();
  if (!monitors.empty()) {
    auto [w, h] = window.inner_size_logical();
    double scale = window.scale_factor();
    shell::ScreenArea area{*x, *y, static_cast<int64_t>(std::llround(w * scale)),
                           static_cast<int64_t>(std::llround(h * scale))};
    if (!on_some_monitor(area, monitors)) return;
  }
  window.set_outer_position_physical(*x, *y);
}

void setup_main_window(shell::WindowHost& host, const Result<std::filesystem::path>& exe_dir,
                       const WebViewHook& install_webview_hooks) {
  shell::NativeWindow* window = host.get_main_window();
  if (window == nullptr) shell::fatal("the main window is missing");
  if (!window->set_decorations(false))
    shell::fatal("the main window's decorations could not be turned off");

  window = host.get_main_window();
  if (window == nullptr) shell::fatal("the main window is missing");
  // Whatever session.json holds, the window opens: at worst at its configured size, centred.
  if (exe_dir) {
    try {
      if (auto text = files::read_state_file(*exe_dir / "session.json")) {
        json session = json::parse(*text, nullptr, false);
        if (!session.is_discarded()) apply_window_state(session, *window);
      }
    } catch (const std::exception&) {
    }
  }

  window->show();

  window = host.get_main_window();
  if (window == nullptr) shell::fatal("the main window is missing");
  if (install_webview_hooks) window->with_web_view(install_webview_hooks);
}

}  // namespace vermole
