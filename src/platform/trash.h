#pragma once
#include <filesystem>

#include "core/result.h"

namespace vermole::platform {

// Moves a file, folder or link (not followed) to the desktop's trash, from which the user can
// restore it. Never deletes for good: where no trash can hold the item this fails. The error is
// the trash service's own text.
Status move_to_trash(const std::filesystem::path& item);

}  // namespace vermole::platform
