#pragma once
// The sign-in record auth.json beside the executable. Besides the sealed token it holds the
// learner's name and e-mail address, so it is written for its owner alone.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vermole::account {

// Whether `path` names the sign-in record of the copy in `exe_dir`, however it is spelled.
bool is_sign_in_record(const std::string& path, const std::filesystem::path& exe_dir);

// Writes the record as a new file of mode 0600 renamed over the old one, whatever the umask
// and whatever mode an older record had.
Status write_sign_in_record(const std::string& path, const std::string& content);

}  // namespace vermole::account
