#pragma once
// The hooks the set-up step installs on the main web view.
#include "core/events.h"
#include "shell/shell.h"

namespace vermole::shell {

// The frame script added to every document of the view (it acts only in the app's own frames)
// and the handler of new-window requests, which opens no window and emits
// `new-window-requested` with the requested address through `events`.
void install_webview_hooks(WebView& view, EventSink& events);

}  // namespace vermole::shell
