#pragma once
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vermole::config {

// settings.json beside the executable, whether or not it exists yet.
Result<std::string> get_settings_path(const Result<std::filesystem::path>& exe_dir);

// True unless "uninstall.exe" (file or folder) stands beside the executable: an unpacked copy.
bool is_portable(const Result<std::filesystem::path>& executable);

}  // namespace vermole::config
