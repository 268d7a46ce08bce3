#pragma once
// `watch_folder`: one recursive watch over the work folder that tells the page `fs-changed`
// whenever something in it changes, apart from the noise of virtual environments, compiled
// Python files and version control.
#include <glib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "core/events.h"
#include "core/result.h"
#include "platform/directory_watcher.h"

namespace vermole::files {

inline constexpr const char* kFsChangedEvent = "fs-changed";

// True when a change at `relative` (a path below the watched folder) is to be ignored: it holds
// ".venv", "__pycache__" or ".git" anywhere, as plain text. Only the part below the watched
// folder counts, so a work folder such as "me.github.io" is watched like any other.
bool ignored_change(const std::filesystem::path& relative);

// Queues `fs-changed` for the main loop of `context`, at most one at a time: announcements
// made while one is queued fold into it. `announce` never blocks, whatever thread calls it and
// whether or not the main loop is running. Destroying the announcer withdraws what it queued.
class ChangeAnnouncer {
 public:
  // `events` must outlive the announcer; `context` null means the default main context.
  ChangeAnnouncer(EventSink& events, GMainContext* context);
  ~ChangeAnnouncer();
  ChangeAnnouncer(const ChangeAnnouncer&) = delete;
  ChangeAnnouncer& operator=(const ChangeAnnouncer&) = delete;

  void announce();
  // Withdraws what this announcer queued and has `next` announce instead, when something was
  // queued and not yet delivered; this one announces nothing afterwards.
  void hand_over_to(ChangeAnnouncer& next);

 private:
  // Answers whether an announcement was queued and not delivered; only the first call does.
  bool withdraw();

  struct Queue;
  std::shared_ptr<Queue> queue_;
};

// Starts a watch over `path` and every folder below it, announcing each relevant change on
// `context` (null: the default main context), then puts it in `slot` in place of the previous
// watch, which is ended after the slot is unlocked; a change the previous watch saw and had
// not announced yet is announced by the new one. When the new watch cannot start, the
// previous one keeps running.
Status watch_folder(const std::string& path,
                    Locked<std::unique_ptr<platform::DirectoryWatcher>>& slot, EventSink& events,
                    GMainContext* context = nullptr);

}  // namespace vermole::files
