// How long the explorer waits for its listings: the median time of `list_files` over a folder
// of 10,000 entries, and of a whole-depth load (one listing per folder, as the explorer and the
// search do) of a tree of 200 folders.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/list_files.h"

namespace fs = std::filesystem;
using vermole::files::list_files;

namespace {

template <class F>
double median_ms(int runs, F&& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

size_t load_whole_depth(const std::string& folder) {
  auto listed = list_files(folder);
  if (!listed) return 0;
  size_t n = listed->size();
  for (const auto& f : *listed) {
    if (f.is_dir) n += load_whole_depth(f.path);
  }
  return n;
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "vermole-bench-XXXXXX").string();
  const fs::path root = mkdtemp(tmpl.data());

  // A flat folder: mixed case, some non-ASCII names, a few sub-folders.
  const fs::path flat = root / "flat";
  fs::create_directories(flat);
  for (int i = 0; i < 10000; ++i) {
    std::string name = (i % 3 == 0   ? "Module_"
                        : i % 3 == 1 ? "script_"
                                     : "データ_") +
                       std::to_string((i * 7919) % 10000);
    if (i % 100 == 0) {
      fs::create_directory(flat / name);
    } else {
      std::ofstream(flat / (name + ".py")) << "";
    }
  }

  // A tree of 200 folders: 10 at the top, 4 below each, 4 below each of those, with files.
  const fs::path tree = root / "tree";
  int folders = 0;
  std::function<void(const fs::path&, int)> grow = [&](const fs::path& at, int depth) {
    int width = depth == 0 ? 10 : 4;
    for (int i = 0; i < width && folders < 200; ++i) {
      fs::path sub = at / ("pkg" + std::to_string(i));
      fs::create_directories(sub);
      ++folders;
      for (int f = 0; f < 5; ++f) std::ofstream(sub / ("m" + std::to_string(f) + ".py")) << "";
      if (depth < 2) grow(sub, depth + 1);
    }
  };
  grow(tree, 0);

  size_t listed = 0;
  double flat_ms = median_ms(21, [&] { listed = list_files(flat.string())->size(); });
  size_t loaded = 0;
  double tree_ms = median_ms(21, [&] { loaded = load_whole_depth(tree.string()); });

  std::printf("list_files, %zu entries: median %.2f ms (aim: under 50 ms)\n", listed, flat_ms);
  std::printf("whole-depth load, %d folders, %zu entries: median %.2f ms\n", folders, loaded,
              tree_ms);

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
