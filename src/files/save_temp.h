#pragma once
// The name of a save's temporary file, ".<name>.<six letters or digits>.vermole-save" beside its
// target, so that stale ones can be found and folder watching can pass over them.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vermole::files {

inline constexpr std::string_view kSaveTempSuffix = ".vermole-save";
inline constexpr size_t kSaveTempRandom = 6;

// What comes before the random part; the name is cut so that the whole stays within the
// system's 255 bytes.
inline std::string save_temp_prefix(const std::string& name) {
  return "." + name.substr(0, 200) + ".";
}

inline bool is_save_temp_name(std::string_view name) {
  const size_t tail = 1 + kSaveTempRandom + kSaveTempSuffix.size();
  if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(kSaveTempSuffix)) {
    return false;
  }
  std::string_view random = name.substr(name.size() - tail + 1, kSaveTempRandom);
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  return name[name.size() - tail] == '.' && std::all_of(random.begin(), random.end(), alnum);
}

}  // namespace vermole::files
