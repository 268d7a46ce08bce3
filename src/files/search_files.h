#pragma once
// `search_files`: the explorer's search, done in one call over the whole work folder instead of
// one read per file from the page.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/result.h"

namespace vermole::files {

// How deep the search goes below the folder, as the explorer's tree: folders this far down
// are not read.
inline constexpr int kSearchDepth = 32;
// The most lines one file answers; `count` still tells them all.
inline constexpr size_t kSearchLinesPerFile = 100;

// A line longer than this many characters is answered cut around its first hit: so many
// characters from kSearchBefore before the hit on, with "…" where it was cut. A data file's
// one line of megabytes would otherwise fill the answer and the results list.
inline constexpr size_t kSearchLineChars = 200;
inline constexpr size_t kSearchBefore = 30;

struct SearchLine {
  size_t line = 0;   // from 1
  std::string text;  // the line without its line break, cut when long
};

struct SearchFile {
  std::string name;
  std::string path;
  size_t count = 0;  // lines that hold the query
  std::vector<SearchLine> lines;
};

void to_json(nlohmann::ordered_json& j, const SearchLine& line);
void to_json(nlohmann::ordered_json& j, const SearchFile& file);

// Whether the search reads a file, by its name's ending in any letter case.
bool is_searched_file(const std::string& name);

// The lines of the searched files below `folder` that hold `query` without regard to case
// (full Unicode lower case), file by file in the listing's order, depth first, as `list_files`
// walks it. Files that cannot be read as UTF-8 text are left out. Fails with the system error
// text when `folder` itself cannot be listed.
Result<std::vector<SearchFile>> search_files(const std::string& folder, const std::string& query);

}  // namespace vermole::files
