/*
 * Turns a suggested download name into one safe file name. It then tries numbered variants of that
 * name in a folder, creating each as a new file, until one is created or the numbers run out.
 */
#include "shell/download_name.h"

#include "platform/new_file.h"

namespace vermole::shell {

namespace {

// Names tried before giving up: a folder that full is not a place to download into.
constexpr int kMaxNumber = 9999;

}  // namespace

std::string download_file_name(std::string_view suggested) {
  // Both slash kinds count as separators: "a/b\\c.txt" keeps "c.txt".
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    auto u = static_cast<unsigned char>(c);
    // Drops bytes below 0x20 and DEL. Bytes of UTF-8 multi-byte characters are 0x80 or above, so
    // they stay.
    if (u >= 0x20 && u != 0x7f) name += c;
  }
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  // Names made only of dots and spaces end up empty after trimming, so " . " and ".." both become
  // "download".
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string numbered_file_name(const std::string& name, int n) {
  if (n == 0) return name;
  std::string mark = " (" + std::to_string(n) + ")";
  auto dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0) return name + mark;
  // Splits at the last dot: "archive.tar.gz" with 1 gives "archive.tar (1).gz".
  return name.substr(0, dot) + mark + name.substr(dot);
}

Result<std::filesystem::path> reserve_download_path(const std::filesystem::path& folder,
                                                    const std::string& name) {
  for (int n = 0; n <= kMaxNumber; ++n) {
    std::filesystem::path candidate = folder / numbered_file_name(name, n);
    auto made = platform::create_new_file(candidate);
    // Any failure other than a name that is already taken ends the search at once.
    if (!made) return Error{made.error_text()};
    if (*made) return candidate;
  }
  return error("no free name for " + name + " in " + folder.string());
}

}  // namespace vermole::shell
