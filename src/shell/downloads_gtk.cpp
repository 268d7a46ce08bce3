#include "shell/downloads_gtk.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/download_name.h"

namespace vermole::shell {

namespace {

constexpr const char* kReservedKey = "vermole-reserved-path";

// The XDG download folder, else the home folder.
std::filesystem::path download_folder() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                        : std::filesystem::path(g_get_home_dir());
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  std::filesystem::path folder = download_folder();
  g_mkdir_with_parents(folder.c_str(), 0755);
  auto target = reserve_download_path(folder, download_file_name(suggested ? suggested : ""));
  if (!target) {
    std::fprintf(stderr, "a download was cancelled: %s\n", target.error_text().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(target->c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    g_remove(target->c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  // The empty file is the download's own: the name was taken for it, so it may write over it.
  g_object_set_data_full(G_OBJECT(download), kReservedKey, g_strdup(target->c_str()), g_free);
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// A download that did not finish leaves no empty file behind in the name it took.
void on_failed(WebKitDownload* download, GError* err, gpointer) {
  if (err != nullptr) std::fprintf(stderr, "a download failed: %s\n", err->message);
  const char* reserved =
      static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey));
  if (reserved == nullptr) return;
  GStatBuf st;
  if (g_stat(reserved, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) g_remove(reserved);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace vermole::shell
