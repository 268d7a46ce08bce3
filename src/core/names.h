#pragma once
// Names of single items inside a folder, as the file commands and the exercise files take them.
#include <string>
#include <string_view>

namespace vermole {

// One path segment: not empty, not "." or "..", without "/" or NUL, so that joined to a
// folder it names an entry of that folder and nothing else.
inline bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// What the page is told when a name is refused.
inline std::string refused_name_text(std::string_view name) {
  return "「" + std::string(name) + "」は名前に使えません";
}

}  // namespace vermole
