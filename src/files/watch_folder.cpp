#include "files/watch_folder.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include "files/save_temp.h"

namespace vermole::files {

namespace fs = std::filesystem;

bool ignored_change(const fs::path& relative) {
  const std::string& text = relative.native();
  for (std::string_view part : {".venv", "__pycache__", ".git"}) {
    if (text.find(part) != std::string::npos) return true;
  }
  // A save's temporary file; the rename that ends the save is reported under the file's name.
  return is_save_temp_name(relative.filename().native());
}

// Shared by the announcer and the one announcement it may have queued, so that a queued
// announcement never outlives what it reads.
struct ChangeAnnouncer::Queue {
  EventSink* events = nullptr;
  GMainContext* context = nullptr;
  std::atomic<bool> queued{false};
  std::atomic<bool> withdrawn{false};
  std::mutex lock;            // guards `source`
  GSource* source = nullptr;  // the latest announcement queued, referenced

  ~Queue() {
    if (source != nullptr) g_source_unref(source);
    g_main_context_unref(context);
  }
};

ChangeAnnouncer::ChangeAnnouncer(EventSink& events, GMainContext* context)
    : queue_(std::make_shared<Queue>()) {
  queue_->events = &events;
  queue_->context = g_main_context_ref(context != nullptr ? context : g_main_context_default());
}

ChangeAnnouncer::~ChangeAnnouncer() {
  queue_->withdrawn.store(true);
  std::lock_guard guard(queue_->lock);
  if (queue_->source != nullptr) g_source_destroy(queue_->source);
}

void ChangeAnnouncer::announce() {
  if (queue_->withdrawn.load()) return;
  if (queue_->queued.exchange(true)) return;  // the queued one will tell of this change too
  // An idle source attached from here, not g_main_context_invoke: that would run the emit on
  // this thread whenever the main context happens to be free.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        Queue& q = **static_cast<std::shared_ptr<Queue>*>(data);
        // Cleared first: a change from now on needs an announcement of its own.
        q.queued.store(false);
        if (!q.withdrawn.load()) q.events->emit(kFsChangedEvent, nullptr);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Queue>(queue_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
  std::lock_guard guard(queue_->lock);
  if (queue_->source != nullptr) g_source_unref(queue_->source);
  queue_->source = source;
  g_source_attach(source, queue_->context);
}

Status watch_folder(const std::string& path,
                    Locked<std::unique_ptr<platform::DirectoryWatcher>>& slot, EventSink& events,
                    GMainContext* context) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(path), ec)) return error("Not a directory: " + path);

  auto announcer = std::make_shared<ChangeAnnouncer>(events, context);
  platform::DirectoryWatchOptions options;
  options.on_change = [announcer](const platform::DirectoryChange& change) {
    // A notification without paths (events were lost) may hide anything, so it counts.
    if (!change.paths.empty() &&
        std::all_of(change.paths.begin(), change.paths.end(), ignored_change)) {
      return;
    }
    announcer->announce();
  };
  // Nothing below an ignored folder could be reported, so it needs no watch either.
  options.skip_folder = ignored_change;

  // The new watch starts before the old one ends, so no change in between goes unseen.
  auto started = platform::watch_directory_tree(path, std::move(options));
  if (!started) return error(started.error_text());

  std::unique_ptr<platform::DirectoryWatcher> previous;
  {
    std::lock_guard guard(slot.lock);
    previous = std::move(slot.value);
    slot.value = std::move(*started);
  }
  // Ended outside the lock: its thread is joined here.
  previous.reset();
  return ok();
}

}  // namespace vermole::files
