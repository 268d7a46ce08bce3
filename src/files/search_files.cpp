#include "files/search_files.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "core/text.h"
#include "files/file_commands.h"
#include "files/list_files.h"

namespace vermole::files {

void to_json(nlohmann::ordered_json& j, const SearchLine& line) {
  j = nlohmann::ordered_json::object();
  j["line"] = line.line;
  j["text"] = line.text;
}

void to_json(nlohmann::ordered_json& j, const SearchFile& file) {
  j = nlohmann::ordered_json::object();
  j["name"] = file.name;
  j["path"] = file.path;
  j["count"] = file.count;
  j["lines"] = file.lines;
}

namespace {

// Larger files are not source files a learner searches; reading them would only hold the
// answer back.
constexpr size_t kMaxSearchedBytes = 16u << 20;

constexpr std::array<std::string_view, 7> kSearchedEndings = {".py", ".js",   ".txt", ".json",
                                                              ".md", ".html", ".css"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowered(std::string_view s) {
  if (!is_ascii(s)) return lower_case_key(s);
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t chars_in(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// The byte offset `chars` characters after `from` (or the end).
size_t advance(std::string_view s, size_t from, size_t chars) {
  size_t at = from;
  while (at < s.size() && chars > 0) {
    ++at;
    while (at < s.size() && is_continuation(s[at])) ++at;
    --chars;
  }
  return at;
}

// The line as answered: whole when short, else kSearchLineChars characters from kSearchBefore
// before the hit (`hit`, `hit_chars`: where the hit starts and how long it is, in characters),
// with "…" where it was cut.
std::string cut_line(std::string_view line, size_t hit, size_t hit_chars) {
  if (line.size() <= kSearchLineChars) return std::string(line);
  size_t total = chars_in(line);
  if (total <= kSearchLineChars) return std::string(line);
  hit = std::min(hit, total);
  size_t first = hit > kSearchBefore ? hit - kSearchBefore : 0;
  size_t last = std::min(total, std::max(first + kSearchLineChars, hit + hit_chars));
  size_t begin = advance(line, 0, first);
  size_t end = advance(line, begin, last - first);
  std::string out;
  if (first > 0) out += "…";
  out.append(line.substr(begin, end - begin));
  if (last < total) out += "…";
  return out;
}

void add_hit(SearchFile& file, size_t number, std::string_view line, size_t hit, size_t hit_chars) {
  ++file.count;
  if (file.lines.size() < kSearchLinesPerFile) {
    file.lines.push_back({number, cut_line(line, hit, hit_chars)});
  }
}

void search_text(const std::string& text, const std::string& needle, SearchFile& file) {
  if (is_ascii(text)) {
    // Plain ASCII text is lowered once as a whole and searched from one hit to the next.
    const std::string whole = lowered(text);
    size_t number = 1;
    size_t counted = 0;  // line breaks before this offset are in `number`
    for (size_t at = whole.find(needle); at != std::string::npos;) {
      size_t begin = text.rfind('\n', at);
      begin = begin == std::string::npos ? 0 : begin + 1;
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      number +=
          static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                         text.begin() + static_cast<std::ptrdiff_t>(begin), '\n'));
      counted = begin;
      add_hit(file, number, std::string_view(text).substr(begin, end - begin), at - begin,
              needle.size());
      if (end >= text.size()) break;
      at = whole.find(needle, end + 1);
    }
    return;
  }
  // Other text line by line: Unicode lower case may change a line's length.
  size_t number = 1;
  for (size_t start = 0;; ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = std::string_view(text).substr(start, end - start);
    std::string low = lowered(line);
    size_t at = low.find(needle);
    // Lowering keeps the number of characters almost always, so the hit's place in the
    // lowered line tells where to cut the line itself.
    if (at != std::string::npos) {
      add_hit(file, number, line, chars_in(std::string_view(low).substr(0, at)), chars_in(needle));
    }
    if (end >= text.size()) break;
    start = end + 1;
  }
}

void search_folder(const std::string& needle, int depth, const std::vector<FileInfo>& entries,
                   std::vector<SearchFile>& out) {
  for (const FileInfo& entry : entries) {
    if (entry.is_dir) {
      if (depth + 1 >= kSearchDepth) continue;
      auto inner = list_files(entry.path);
      if (inner) search_folder(needle, depth + 1, *inner, out);
      continue;
    }
    if (!is_searched_file(entry.name)) continue;
    auto bytes = read_file_bytes(entry.path, kMaxSearchedBytes);
    if (!bytes || !is_valid_utf8(*bytes)) continue;
    SearchFile file{entry.name, entry.path, 0, {}};
    search_text(*bytes, needle, file);
    if (file.count > 0) out.push_back(std::move(file));
  }
}

}  // namespace

bool is_searched_file(const std::string& name) {
  std::string tail = name.size() > 5 ? name.substr(name.size() - 5) : name;
  for (char& c : tail) c = ascii_lower(c);
  return std::any_of(kSearchedEndings.begin(), kSearchedEndings.end(), [&](std::string_view e) {
    return tail.size() >= e.size() && tail.compare(tail.size() - e.size(), e.size(), e) == 0;
  });
}

Result<std::vector<SearchFile>> search_files(const std::string& folder, const std::string& query) {
  auto top = list_files(folder);
  if (!top) return error(top.error_text());
  std::vector<SearchFile> out;
  const std::string needle = lowered(query);
  // A line never holds a line break, nor does an empty query mark anything.
  if (needle.empty() || needle.find('\n') != std::string::npos) return out;
  search_folder(needle, 0, *top, out);
  return out;
}

}  // namespace vermole::files
