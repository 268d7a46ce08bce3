/*
 * Queues events under a mutex from any thread, and lets the main thread drain them into one
 * script. scheduled_ makes add answer true only for the first event after an idle spell. take
 * clears it when it handed nothing out and nothing waits; otherwise delivered clears it. added_
 * and handed_out_ count events in and out.
 */
#include "shell/event_batch.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace vermole::shell {
namespace {

// Per event in the script: d("name",payload);
constexpr size_t kCallOverhead = 7;
// If the page has no receiver yet, the script does nothing, and the events in it are gone.
constexpr const char* kScriptHead = "(d=>{if(!d)return;";
constexpr const char* kScriptTail = "})(window.__vermoleDeliver)";

}  // namespace

bool EventBatch::add(std::string name, EventPayload payload, DeliveryCheck check) {
  std::lock_guard g(lock_);
  waiting_.push_back({std::move(name), std::move(payload), std::move(check)});
  ++added_;
  return !std::exchange(scheduled_, true);
}

EventBatch::Taken EventBatch::take(size_t max_script_bytes) {
  std::deque<Event> events;
  {
    std::lock_guard g(lock_);
    // Swapping the queue out lets checks and JSON dumping run without holding the lock, so adds on
    // other threads do not wait for them.
    events.swap(waiting_);
  }
  Taken taken;
  size_t bytes = 0;
  uint64_t popped = 0;
  // The first event is taken whatever its size. The limit is checked before each further event, so
  // a script can pass it by one event. With a limit of 100, two events of 60 are both taken.
  while (!events.empty() && (taken.events.empty() || bytes < max_script_bytes)) {
    Event e = std::move(events.front());
    events.pop_front();
    ++popped;
    // An event that cannot be delivered is lost, never fatal.
    try {
      // A dropped event still counts in popped, so handed_out covers it.
      if (e.check && !e.check(e.payload)) continue;
      std::string payload =
          e.payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      bytes += e.name.size() + payload.size() + kCallOverhead;
      taken.events.push_back({std::move(e.name), std::move(payload)});
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "the event %s could not be delivered: %s\n", e.name.c_str(), ex.what());
    }
  }
  std::lock_guard g(lock_);
  handed_out_ += popped;
  // What was not taken goes before anything added meanwhile.
  while (!events.empty()) {
    // Pushing to the front from the back keeps the untaken events in their original order.
    waiting_.push_front(std::move(events.back()));
    events.pop_back();
  }
  // When events were handed out, scheduled_ stays true until delivered is called.
  if (taken.events.empty()) {
    taken.more = !waiting_.empty();
    scheduled_ = taken.more;
  }
  return taken;
}

bool EventBatch::delivered() {
  std::lock_guard g(lock_);
  scheduled_ = !waiting_.empty();
  return scheduled_;
}

uint64_t EventBatch::added() {
  std::lock_guard g(lock_);
  return added_;
}

uint64_t EventBatch::handed_out() {
  std::lock_guard g(lock_);
  return handed_out_;
}

std::string EventBatch::Taken::script() const {
  if (events.empty()) return {};
  std::string s = kScriptHead;
  for (const Delivery& d : events) {
    s += "d(";
    // The name is written as a JSON string, so quotes and backslashes in it are escaped.
    s += nlohmann::json(d.name).dump();
    s += ',';
    s += d.payload;
    s += ");";
  }
  s += kScriptTail;
  return s;
}

}  // namespace vermole::shell
