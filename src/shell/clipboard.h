#pragma once
// The system clipboard's text for the page's paste and copy. The web view's own clipboard-read
// permission stays denied, since it cannot tell the app page from a framed web page; the
// page reads through this instead, over the token-guarded bridge of the app's top frame.
#include <functional>
#include <string>

namespace vermole::shell {

// Asks the clipboard for its text; `done` runs later on the GTK main thread with the text,
// or with "" when the clipboard holds no text.
void read_clipboard_text(std::function<void(std::string)> done);

// Puts text on the clipboard. The web view's own write is refused outside a key press (a
// right click's copy in the console), so the page falls back on this.
void write_clipboard_text(const std::string& text);

}  // namespace vermole::shell
