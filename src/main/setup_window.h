#pragma once
#include "shell/shell.h"

namespace vermole {

// The main window's one-time set-up, run on the event-loop thread before it is first shown.
void setup_main_window(shell::Shell& shell, shell::NativeWindow& window);

}  // namespace vermole
