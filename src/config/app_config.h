#pragma once
// The configuration the application carries: fixed at build time, never read from disk,
// built once on the configuration thread and read-only afterwards.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vermole::config {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> bundle_icons;
};

struct Rgba {
  unsigned char r, g, b, a;
};

struct WindowDefinition {
  std::string label;
  std::string page;  // below the app's own scheme
  std::string title;
  bool create_at_startup;
  int width, height;          // inner size, logical pixels
  int min_width, min_height;  // minimum inner size
  std::optional<std::pair<int, int>> max_size;
  bool centered;
  bool visible;
  bool decorations;
  bool resizable, maximizable, minimizable, closable;
  bool maximized, fullscreen;
  bool focused, focusable;
  bool transparent;
  bool shadow;
  bool always_on_top, always_on_bottom;
  bool skip_taskbar;
  bool content_protected;
  Rgba background;
  bool drag_drop_enabled;
  bool webview_zoom_hotkeys;
  bool javascript_enabled;
};

struct ServicePermissions {
  std::string service;
  std::vector<std::string> commands;
};

struct PermissionSet {
  std::vector<ServicePermissions> services;
  std::vector<std::string> fs_scope;      // allowed path globs
  std::vector<std::string> opener_scope;  // allowed URL globs

  bool allows(std::string_view service, std::string_view command) const;
  size_t size() const;
};

struct AppConfig {
  Identity identity;
  WindowDefinition main_window;
  bool shell_open;
  std::vector<std::string> update_endpoints;
  std::string update_pubkey;
  // The product's download page, for copies that cannot update themselves.
  std::string download_url;
  PermissionSet permissions;
  // The backend's base address, no trailing slash (the page's AI_SERVER_URL).
  std::string server_url;
};

// Builds the configuration. Cannot fail on the values compiled in; a refused override of
// the backend address is reported on standard error and not used.
AppConfig build_app_config();

}  // namespace vermole::config
