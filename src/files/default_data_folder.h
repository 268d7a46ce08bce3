#pragma once
// `get_default_data_folder`: the work folder used when the settings name none, `data` beside
// the executable, filled with the sample files when it is first made.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vermole::files {

// The path of `data` in `exe_dir`. Only the call that creates the folder copies the files (not
// the sub-folders) of `resources/data` in `resource_dir` into it, never over an existing item;
// a folder that exists already, even empty, is answered as it is. Fails with the error of
// `exe_dir`, or with the system error text when the folder cannot be made; seeding failures
// are ignored.
Result<std::string> get_default_data_folder(const Result<std::filesystem::path>& exe_dir,
                                            const Result<std::filesystem::path>& resource_dir);

}  // namespace vermole::files
