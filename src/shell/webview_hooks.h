#pragma once
// The hooks the set-up step installs on the main web view.
#include "shell/shell.h"

namespace vermole::shell {

// The script added to every framed document and the handler of new-window requests.
void install_webview_hooks(WebView& view);

}  // namespace vermole::shell
