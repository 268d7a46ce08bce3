#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"

namespace vermole::platform {

// A live watch over a folder tree. Destroying it ends the watch: the changes already waiting
// are reported, then its thread is stopped and joined before the destructor returns, so the
// change handler never runs afterwards.
class DirectoryWatcher {
 public:
  virtual ~DirectoryWatcher() = default;
};

// One notification. `paths` holds the items it concerns, relative to the watched root (an
// empty path is the root itself); it is empty when the system lost track of what changed, as
// after its event queue overflowed. Only changes are reported: reading an item, or opening and
// closing it without writing, never is.
struct DirectoryChange {
  std::vector<std::filesystem::path> paths;
};

struct DirectoryWatchOptions {
  // Runs on the watcher's own thread for every notification; must not block.
  std::function<void(const DirectoryChange&)> on_change;
  // A folder for which this answers true (given its path relative to the root) is not
  // watched, nor is anything below it. Runs on either thread.
  std::function<bool(const std::filesystem::path& relative)> skip_folder;
};

// Starts watching `root` (a folder; a link is followed for the root only) and every folder
// below it, present and future, never following a symbolic link below the root. Fails with the
// system error text when the watch cannot be set up, for example when the per-user limit of
// watches is reached. Errors after the start are swallowed; when the root itself is removed or
// moved away, the watch ends quietly.
Result<std::unique_ptr<DirectoryWatcher>> watch_directory_tree(const std::filesystem::path& root,
                                                               DirectoryWatchOptions options);

}  // namespace vermole::platform
