#pragma once
#include <string>

namespace vermole::platform {

// `n` bytes from the system's secure random source, as lower-case hex.
std::string random_hex(size_t n);

}  // namespace vermole::platform
