#pragma once
// `list_files`: one folder's entries for the explorer, its search and the console's name
// completion, folders first, then by lower-cased name.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vermole::files {

struct FileInfo {
  std::string name;
  std::string path;  // the listed folder as given, "/", the name
  bool is_dir = false;
};

// Keys in the order name, path, is_dir.
void to_json(nlohmann::ordered_json& j, const FileInfo& info);

// The entries of folder `path`, dot names left out. `is_dir` follows links, except that a link
// leading back to a folder on the way to this one (or above it) counts as a file, so that a
// caller descending the whole tree never walks a loop. Fails with the system error text when
// the folder cannot be opened.
Result<std::vector<FileInfo>> list_files(const std::string& path);

// How deep `list_tree` goes below the listed folder in one answer; a deeper tree is listed on
// in further calls, one from each folder at this depth.
inline constexpr int kTreeDepth = 32;

// The whole tree below folder `path` in one answer, for the explorer: each entry as
// {name, path} for a file and {name, path, children} for a folder, in `list_files` order. A
// folder at `kTreeDepth` is not descended into: it comes as {name, path, children: [],
// unlisted: true}, for a call of its own. A folder inside that cannot be listed shows empty;
// fails with the system error text when `path` itself cannot be listed.
Result<nlohmann::ordered_json> list_tree(const std::string& path);

// The sort key of a name: its full Unicode lower-case form (as in the root locale, whatever
// the process's locale), in UTF-8.
std::string lower_case_key(std::string_view name);

}  // namespace vermole::files
