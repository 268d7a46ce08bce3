#pragma once
// Where a download lands: the name the page suggested, made safe as one file name, in the
// download folder, numbered " (1)", " (2)" ... before the extension so that no file there is
// ever replaced. Free of GTK, so the naming is tested on its own.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vermole::shell {

// One file name from a suggested one: only its last path part, without control characters,
// "download" when nothing usable is left.
std::string download_file_name(std::string_view suggested);

// `name` itself for 0, else its stem, " (n)" and its extension ("a.csv" -> "a (2).csv").
std::string numbered_file_name(const std::string& name, int n);

// Makes the first free numbered name of `name` in `folder` as an empty file and answers its
// path; the download then writes over that file, which is its own.
Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& folder,
                                                    const std::string& name);

}  // namespace vermole::shell
