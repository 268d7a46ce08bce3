#pragma once
#include <string>

namespace vermole::platform {

// The operating system's description of errno `e`, then " (os error N)".
// English whatever the locale, so the page can match on it.
std::string system_error_text(int e);

}  // namespace vermole::platform
