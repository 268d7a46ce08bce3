#include "platform/trash.h"

#include <gio/gio.h>

namespace vermole::platform {

Status move_to_trash(const std::filesystem::path& item) {
  // The freedesktop trash: the home trash for items on the home file system, else the trash
  // folder at the top of the item's own mount. GIO refuses where neither can be used.
  GFile* file = g_file_new_for_path(item.c_str());
  GError* err = nullptr;
  gboolean done = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (done) return ok();
  std::string text = err && err->message ? err->message : "trash failed";
  g_clear_error(&err);
  return error(text);
}

}  // namespace vermole::platform
