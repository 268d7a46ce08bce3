#include "shell/webview_hooks.h"

namespace vermole::shell {

// Left empty on purpose: the frame script and the new-window handler come with the built-in
// browser. Until then framed pages get no script and a new-window request opens nothing (the
// web view creates no window of its own without a "create" handler).
void install_webview_hooks(WebView&) {}

}  // namespace vermole::shell
