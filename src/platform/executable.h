#pragma once
// Where the running executable lives.
#include <filesystem>

#include "core/result.h"

namespace vermole::platform {

// Full path of the running executable, as the system reports it, or the system error text.
Result<std::filesystem::path> executable_path();

}  // namespace vermole::platform
