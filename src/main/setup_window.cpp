#include "main/setup_window.h"

namespace vermole {

void setup_main_window(shell::Shell&, shell::NativeWindow& window) { window.show(); }

}  // namespace vermole
