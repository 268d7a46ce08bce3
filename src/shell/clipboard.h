#pragma once
// The system clipboard's text for the page's paste. The web view's own clipboard-read
// permission stays denied, since it cannot tell the app page from a framed web page; the
// page reads through this instead, over the token-guarded bridge of the app's top frame.
#include <functional>
#include <string>

namespace vermole::shell {

// Asks the clipboard for its text; `done` runs later on the GTK main thread with the text,
// or with "" when the clipboard holds no text.
void read_clipboard_text(std::function<void(std::string)> done);

}  // namespace vermole::shell
