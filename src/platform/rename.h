#pragma once
#include <filesystem>

namespace vermole::platform {

// Renames `from` to `to` unless an item already sits at `to`, in one step, so that nothing that
// appears there after a check is ever replaced. Answers 0 or the errno value; EEXIST when `to`
// is taken.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vermole::platform
