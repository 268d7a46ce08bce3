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
  // Guards `source`, and makes a delivery and a hand-over agree on who tells of a change.
  std::mutex lock;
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

ChangeAnnouncer::~ChangeAnnouncer() { withdraw(); }

bool ChangeAnnouncer::withdraw() {
  std::lock_guard guard(queue_->lock);
  if (queue_->withdrawn.exchange(true)) return false;
  if (queue_->source != nullptr) g_source_destroy(queue_->source);
  return queue_->queued.load();
}

void ChangeAnnouncer::hand_over_to(ChangeAnnouncer& next) {
  if (withdraw()) next.announce();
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
        bool tell;
        {
          // Cleared first: a change from now on needs an announcement of its own. Under the
          // lock, so that a hand-over sees either this delivery or the change still queued.
          std::lock_guard guard(q.lock);
          q.queued.store(false);
          tell = !q.withdrawn.load();
        }
        if (tell) q.events->emit(kFsChangedEvent, nullptr);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Queue>(queue_),
      [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
  std::lock_guard guard(queue_->lock);
  if (queue_->source != nullptr) g_source_unref(queue_->source);
  queue_->source = source;
  g_source_attach(source, queue_->context);
}

namespace {

// What the slot holds: the platform's watch and the announcer it reports to, so that the next
// watch can take over what this one saw but had not told yet.
class AnnouncingWatcher final : public platform::DirectoryWatcher {
 public:
  AnnouncingWatcher(std::unique_ptr<platform::DirectoryWatcher> watch,
                    std::shared_ptr<ChangeAnnouncer> announcer)
      : watch_(std::move(watch)), announcer_(std::move(announcer)) {}

  // Ends this watch after it has reported every change already waiting for it, then lets
  // `next` announce what this one had queued and not yet delivered.
  void end_into(ChangeAnnouncer& next) {
    watch_.reset();
    announcer_->hand_over_to(next);
  }

 private:
  std::unique_ptr<platform::DirectoryWatcher> watch_;
  std::shared_ptr<ChangeAnnouncer> announcer_;
};

}  // namespace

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
    slot.value = std::make_unique<AnnouncingWatcher>(std::move(*started), announcer);
  }
  // Ended outside the lock: its thread is joined here. A change it saw before the new watch
  // began is told by the new one, so re-watching a folder loses nothing.
  if (auto* old = dynamic_cast<AnnouncingWatcher*>(previous.get())) old->end_into(*announcer);
  previous.reset();
  return ok();
}

}  // namespace vermole::files
