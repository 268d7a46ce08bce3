#pragma once
// The one way the state files beside the executable (settings.json, session.json, auth.json)
// are read natively.
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vermole::files {

// Larger than any state file the app writes by far; a bigger one is not a state file.
inline constexpr size_t kStateFileLimit = size_t{16} << 20;

// A state file's text: a regular file of at most kStateFileLimit bytes, valid UTF-8, a leading
// byte-order mark dropped. A missing file, a folder, FIFO, socket or device, a larger file or
// bytes that are not UTF-8 answer an error at once; nothing waits and nothing throws.
Result<std::string> read_state_file(const std::filesystem::path& path);

}  // namespace vermole::files
