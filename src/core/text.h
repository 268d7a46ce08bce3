#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace vermole {

// Bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD. NUL is kept.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// A path as the page sees it.
inline std::string page_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace vermole
