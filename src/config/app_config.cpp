/*
 * Builds the application's configuration from compiled constants and the main window's permission
 * list, then applies overrides from the environment only when the build allows them. The backend
 * address goes through choose_server_url; the update manifest address must pass the same
 * server_url_refusal rule; the update public key is taken as given when set and non-empty.
 * PermissionSet answers whether a service may run a command by searching its service entries.
 */
#include "config/app_config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "config/build_settings.h"
#include "config/server_url.h"

namespace vermole::config {

// The first entry with the service's name decides; a later entry of the same name is never
// consulted, and an unlisted service is refused.
bool PermissionSet::allows(std::string_view service, std::string_view command) const {
  for (const auto& s : services) {
    if (s.service != service) continue;
    return std::find(s.commands.begin(), s.commands.end(), command) != s.commands.end();
  }
  return false;
}

// Counts commands over all services; a command listed twice counts twice.
size_t PermissionSet::size() const {
  size_t n = 0;
  for (const auto& s : services) n += s.commands.size();
  return n;
}

namespace {

// The commands and scopes allowed to the main window, grouped by service.
PermissionSet main_window_permissions() {
  PermissionSet p;
  p.services = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "app_shell_version"}},
      {"clipboard", {"read_text", "write_text"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"copy_file", "exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "scope-app-index",
        "scope-app-recursive", "size", "write", "write_file", "write_text_file"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "set_webview_zoom", "webview_position",
        "webview_size"}},
      {"window", {"available_monitors", "close",        "current_monitor",
                  "cursor_position",    "destroy",      "get_all_windows",
                  "inner_position",     "inner_size",   "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",  "is_decorated",
                  "is_enabled",         "is_focused",   "is_fullscreen",
                  "is_maximizable",     "is_maximized", "is_minimizable",
                  "is_minimized",       "is_resizable", "is_visible",
                  "maximize",           "minimize",     "monitor_from_point",
                  "outer_position",     "outer_size",   "primary_monitor",
                  "scale_factor",       "set_position", "set_size",
                  "start_dragging",     "theme",        "title",
                  "unmaximize"}},
  };
  p.fs_scope = {"**",           "$HOME/**",    "$APPDATA/**", "$DOCUMENT/**",
                "$DOWNLOAD/**", "$DESKTOP/**", "$TEMP/**",    "$LOCALDATA/**"};
  // The opener accepts only mailto, tel, http and https addresses.
  p.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return p;
}

}  // namespace

AppConfig build_app_config() {
  AppConfig c;
  c.identity = {
      .product_name = "VERMOLE Editor",
      .version = "1.3.0",
      .identifier = "com.vermole.editor",
      .package_name = "vermole-editor",
      .description = "VERMOLE Editor - Python Learning Environment",
      .bundle_icons = {"icons/icon.icns", "icons/icon.png", "icons/vermole2.ico"},
  };
  // The window starts hidden, 1152 by 648, no smaller than 800 by 600 and with no upper limit,
  // over an opaque background of 0xfd, 0xf8, 0xf3.
  c.main_window = {
      .label = "main",
      .page = "index.html",
      .title = "VERMOLE Editor",
      .create_at_startup = true,
      .width = 1152,
      .height = 648,
      .min_width = 800,
      .min_height = 600,
      .max_size = std::nullopt,
      .centered = true,
      .visible = false,
      .decorations = true,
      .resizable = true,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .maximized = false,
      .fullscreen = false,
      .focused = true,
      .focusable = true,
      .transparent = false,
      .shadow = true,
      .always_on_top = false,
      .always_on_bottom = false,
      .skip_taskbar = false,
      .content_protected = false,
      .background = {0xfd, 0xf8, 0xf3, 0xff},
      .drag_drop_enabled = true,
      .webview_zoom_hotkeys = false,
      .javascript_enabled = true,
  };
  c.shell_open = true;
  c.update_endpoints = {build::kUpdateEndpoint};
  c.update_pubkey = build::kUpdatePubkey;
  c.download_url = build::kDownloadUrl;
  c.permissions = main_window_permissions();
  std::string warning;
  // getenv gives null when the variable is unset; choose_server_url treats null and empty alike as
  // no override.
  c.server_url = choose_server_url(build::kServerUrl, std::getenv("VERMOLE_SERVER_URL"),
                                   build::kEnvOverrides, warning);
  // The warning is non-empty only when an override was given and refused.
  if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  // The update settings follow the same rule: a manifest address that is https or loopback.
  if (const char* endpoint = std::getenv("VERMOLE_UPDATE_ENDPOINT");
      build::kEnvOverrides && endpoint != nullptr && *endpoint != '\0') {
    if (auto why = server_url_refusal(endpoint)) {
      std::fprintf(stderr, "VERMOLE_UPDATE_ENDPOINT ignored: %s\n", why->c_str());
    } else {
      // The single endpoint replaces the whole compiled list.
      c.update_endpoints = {endpoint};
    }
  }
  if (const char* key = std::getenv("VERMOLE_UPDATE_PUBKEY");
      build::kEnvOverrides && key != nullptr && *key != '\0') {
    // The key is used exactly as the environment gives it, with no check.
    c.update_pubkey = key;
  }
  return c;
}

}  // namespace vermole::config
