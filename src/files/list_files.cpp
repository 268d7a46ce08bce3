#include "files/list_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "core/text.h"
#include "platform/system_error.h"

namespace vermole::files {

void to_json(nlohmann::ordered_json& j, const FileInfo& info) {
  j = nlohmann::ordered_json::object();
  j["name"] = info.name;
  j["path"] = info.path;
  j["is_dir"] = info.is_dir;
}

std::string lower_case_key(std::string_view name) {
  std::string key;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(key);
  return key;
}

namespace {

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool is_same_or_below(const std::string& item, const std::string& folder) {
  if (folder == "/") return true;
  return item.size() >= folder.size() && item.compare(0, folder.size(), folder) == 0 &&
         (item.size() == folder.size() || item[folder.size()] == '/');
}

// Tells whether a link leads back to where the listing came from: to the listed folder, to a
// folder on the way to it, or above one of those. A tree walk that followed such a link would
// never end, so its entry is shown as a file. The folders on the way are resolved only once a
// listing meets a link.
class LoopCheck {
 public:
  explicit LoopCheck(const std::string& folder) : folder_(folder) {}

  bool leads_back(const std::string& link) {
    auto target = real_path(link);
    if (!target) return false;  // dangling: not a folder anyway
    if (!resolved_) resolve_way();
    return std::any_of(way_.begin(), way_.end(), [&](const std::string& folder) {
      return is_same_or_below(folder, *target);
    });
  }

 private:
  void resolve_way() {
    resolved_ = true;
    for (size_t at = folder_.find('/'); at != std::string::npos; at = folder_.find('/', at + 1)) {
      if (auto p = real_path(at == 0 ? "/" : folder_.substr(0, at))) way_.push_back(std::move(*p));
    }
    if (auto p = real_path(folder_)) way_.push_back(std::move(*p));
  }

  const std::string& folder_;
  bool resolved_ = false;
  std::vector<std::string> way_;
};

struct Listed {
  FileInfo info;
  std::string key;
};

}  // namespace

Result<std::vector<FileInfo>> list_files(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return error(platform::system_error_text(errno));

  const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
  LoopCheck loops(path);
  std::vector<Listed> entries;
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;  // the end, or an entry that cannot be read: stop there
    const std::string raw = entry->d_name;
    if (raw.empty() || raw[0] == '.') continue;

    bool is_dir = entry->d_type == DT_DIR;
    bool is_link = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN || is_link) {
      struct stat st;
      if (!is_link && fstatat(dirfd(dir), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        is_link = S_ISLNK(st.st_mode);
      }
      is_dir = fstatat(dirfd(dir), raw.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
      if (is_dir && is_link && loops.leads_back(prefix + raw)) is_dir = false;
    }

    std::string name = lossy_utf8(raw);
    std::string key = lower_case_key(name);
    entries.push_back({FileInfo{name, prefix + name, is_dir}, std::move(key)});
  }
  closedir(dir);

  std::stable_sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) {
    if (a.info.is_dir != b.info.is_dir) return a.info.is_dir;
    return a.key < b.key;  // byte order of UTF-8, which is code-point order
  });

  std::vector<FileInfo> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.info));
  return out;
}

namespace {

nlohmann::ordered_json tree_nodes(const std::vector<FileInfo>& entries, int depth) {
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  for (const FileInfo& entry : entries) {
    nlohmann::ordered_json node = nlohmann::ordered_json::object();
    node["name"] = entry.name;
    node["path"] = entry.path;
    if (entry.is_dir && depth + 1 >= kTreeDepth) {
      // Not descended into: the page lists it when it is opened. Marked, so that it is never
      // taken for an empty folder (and deleted as one).
      node["children"] = nlohmann::ordered_json::array();
      node["unlisted"] = true;
    } else if (entry.is_dir) {
      auto inner = list_files(entry.path);
      node["children"] = inner ? tree_nodes(*inner, depth + 1) : nlohmann::ordered_json::array();
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace

Result<nlohmann::ordered_json> list_tree(const std::string& path) {
  auto top = list_files(path);
  if (!top) return error(top.error_text());
  return tree_nodes(*top, 0);
}

}  // namespace vermole::files
