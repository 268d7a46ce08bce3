/*
 * Opens a URI with the desktop's default application through GIO; on failure it gives GLib's
 * message, or a fixed text when GLib gives none.
 */
#include "platform/open_uri.h"

#include <gio/gio.h>

namespace vermole::platform {

Status open_uri(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return ok();
  std::string text = err != nullptr ? err->message : "no application can open this address";
  if (err != nullptr) g_error_free(err);
  return error(text);
}

}  // namespace vermole::platform
