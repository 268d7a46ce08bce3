#pragma once
// Where an exercise's working file lives: the `exercises` folder beside the executable.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vermole::exercises {

// The path of `filename` inside `exe_dir`/exercises, the folder made when missing. A name
// that is not one plain segment is refused, so the answer never leaves that folder.
Result<std::string> get_temp_exercise_path(const Result<std::filesystem::path>& exe_dir,
                                           const std::string& filename);

}  // namespace vermole::exercises
