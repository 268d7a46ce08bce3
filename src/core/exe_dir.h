#pragma once
#include <filesystem>

#include "core/result.h"

namespace vermole {

inline constexpr const char* kNoExeDirText = "実行ファイルのディレクトリが取得できません";

// The folder of the running executable; every state file beside it is named from here.
Result<std::filesystem::path> exe_dir();
// The same rule applied to a given executable path (or the error of asking for it).
Result<std::filesystem::path> exe_dir_of(const Result<std::filesystem::path>& executable);

}  // namespace vermole
