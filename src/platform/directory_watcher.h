#pragma once

namespace vermole::platform {

// A live watch over a folder tree. Destroying it ends the watch.
class DirectoryWatcher {
 public:
  virtual ~DirectoryWatcher() = default;
};

}  // namespace vermole::platform
