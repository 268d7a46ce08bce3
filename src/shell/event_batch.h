#pragma once
// Events on their way to the page. Any thread adds them; the main thread takes all that have
// gathered since its last turn and hands them to the page in one script, in the order they
// were added. One script is on its way at a time: the next is taken once the page has run the
// last, so a flood never piles scripts up in front of the page's input and drawing. A sender's
// check runs as its event is taken, so an event that went stale on the way (a stopped or replaced
// run's) is dropped there, inside a batch as anywhere. Free of GTK, so order, checks and cuts are
// tested without a window.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"

namespace vermole::shell {

class EventBatch {
 public:
  // A script stops taking events once it is this long; the rest goes in the next turn, so
  // the main loop sees input and draws between two batches of a flood.
  static constexpr size_t kMaxScriptBytes = 1u << 20;

  // Answers true when no delivery is under way: the caller then arranges one `take` on the
  // main thread. Later events join that delivery, or the next one once it has been run.
  bool add(std::string name, EventPayload payload, DeliveryCheck check = {});

  struct Delivery {
    std::string name;
    std::string payload;  // as JSON text
  };
  struct Taken {
    // The events that still concern the page, in the order they were added.
    std::vector<Delivery> events;
    // Nothing was handed out yet events are waiting: the caller arranges one more `take`.
    // When `events` is not empty the delivery stays under way until `delivered`.
    bool more = false;
    // The script that hands `events` to the page's receiver; empty when there are none.
    std::string script() const;
  };
  // On the main thread: takes waiting events, in order, running their checks, until their
  // script would pass `max_script_bytes` (always at least one event).
  Taken take(size_t max_script_bytes = kMaxScriptBytes);
  // On the main thread, once the page has run the script of the last `take` that handed out
  // events: answers true when events are waiting (the caller arranges one more `take`); else
  // the next `add` asks for a delivery.
  bool delivered();

  // How many events have been added so far, and how many of them `take` has handed out (or
  // dropped by their checks). An event counted in `added()` has gone to the page, in a script
  // ahead of anything sent after it, once `handed_out()` reaches that count.
  uint64_t added();
  uint64_t handed_out();

 private:
  struct Event {
    std::string name;
    EventPayload payload;
    DeliveryCheck check;
  };
  std::mutex lock_;
  std::deque<Event> waiting_;
  bool scheduled_ = false;
  uint64_t added_ = 0;
  uint64_t handed_out_ = 0;
};

}  // namespace vermole::shell
