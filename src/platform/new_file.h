#pragma once
// A file made only when no file of that name exists, so that two writers never share a name.
#include <filesystem>

#include "core/result.h"

namespace vermole::platform {

// Creates `file` empty, with the user's usual mode. Answers false when something of that name
// exists already (a file, a folder or a link, which is not followed).
Result<bool> create_new_file(const std::filesystem::path& file);

}  // namespace vermole::platform
