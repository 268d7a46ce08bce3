/*
 * Backs the clipboard calls with GTK's CLIPBOARD selection. A read gives a heap copy of the
 * callback to GTK's asynchronous text request, and the copy is freed once GTK answers. A write
 * puts the text on the clipboard at once.
 */
#include <gtk/gtk.h>

#include <memory>

#include "shell/clipboard.h"

namespace vermole::shell {

namespace {

void on_text(GtkClipboard*, const gchar* text, gpointer data) {
  // Takes back the callback allocated in read_clipboard_text, so it is freed after this single
  // call.
  std::unique_ptr<std::function<void(std::string)>> done(
      static_cast<std::function<void(std::string)>*>(data));
  (*done)(text != nullptr ? std::string(text) : std::string());
}

}  // namespace

void read_clipboard_text(std::function<void(std::string)> done) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_request_text(clipboard, on_text,
                             new std::function<void(std::string)>(std::move(done)));
}

void write_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
}

}  // namespace vermole::shell
