// The folder-tree watch on inotify: one watch per folder, added as folders appear, all read by
// one thread that also listens on an eventfd so that destroying the watcher can stop it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/directory_watcher.h"
#include "platform/system_error.h"

namespace vermole::platform {
namespace {

namespace fs = std::filesystem;

// Everything that changes an item; never IN_ACCESS, IN_OPEN or IN_CLOSE_NOWRITE, so reading a
// file goes unnoticed.
constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kRootMask = kChanges | IN_ONLYDIR;
constexpr uint32_t kFolderMask = kChanges | IN_ONLYDIR | IN_DONT_FOLLOW;

// Running out of watches or kernel memory ends a walk; anything else only skips that folder
// (it vanished, or we may not read it).
bool exhausted(int e) { return e == ENOSPC || e == ENOMEM; }

bool is_below(const std::string& item, const std::string& folder) {
  return item.size() > folder.size() && item.compare(0, folder.size(), folder) == 0 &&
         item[folder.size()] == '/';
}

class InotifyWatcher final : public DirectoryWatcher {
 public:
  InotifyWatcher(fs::path root, DirectoryWatchOptions options, int inotify_fd, int stop_fd)
      : root_(std::move(root)),
        options_(std::move(options)),
        inotify_fd_(inotify_fd),
        stop_fd_(stop_fd) {}

  ~InotifyWatcher() override {
    if (thread_.joinable()) {
      uint64_t one = 1;
      // An eventfd write only fails when the counter would overflow, which one write cannot do.
      [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    ::close(inotify_fd_);
    ::close(stop_fd_);
  }

  // Adds the root and its tree; 0 or the errno that made it fail.
  int watch_root() {
    root_wd_ = inotify_add_watch(inotify_fd_, root_.c_str(), kRootMask);
    if (root_wd_ < 0) return errno;
    folders_[root_wd_] = fs::path();
    return watch_below({});
  }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

 private:
  fs::path full(const fs::path& relative) const {
    return relative.empty() ? root_ : root_ / relative;
  }

  // Watches every folder below `relative` (itself already watched), without following links.
  int watch_below(const fs::path& relative) {
    std::vector<fs::path> pending{relative};
    while (!pending.empty()) {
      fs::path folder = std::move(pending.back());
      pending.pop_back();
      int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.empty() ? 0 : O_NOFOLLOW);
      int dfd = ::open(full(folder).c_str(), flags);
      if (dfd < 0) continue;
      DIR* dir = fdopendir(dfd);
      if (dir == nullptr) {
        ::close(dfd);
        continue;
      }
      while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st;
          is_folder = fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!is_folder) continue;
        fs::path child = folder / name;
        if (options_.skip_folder && options_.skip_folder(child)) continue;
        int wd = inotify_add_watch(inotify_fd_, full(child).c_str(), kFolderMask);
        if (wd < 0) {
          if (exhausted(errno)) {
            int e = errno;
            closedir(dir);
            return e;
          }
          continue;
        }
        // A folder seen before (moved back in, or walked again) keeps its descriptor.
        folders_[wd] = child;
        pending.push_back(std::move(child));
      }
      closedir(dir);
    }
    return 0;
  }

  // A folder moved away takes its watches along, which would report paths that are no longer
  // ours; drop them. If it was moved within the tree, its new name is watched afresh.
  void forget_below(const fs::path& relative) {
    const std::string& gone = relative.native();
    for (auto it = folders_.begin(); it != folders_.end();) {
      const std::string& p = it->second.native();
      if (it->first != root_wd_ && (p == gone || is_below(p, gone))) {
        inotify_rm_watch(inotify_fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void report(std::vector<fs::path> paths) {
    if (options_.on_change) options_.on_change(DirectoryChange{std::move(paths)});
  }

  // Handles one event; false once the watch has ended.
  bool handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // Folders made while events were lost have no watch yet.
      watch_below({});
      report({});
      return true;
    }
    auto it = folders_.find(ev.wd);
    if (it == folders_.end()) return true;  // a watch already dropped
    if (ev.mask & IN_IGNORED) {
      folders_.erase(it);
      return ev.wd != root_wd_;
    }
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // The root gone ends the watch; a sub-folder's own removal was reported by its parent.
      return ev.wd != root_wd_;
    }
    fs::path item = it->second;
    if (ev.len > 0 && ev.name[0] != '\0') item /= ev.name;
    if (ev.mask & IN_ISDIR) {
      if (ev.mask & IN_MOVED_FROM) forget_below(item);
      if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) &&
          !(options_.skip_folder && options_.skip_folder(item))) {
        int wd = inotify_add_watch(inotify_fd_, full(item).c_str(), kFolderMask);
        if (wd >= 0) {
          folders_[wd] = item;
          watch_below(item);
        }
      }
    }
    report({std::move(item)});
    return true;
  }

  // False once the watch has ended.
  bool drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      if (n == 0) return false;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
        if (!handle(*ev)) return false;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }

  void run() {
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
      if (fds[1].revents != 0) {
        // Changes made before the stop are waiting already: they are reported, not dropped.
        drain();
        return;
      }
      if ((fds[0].revents & POLLIN) && !drain()) return;
    }
  }

  fs::path root_;
  DirectoryWatchOptions options_;
  int inotify_fd_;
  int stop_fd_;
  int root_wd_ = -1;
  // Descriptor to folder, relative to the root. Set up before the thread starts; after that
  // only the thread touches it.
  std::unordered_map<int, fs::path> folders_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<DirectoryWatcher>> watch_directory_tree(const fs::path& root,
                                                               DirectoryWatchOptions options) {
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return error(system_error_text(errno));
  int stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    int e = errno;
    ::close(inotify_fd);
    return error(system_error_text(e));
  }
  auto watcher = std::make_unique<InotifyWatcher>(root, std::move(options), inotify_fd, stop_fd);
  if (int e = watcher->watch_root(); e != 0) return error(system_error_text(e));
  watcher->start();
  return std::unique_ptr<DirectoryWatcher>(std::move(watcher));
}

}  // namespace vermole::platform
